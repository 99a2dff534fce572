/*
 * The status bar (thread "StatusBarSrv", record "status_bar"): the column of small indicators at
 * the right edge of the back display, in the 12 pixels the back display's Main layer leaves
 * free: Bluetooth, Wi-Fi, sound, USB and battery. It follows the power, audio, Wi-Fi and BLE
 * services; it offers no functions of its own.
 */
#pragma once

#include <cstdint>

#define STATUS_BAR_RECORD "status_bar"

typedef struct StatusBar StatusBar;

/* Service entry; never returns. */
int32_t status_bar_srv(void* context);
