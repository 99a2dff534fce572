/* The Zolt app's blocking API, used by the timer service while the app runs (record
 * "zolt_app"). Each call waits until the app's thread has handled it. This header so far holds
 * what the timer service calls; the app provides it. */
#pragma once

#include <cstdint>

#include "zolt_timer_types.h"

#define ZOLT_APP_RECORD "zolt_app"

typedef struct ZoltApp ZoltApp;

/* Copies the configuration into the app and applies it. pre: app and config not NULL. */
void zolt_set_config(ZoltApp* app, const ZoltAppConfig* config);
/* Switches to the timer screen without starting the timer. */
void zolt_show_timer(ZoltApp* app);
/* Ends the app when the timer service started it; back to its start scene otherwise. */
void zolt_request_exit(ZoltApp* app);

/* The app's entry (row "zolt" of the app table). Arguments: a text containing "custom" selects
 * the Custom slot, one containing "timer" the timer run mode (started by the timer service). */
int32_t zolt_app(void* args);
