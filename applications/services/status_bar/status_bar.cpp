/* The status bar's start, its subscribers and its updates. */
#include <new>

#include "audio.h"
#include "graphics/flex.h"
#include "graphics/obj.h"
#include "graphics/style.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "power.h"
#include "status_bar_i.h"
#include "status_bar_wifi_link.h"
#include "widget.h"

namespace {

constexpr const char* kTag = "StatusBar";
constexpr int32_t kWidth = GUI_BACK_STATUS_BAR_WIDTH;
constexpr int32_t kPadTop = 2;
constexpr int32_t kPadBottom = 1;
constexpr int32_t kSpacing = 3;
/* How often the bar looks for the Wi-Fi and BLE services until both are there. */
constexpr uint32_t kFollowMs = 1000;

// The full flag wins over the number: 97 with the flag set shows as 100. Otherwise the charge is
// capped, so 130 also gives 100.
uint8_t charge_of(const PowerInfo& info) {
    return info.is_full_charged ? 100 : (info.charge > 100 ? 100 : info.charge);
}

// Sets an event bit and leaves the reading and drawing to update_callback on the bar's own loop.
// The message's values are not kept, so several changes before the loop runs end in one redraw
// with the latest reading.
void power_callback(const void* message, void* context) {
    mivo_check(message != nullptr);
    auto* bar = static_cast<StatusBar*>(context);
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventChargingStateUpdate:
        mivo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventPowerChargingState);
        break;
    case PowerEventChargeAmountUpdate:
        mivo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventPowerChargeAmount);
        break;
    case PowerEventUsbConnectionStateUpdate:
        mivo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventUsbConnectionState);
        break;
    default:
        break;
    }
}

void audio_callback(const void* message, void* context) {
    mivo_check(message != nullptr);
    auto* bar = static_cast<StatusBar*>(context);
    if(static_cast<const AudioEvent*>(message)->type == AudioEventVolumeUpdate) {
        mivo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventAudioVolume);
    }
}

/* Wi-Fi service's thread, under its state's lock. */
void wifi_callback(const void* value, void* context) {
    mivo_check(value != nullptr);
    auto* bar = static_cast<StatusBar*>(context);
    // Stored before the event is set, so the redraw it triggers finds this state or a newer one.
    bar->wifi_state = status_bar_wifi_state_of(value);
    mivo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventWifi);
}

/* BLE service's thread. */
void ble_callback(const void* message, void* context) {
    mivo_check(message != nullptr);
    auto* bar = static_cast<StatusBar*>(context);
    // The state is copied as a whole structure, and the lock keeps update_callback from reading it
    // half written. The event is set after the release, so the loop does not wake just to wait for
    // this lock.
    mivo_check(mivo_mutex_acquire(bar->ble_lock, MivoWaitForever) == MivoStatusOk);
    bar->ble_state = *static_cast<const BleState*>(message);
    mivo_mutex_release(bar->ble_lock);
    mivo_event_loop_set_custom_event(bar->event_loop, StatusBarUpdateEventBle);
}

