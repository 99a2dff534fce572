/*
 * The desktop (thread "DesktopSrv", record "desktop") owns the foreground app. At start it runs
 * "Power On", then follows the five-position mode switch (each position has a default app) and
 * takes explicit requests to bring an app to the front. It asks the running app to leave, starts
 * the next one through the loader and covers the change on the front display with a fade-out and
 * a mask animation. An app that cannot start is reported through the message app.
 *
 * While the switch position is not yet known, the desktop starts no default app: the first known
 * position starts its own.
 */
#pragma once

#include <cstdint>

#define DESKTOP_RECORD "desktop"

typedef struct Desktop Desktop;

/* Service entry; never returns. */
int32_t desktop_srv(void* context);

/* Queues, without waiting, the replacement of the foreground app by the app of that name or app
 * id with the argument text (NULL: none); false when the request queue is full. From any thread.
 * pre: desktop and name not NULL. */
bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args);

/* While pinned, switch movements are dropped before they reach the desktop. */
void desktop_pin_current_app(Desktop* desktop, bool pin);
