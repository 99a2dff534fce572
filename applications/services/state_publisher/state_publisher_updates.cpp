/* The updates the state stream builds from the services' states. */
#include "state_publisher_sources.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "mivo/core/check.h"

namespace {

// N is deduced from the destination array, so the bound follows the field's size. snprintf cuts
// what does not fit and ends the text with a zero: a 4-byte field given "abcdef" holds "abc". A
// null source gives an empty text.
template<size_t N>
void copy_text(char (&dst)[N], const char* src) {
    snprintf(dst, N, "%s", src != nullptr ? src : "");
}

// The first array byte becomes the leftmost number. The longest result has 15 characters and takes
// 16 bytes with its zero; a smaller buffer gets a cut text.
void format_ipv4(char* dst, size_t size, const WifiIpv4& ip) {
    snprintf(dst, size, "%u.%u.%u.%u", ip.bytes[0], ip.bytes[1], ip.bytes[2], ip.bytes[3]);
}

// Mapped name by name, so the two enumerations may number their modes differently. A mode without
// a case here goes out as UNKNOWN.
ZLB_State_WifiSecurity map_security(WifiSecurityMode mode) {
    switch(mode) {
    case WifiSecurityModeOpen: return ZLB_State_WifiSecurity_OPEN;
    case WifiSecurityModeWpa: return ZLB_State_WifiSecurity_WPA;
    case WifiSecurityModeWpa2: return ZLB_State_WifiSecurity_WPA2;
    case WifiSecurityModeWep: return ZLB_State_WifiSecurity_WEP;
    case WifiSecurityModeWpaWpa2Mixed: return ZLB_State_WifiSecurity_WPA_WPA2;
    case WifiSecurityModeWpa3: return ZLB_State_WifiSecurity_WPA3;
    case WifiSecurityModeWpa3Transition: return ZLB_State_WifiSecurity_WPA2_WPA3;
    default: return ZLB_State_WifiSecurity_UNKNOWN;
    }
}

// pre: type is a press or a release. Whatever is not a press goes out as RELEASE, so
// state_update_from_input filters other types first. which_event must match the union member
// written, since the encoder picks the member by that tag.
StateUpdate* button_update(ZLB_Input_Button button, InputType type) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_input_tag);
    ZLB_Input_InputEvent& input = state_update_message(update)->state.input;
    input.which_event = ZLB_Input_InputEvent_button_event_tag;
    input.event.button_event.button = button;
    input.event.button_event.action =
        type == InputTypePress ? ZLB_Input_ButtonAction_PRESS : ZLB_Input_ButtonAction_RELEASE;
    return update;
}

} // namespace

StateUpdate* state_update_from_brightness(const BrightnessControlState* state) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_brightness_tag);
    ZLB_State_Brightness& brightness = state_update_message(update)->state.brightness;
    // Automatic needs its tag alone, while manual also carries the chosen level. Any other mode
    // crashes instead of sending a brightness without a setting.
    switch(state->mode) {
    case BrightnessControlBrightnessModeAuto: brightness.which_setting = ZLB_State_Brightness_automatic_tag; break;
    case BrightnessControlBrightnessModeManual:
        brightness.which_setting = ZLB_State_Brightness_manual_tag;
        brightness.setting.manual.brightness = state->brightness_setting;
        break;
    default: mivo_crash("Unexpected brightness mode");
    }
    // Set in both modes, so a listener learns the level in force even when the automatic setting
    // carries no number.
    brightness.actual_brightness = state->effective_brightness;
    return update;
}

StateUpdate* state_update_from_power(const PowerInfo* info) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_power_tag);
    ZLB_State_Power& power = state_update_message(update)->state.power;
    power.which_state = ZLB_State_Power_known_tag;
    ZLB_State_PowerState& known = power.state.known;
    // The full flag counts only together with charging: a full battery that is not charging is
    // reported as DISCHARGING, not CHARGED. The combined test must come first, or the plain
    // charging branch would hide it.
    if(info->is_charging && info->is_full_charged) {
        known.battery_status = ZLB_State_BatteryStatus_CHARGED;
    } else if(info->is_charging) {
        known.battery_status = ZLB_State_BatteryStatus_CHARGING;
    } else {
        known.battery_status = ZLB_State_BatteryStatus_DISCHARGING;
    }
    known.battery_charge_percent = info->charge;
    // A negative reading is sent as 0, because the cast would turn -1 into 4294967295. The USB
    // voltage below is treated the same way; the current is passed on without this clamp.
    known.battery_voltage_mv = info->voltage_battery > 0 ? static_cast<uint32_t>(info->voltage_battery) : 0;
    known.battery_current_ma = info->current_battery;
    known.usb_voltage_mv = info->voltage_usb > 0 ? static_cast<uint32_t>(info->voltage_usb) : 0;
    return update;
}