// Handles all bits set since the last run in one pass. The services are asked first and the
// indicators drawn afterwards, so the GUI lock is not held while waiting for power, audio or the
// BLE lock.
void update_callback(uint32_t events, void* context) {
    auto* bar = static_cast<StatusBar*>(context);
    PowerInfo info = {};
    float volume = 0;
    bool usb = false;
    // One reading serves both the charging state and the charge amount. The mask must cover both
    // bits, or the branches below would draw the zeroed info: not charging, at 0 percent.
    if(events & StatusBarUpdateEventAnyPower) power_get_info(bar->power, &info);
    if(events & StatusBarUpdateEventAudioVolume) volume = audio_get_volume(bar->audio);
    if(events & StatusBarUpdateEventUsbConnectionState) usb = power_is_usb_connected(bar->power);
    BleState ble = {};
    if(events & StatusBarUpdateEventBle) {
        mivo_check(mivo_mutex_acquire(bar->ble_lock, MivoWaitForever) == MivoStatusOk);
        ble = bar->ble_state;
        mivo_mutex_release(bar->ble_lock);
    }
    gui_lock(bar->gui);
    if(events & StatusBarUpdateEventPowerChargingState) {
        battery_status_indicator_set_charging_state(bar->battery_indicator, info.is_charging);
    }
    if(events & StatusBarUpdateEventPowerChargeAmount) {
        battery_status_indicator_set_charge_amount(bar->battery_indicator, charge_of(info));
    }
    if(events & StatusBarUpdateEventUsbConnectionState) {
        usb_status_indicator_set_connection_state(bar->usb_indicator, usb);
    }
    if(events & StatusBarUpdateEventAudioVolume) audio_status_indicator_set_volume(bar->audio_indicator, volume);
    if(events & StatusBarUpdateEventWifi) {
        wifi_status_indicator_set_state(bar->wifi_indicator, status_bar_wifi_indicator_state(bar->wifi_state));
    }
    if(events & StatusBarUpdateEventBle) {
        ble_status_indicator_set_state(bar->ble_indicator, status_bar_ble_indicator_state(ble.status));
    }
    gui_unlock(bar->gui);
}

/* Follows the Wi-Fi and BLE services once their records exist. */
void follow(StatusBar* bar) {
    if(!bar->wifi && mivo_record_exists(STATUS_BAR_WIFI_RECORD)) {
        bar->wifi = mivo_record_open(STATUS_BAR_WIFI_RECORD);
        MivoState* state = status_bar_wifi_state(bar->wifi);
        /* The subscription delivers the current value at once. */
        if(state) bar->wifi_subscription = mivo_state_subscribe(state, wifi_callback, bar);
    }
    if(!bar->ble && mivo_record_exists(BLE_RECORD)) {
        bar->ble = static_cast<Ble*>(mivo_record_open(BLE_RECORD));
        bar->ble_subscription = mivo_pubsub_subscribe(ble_get_pubsub(bar->ble), ble_callback, bar);
    }
    // The timer keeps running while either service is missing.
    if(bar->wifi && bar->ble) mivo_event_loop_timer_stop(bar->follow_timer);
}

void follow_timer_callback(void* context) {
    follow(static_cast<StatusBar*>(context));
}

// Creates the indicators and draws the first power, USB and volume values under one GUI lock, so
// no half-built bar is shown. Wi-Fi and BLE get no value here; theirs arrive through
// update_callback after follow has subscribed.
void build(StatusBar* bar, const PowerInfo& info, bool usb, float volume) {
    gui_lock(bar->gui);
    Widget* root = gui_layer_get_root_widget(gui_get_layer(bar->gui, GuiLayerIdSystem), GuiDisplayIdBack);
    Widget* layout = widget_alloc(root);
    lv_obj_set_layout(layout, LV_LAYOUT_FLEX);
    lv_obj_set_flex_flow(layout, LV_FLEX_FLOW_COLUMN);
    widget_set_align(layout, AlignRightMid);
    widget_set_width(layout, kWidth);
    widget_set_padding(layout, 0, 0, kPadTop, kPadBottom);
    lv_obj_set_style_pad_row(layout, kSpacing, 0);
    bar->layout = layout;
    // In a column the creation order is the order on screen: BLE on top, then Wi-Fi, audio and
    // USB.
    bar->ble_indicator = ble_status_indicator_alloc(layout);
    bar->wifi_indicator = wifi_status_indicator_alloc(layout);
    bar->audio_indicator = audio_status_indicator_alloc(layout);
    bar->usb_indicator = usb_status_indicator_alloc(layout);
    bar->battery_indicator = battery_status_indicator_alloc(layout);
    auto* battery = reinterpret_cast<Widget*>(bar->battery_indicator);
    // Taken out of the column so that it can be pinned to the bottom centre; otherwise it would be
    // stacked under the USB indicator and move with the rest.
    widget_set_ignore_layout(battery, true);
    widget_set_align(battery, AlignBottomMid);
    audio_status_indicator_set_volume(bar->audio_indicator, volume);
    usb_status_indicator_set_connection_state(bar->usb_indicator, usb);
    battery_status_indicator_set_error_state(bar->battery_indicator, false);
    battery_status_indicator_set_charging_state(bar->battery_indicator, info.is_charging);
    battery_status_indicator_set_charge_amount(bar->battery_indicator, charge_of(info));
    gui_unlock(bar->gui);
}

