/*
 * The status bar's indicator widgets. Every call needs the GUI lock; a NULL indicator and
 * out-of-range arguments stop the system. Images come from the card
 * ("/ext/apps_assets/status_bar/images/").
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef enum : uint8_t {
    BleStatusIndicatorStateUnknown = 0, /* hidden */
    BleStatusIndicatorStateDisconnected = 1,
    BleStatusIndicatorStateConnectable = 2,
    BleStatusIndicatorStateConnected = 3,
} BleStatusIndicatorState;

typedef enum : uint8_t {
    WifiStatusIndicatorStateUnknown = 0, /* hidden */
    WifiStatusIndicatorStateDisconnected = 1,
    WifiStatusIndicatorStateConnecting = 2,
    WifiStatusIndicatorStateConnected = 3,
} WifiStatusIndicatorState;

typedef struct BleStatusIndicator BleStatusIndicator;
typedef struct WifiStatusIndicator WifiStatusIndicator;
typedef struct AudioStatusIndicator AudioStatusIndicator;
typedef struct UsbStatusIndicator UsbStatusIndicator;
typedef struct BatteryStatusIndicator BatteryStatusIndicator;

/* Each starts as the bar's build sets it: BLE and Wi-Fi hidden (state Unknown), the others
 * shown. The record begins with its Widget. */
BleStatusIndicator* ble_status_indicator_alloc(Widget* parent);
WifiStatusIndicator* wifi_status_indicator_alloc(Widget* parent);
AudioStatusIndicator* audio_status_indicator_alloc(Widget* parent);
UsbStatusIndicator* usb_status_indicator_alloc(Widget* parent);
BatteryStatusIndicator* battery_status_indicator_alloc(Widget* parent);

void ble_status_indicator_set_state(BleStatusIndicator* indicator, BleStatusIndicatorState state);
void wifi_status_indicator_set_state(WifiStatusIndicator* indicator, WifiStatusIndicatorState state);
/* The sound-on image above 0, the sound-off image otherwise. */
void audio_status_indicator_set_volume(AudioStatusIndicator* indicator, float volume);
/* Shown only while connected. */
void usb_status_indicator_set_connection_state(UsbStatusIndicator* indicator, bool connected);
/* pre: amount <= 100. */
void battery_status_indicator_set_charge_amount(BatteryStatusIndicator* indicator, uint8_t amount);
void battery_status_indicator_set_charging_state(BatteryStatusIndicator* indicator, bool charging);
void battery_status_indicator_set_error_state(BatteryStatusIndicator* indicator, bool error);

/* The image files. */
#define STATUS_BAR_IMAGE(name) "/ext/apps_assets/status_bar/images/" name ".image"
#define STATUS_BAR_IMAGE_BLE_DISCONNECTED STATUS_BAR_IMAGE("ble_disconnected_8x8")
#define STATUS_BAR_IMAGE_BLE_CONNECTABLE STATUS_BAR_IMAGE("ble_connecting_8x8")
#define STATUS_BAR_IMAGE_BLE_CONNECTED STATUS_BAR_IMAGE("ble_8x8")
#define STATUS_BAR_IMAGE_WIFI_DISCONNECTED STATUS_BAR_IMAGE("wifi_disconnected_8x8")
#define STATUS_BAR_IMAGE_WIFI_CONNECTING STATUS_BAR_IMAGE("wifi_connecting_8x8")
#define STATUS_BAR_IMAGE_WIFI_CONNECTED STATUS_BAR_IMAGE("wifi_8x8")
#define STATUS_BAR_IMAGE_SOUND_ON STATUS_BAR_IMAGE("sound_on_8x8")
#define STATUS_BAR_IMAGE_SOUND_OFF STATUS_BAR_IMAGE("sound_off_8x8")
#define STATUS_BAR_IMAGE_USB STATUS_BAR_IMAGE("usb_8x12")
#define STATUS_BAR_IMAGE_BATTERY STATUS_BAR_IMAGE("battery_8x18")
#define STATUS_BAR_IMAGE_BATTERY_CHARGING STATUS_BAR_IMAGE("battery_charging_4x7")
#define STATUS_BAR_IMAGE_BATTERY_ERROR STATUS_BAR_IMAGE("battery_error_2x9")