StateUpdate* state_update_from_audio_volume(float volume) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_audio_volume_tag);
    // The stream carries whole percent, rounded to the nearest: 0.756 becomes 75.6 and goes out as
    // 76, where a bare cast would give 75. Nothing is clamped, so the caller must keep to 0.0 to
    // 1.0.
    state_update_message(update)->state.audio_volume.volume = static_cast<uint32_t>(lroundf(volume * 100.0f));
    return update;
}

StateUpdate* state_update_from_device_name(const char* name) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_device_name_tag);
    copy_text(state_update_message(update)->state.device_name.name, name);
    return update;
}

StateUpdate* state_update_from_wifi(const WifiInfo* info) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_wifi_tag);
    ZLB_State_Wifi& wifi = state_update_message(update)->state.wifi;
    switch(info->state) {
    case WifiStateDisconnected: wifi.which_wifi_state = ZLB_State_Wifi_disconnected_tag; break;
    case WifiStateConnected:
    case WifiStateConnecting:
    case WifiStateDisconnecting:
    case WifiStateReconnecting: {
        // The transitional states share the connected alternative and its network details; status
        // is what tells them apart.
        wifi.which_wifi_state = ZLB_State_Wifi_connected_tag;
        ZLB_State_WifiStateConnected& connected = wifi.wifi_state.connected;
        // The last branch stands for reconnecting because the case labels admit just these four
        // states. A state added to the labels needs its own test here, or it is reported as
        // RECONNECTING.
        connected.status = info->state == WifiStateConnected       ? ZLB_State_WifiConnectionStatus_CONNECTED
                           : info->state == WifiStateConnecting    ? ZLB_State_WifiConnectionStatus_CONNECTING
                           : info->state == WifiStateDisconnecting ? ZLB_State_WifiConnectionStatus_DISCONNECTING
                                                                   : ZLB_State_WifiConnectionStatus_RECONNECTING;
        /* The Wi-Fi service's SSID need not end in a zero: at most its whole array is taken. */
        const size_t ssid_length = strnlen(info->ssid, sizeof(info->ssid));
        // Strictly greater, since an SSID may fill its whole source array and the zero then needs
        // one byte more.
        static_assert(sizeof(connected.ssid) > sizeof(info->ssid), "the stream holds every SSID and its zero");
        memcpy(connected.ssid, info->ssid, ssid_length);
        connected.ssid[ssid_length < sizeof(connected.ssid) ? ssid_length : sizeof(connected.ssid) - 1] = '\0';
        const uint8_t* b = info->bssid;
        // Six pairs of hex digits and five colons make 17 characters, 18 bytes with the zero. A
        // byte of 10 prints as 0A.
        snprintf(connected.bssid, sizeof(connected.bssid), "%02X:%02X:%02X:%02X:%02X:%02X", b[0], b[1], b[2], b[3],
            b[4], b[5]);
        connected.channel = info->channel;
        connected.rssi = info->rssi;
        connected.security = map_security(info->security_mode);
        // Without an IPv4 configuration the address count stays at the 0 it was allocated with,
        // and no address is sent. Any management other than static is reported as DHCP.
        if(info->ip_config.type == WifiIpTypeV4) {
            wifi.ip_addresses_count = 1;
            ZLB_State_IpAddress& ip = wifi.ip_addresses[0];
            ip.protocol = ZLB_State_IpProtocol_IPV4;
            ip.method = info->ip_config.mgmt == WifiIpManagementStatic ? ZLB_State_IpConfigurationMethod_STATIC
                                                                       : ZLB_State_IpConfigurationMethod_DHCP;
            format_ipv4(ip.address, sizeof(ip.address), info->ip_config.ip4.address);
            format_ipv4(ip.gateway, sizeof(ip.gateway), info->ip_config.ip4.gateway);
            format_ipv4(ip.netmask, sizeof(ip.netmask), info->ip_config.ip4.mask);
        }
        break;
    }
    default: wifi.which_wifi_state = ZLB_State_Wifi_unknown_tag; break;
    }
    return update;
}