// The order matters: the loop, the lock and the timer exist before any subscription, because the
// callbacks use them from other threads. The indicators are built before the loop runs, so
// update_callback never meets a missing one.
StatusBar* status_bar_alloc() {
    auto* bar = static_cast<StatusBar*>(malloc(sizeof(StatusBar)));
    // Value initialization on the raw memory leaves the service pointers null, which follow relies
    // on to tell what it has not opened yet.
    new(bar) StatusBar{};
    bar->event_loop = mivo_event_loop_alloc();
    bar->ble_lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    bar->follow_timer = mivo_event_loop_timer_alloc(bar->event_loop, follow_timer_callback,
        MivoEventLoopTimerTypePeriodic, bar);
    mivo_event_loop_set_custom_event_callback(bar->event_loop, update_callback, bar);
    bar->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    bar->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    bar->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
    /* Subscribed before reading: a change in between sets its bit and is drawn once the loop
     * runs, instead of being lost. */
    bar->power_subscription = mivo_pubsub_subscribe(power_get_pubsub(bar->power), power_callback, bar);
    bar->audio_subscription = mivo_pubsub_subscribe(audio_get_pubsub(bar->audio), audio_callback, bar);
    PowerInfo info = {};
    power_get_info(bar->power, &info);
    bool usb = power_is_usb_connected(bar->power);
    float volume = audio_get_volume(bar->audio);
    build(bar, info, usb, volume);
    // May call wifi_callback at once; that just stores the state and sets a bit, which is drawn
    // when the loop starts.
    follow(bar);
    if(!bar->wifi || !bar->ble) mivo_event_loop_timer_start(bar->follow_timer, kFollowMs);
    // Published last, so whoever opens the record gets a bar that is fully set up.
    mivo_record_create(STATUS_BAR_RECORD, bar);
    return bar;
}

} // namespace

// Connecting, disconnecting and reconnecting share one icon state, so the indicator does not tell
// the direction of a change. A value outside the list shows as unknown.
WifiStatusIndicatorState status_bar_wifi_indicator_state(uint8_t wifi_state) {
    switch(wifi_state) {
    case StatusBarWifiStateDisconnected: return WifiStatusIndicatorStateDisconnected;
    case StatusBarWifiStateConnected: return WifiStatusIndicatorStateConnected;
    case StatusBarWifiStateConnecting:
    case StatusBarWifiStateDisconnecting:
    case StatusBarWifiStateReconnecting: return WifiStatusIndicatorStateConnecting;
    default: return WifiStatusIndicatorStateUnknown;
    }
}

// Advertising and connectable look the same on the bar, and an error is drawn as disconnected. Any
// status not listed shows as unknown.
BleStatusIndicatorState status_bar_ble_indicator_state(BleServiceStatus status) {
    switch(status) {
    case BleServiceStatusAdvertising:
    case BleServiceStatusConnectable: return BleStatusIndicatorStateConnectable;
    case BleServiceStatusConnected: return BleStatusIndicatorStateConnected;
    case BleServiceStatusError: return BleStatusIndicatorStateDisconnected;
    default: return BleStatusIndicatorStateUnknown;
    }
}

// Builds the bar and then stays in its event loop for good. A loop that returns is treated as
// fatal, since the callbacks would go on setting events that nobody handles.
int32_t status_bar_srv(void* context) {
    (void)context;
    StatusBar* bar = status_bar_alloc();
    MIVO_LOG_D(kTag, "Running");
    mivo_event_loop_run(bar->event_loop);
    mivo_crash("StatusBar: event loop ended");
    return 0;
}
