/*
 * The status bar's inside. Every subscriber only records what it was told and sets a custom
 * event bit of the bar's loop: the power and audio channels a bit per kind of update, the Wi-Fi
 * state and the BLE channel the latest value (a later one replaces an earlier one that was not
 * drawn yet). So no publisher ever waits for the bar, which itself waits for the GUI lock. All
 * drawing happens on the bar's thread, one GUI lock per update.
 */
#pragma once

#include <atomic>
#include <cstdint>

#include "ble.h"
#include "gui.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/mutex.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/state.h"
#include "status_bar.h"
#include "status_bar_indicators.h"

typedef struct Power Power;
typedef struct Audio Audio;

/* Custom event bits of the loop. */
typedef enum : uint32_t {
    StatusBarUpdateEventPowerChargingState = 1,
    StatusBarUpdateEventPowerChargeAmount = 2,
    StatusBarUpdateEventAudioVolume = 4,
    StatusBarUpdateEventUsbConnectionState = 8,
    StatusBarUpdateEventAnyPower = 3,
    StatusBarUpdateEventWifi = 16,
    StatusBarUpdateEventBle = 32,
} StatusBarUpdateEvent;

struct StatusBar {
    MivoEventLoop* event_loop;
    Gui* gui;
    Power* power;
    Audio* audio;
    Widget* layout;
    BleStatusIndicator* ble_indicator;
    WifiStatusIndicator* wifi_indicator;
    AudioStatusIndicator* audio_indicator;
    UsbStatusIndicator* usb_indicator;
    BatteryStatusIndicator* battery_indicator;
    MivoPubSubSubscription* power_subscription;
    MivoPubSubSubscription* audio_subscription;
    /* The Wi-Fi and BLE services come later than the bar: followed once their records exist. */
    MivoEventLoopTimer* follow_timer;
    void* wifi;
    Ble* ble;
    MivoStateSub* wifi_subscription;
    MivoPubSubSubscription* ble_subscription;
    std::atomic<uint8_t> wifi_state; /* the latest reported WifiState */
    MivoMutex* ble_lock;             /* guards ble_state; held only to copy it */
    BleState ble_state;              /* the latest reported */
};

/* The indicator states of the services' states. */
WifiStatusIndicatorState status_bar_wifi_indicator_state(uint8_t wifi_state);
BleStatusIndicatorState status_bar_ble_indicator_state(BleServiceStatus status);