// Event types are tested before anything is allocated, so a rejected event leaves no update to
// release. Callers must expect null as an ordinary result.
StateUpdate* state_update_from_input(const InputEvent* event) {
    const bool press = event->type == InputTypePress;
    const bool release = event->type == InputTypeRelease;
    switch(event->key) {
    case InputKeyUp:
    case InputKeyDown: {
        if(!press) return nullptr;
        StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_input_tag);
        ZLB_Input_InputEvent& input = state_update_message(update)->state.input;
        input.which_event = ZLB_Input_InputEvent_encoder_event_tag;
        // One press is one encoder step: +1 for Up, -1 for Down. The release adds nothing, or each
        // step would count twice.
        input.event.encoder_event.delta = event->key == InputKeyUp ? 1 : -1;
        return update;
    }
    case InputKeyOk:
        return press || release ? button_update(ZLB_Input_Button_OK, event->type) : nullptr;
    case InputKeyBack:
        return press || release ? button_update(ZLB_Input_Button_BACK, event->type) : nullptr;
    case InputKeyStart:
        return press || release ? button_update(ZLB_Input_Button_START, event->type) : nullptr;
    case InputKeyZolt:
    case InputKeyCustom:
    case InputKeyOff:
    case InputKeyApps:
    case InputKeySettings: {
        if(!press) return nullptr;
        StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_input_tag);
        ZLB_Input_InputEvent& input = state_update_message(update)->state.input;
        input.which_event = ZLB_Input_InputEvent_switch_event_tag;
        // The position is the key's distance from InputKeyZolt, so Zolt gives 0. This holds while
        // the five keys and the stream's switch positions run in the same order without gaps;
        // reordering either changes what is sent.
        input.event.switch_event.position = static_cast<ZLB_Input_SwitchPosition>(event->key - InputKeyZolt);
        return update;
    }
    default:
        /* Right and Left come only from a command line or a test: nothing to report. */
        return nullptr;
    }
}

StateUpdate* state_update_from_ble(const BleState* state) {
    StateUpdate* update = state_update_alloc(ZLB_State_StateUpdate_ble_tag);
    ZLB_State_Ble_Ble& ble = state_update_message(update)->state.ble;
    // Passed on by number, so both status enumerations must keep the same values.
    ble.status = static_cast<ZLB_State_Ble_ServiceStatus>(state->status);
    // The address is an optional field: unless has_remote_address is set, the encoder leaves it
    // out, whatever the array holds.
    if(state->status == BleServiceStatusConnected) {
        ble.has_remote_address = true;
        const size_t length = strnlen(state->remote_device_address, sizeof(state->remote_device_address));
        memcpy(ble.remote_address, state->remote_device_address, length);
        ble.remote_address[length < sizeof(ble.remote_address) ? length : sizeof(ble.remote_address) - 1] = '\0';
    }
    return update;
}

// The status is the index into the table, so 5 gives SHA_MISMATCH. The entries must stay in the
// updater's order: one inserted in the middle shifts the meaning of all that follow.
ZLB_Update_UpdateStatus state_update_map_updater_status(uint8_t updater_status) {
    /* The updater's statuses by position; its security mismatch (11) has a value of its own on
     * the stream rather than passing for success. */
    static const ZLB_Update_UpdateStatus kMap[] = {
        ZLB_Update_UpdateStatus_OK,
        ZLB_Update_UpdateStatus_BATTERY_LOW,
        ZLB_Update_UpdateStatus_ZOLT,
        ZLB_Update_UpdateStatus_DOWNLOAD_FAILURE,
        ZLB_Update_UpdateStatus_DOWNLOAD_ABORT,
        ZLB_Update_UpdateStatus_SHA_MISMATCH,
        ZLB_Update_UpdateStatus_UNPACK_CREATE_STAGING_DIRECTORY_FAILURE,
        ZLB_Update_UpdateStatus_UNPACK_ARCHIVE_OPEN_FAILURE,
        ZLB_Update_UpdateStatus_UNPACK_ARCHIVE_UNPACK_FAILURE,
        ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_MANIFEST_NOT_FOUND,
        ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_MANIFEST_INVALID,
        ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_SECURITY_MISMATCH,
        ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_SESSION_CONFIG_SETUP_FAILURE,
        ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_POINTER_SETUP_FAILURE,
        ZLB_Update_UpdateStatus_UNKNOWN_FAILURE,
    };
    // The table has 15 entries, so 14 is the last index read and 15 to 255 end here.
    if(updater_status >= sizeof(kMap) / sizeof(kMap[0])) return ZLB_Update_UpdateStatus_UNKNOWN_FAILURE;
    return kMap[updater_status];
}

