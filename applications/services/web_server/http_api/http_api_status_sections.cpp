/* The sections of the status report, each one JSON object with its keys in a fixed order. */
#include <cinttypes>

#include "http_api.h"
#include "http_api_resources.h"
#include "updater.h"
#include "mivo/core/kernel.h"
#include "mivo_hal_version.h"
#include "power.h"
#include "sl_info.h"
#include "version/version.h"

namespace {

/* A value of the co-processor's list, or NULL while the list is not there. */
const char* coprocessor_value(SlInfo* info, const char* key) {
    // A missing list and a key the list can't answer both give null, which append_optional turns
    // into an absent key.
    const char* value = nullptr;
    if(info == nullptr || sl_info_get_value(info, key, &value) != SlInfoStatusOk) return nullptr;
    return value;
}

// The comma comes first, so the object must already hold at least one member when this is called.
void append_optional(MivoString* out, const char* key, const char* value) {
    if(value == nullptr) return;
    mivo_string_cat_printf(out, ",\"%s\":", key);
    http_api_json_append_quoted(out, value);
}

/* Millivolts as a whole number; a reading below zero (no charger) is 0. */
unsigned long millivolts(float value) {
    // The cast cuts the fraction off: 4199.9 gives 4199. The comparison comes first because
    // converting a negative float to an unsigned type is undefined.
    return value > 0 ? static_cast<unsigned long>(value) : 0;
}

} // namespace

bool status_get_device(MivoString* out) {
    // The quote opened here stays open while the loop adds two hex digits per byte (0x0a, 0xff
    // give "0aff"); the format string of the USB address closes it.
    mivo_string_cat_str(out, "{\"serial_number\":\"");
    const uint8_t* uid = mivo_hal_version_uid();
    for(size_t i = 0; i < mivo_hal_version_uid_size(); ++i) mivo_string_cat_printf(out, "%02x", uid[i]);
    const uint8_t* mac = mivo_hal_version_get_usb_mac();
    mivo_string_cat_printf(out, "\",\"usb_mac\":\"%02x:%02x:%02x:%02x:%02x:%02x\"", mac[0], mac[1], mac[2], mac[3],
        mac[4], mac[5]);
    // The record may be absent; the section then simply lacks both radio addresses and still
    // succeeds. The values are written to out before the record is closed, as they are pointers
    // obtained from it.
    auto* info = static_cast<SlInfo*>(http_api_record_open(SL_INFO_RECORD));
    append_optional(out, "wifi_mac", coprocessor_value(info, "sl_wifi_mac"));
    append_optional(out, "ble_mac", coprocessor_value(info, "sl_ble_mac"));
    if(info != nullptr) http_api_record_close(SL_INFO_RECORD);
    bool otp_valid = true;
    // Blocks count from 1. One invalid block settles the result, and the short circuit then skips
    // the check of those after it.
    for(uint32_t block = 1; block <= 4; ++block) otp_valid = otp_valid && mivo_hal_version_is_otp_valid(block);
    mivo_string_cat_printf(out, ",\"otp_valid\":%s", otp_valid ? "true" : "false");
    // The model and timestamp are reported only when all four blocks are valid, so a reader of the
    // report must treat both keys as optional.
    if(otp_valid) {
        mivo_string_cat_str(out, ",\"otp_model\":");
        http_api_json_append_quoted(out, mivo_hal_version_get_model_code());
        mivo_string_cat_printf(out, ",\"otp_timestamp\":%" PRIu32, mivo_hal_version_get_hw_timestamp());
    }
    mivo_string_cat_str(out, "}");
    return true;
}

bool status_get_firmware(MivoString* out) {
    const Version* v = version_get();
    mivo_string_cat_str(out, "{\"version\":");
    http_api_json_append_quoted(out, version_get_version(v));
    mivo_string_cat_printf(out, ",\"target\":%u,\"branch\":", static_cast<unsigned>(version_get_target(v)));
    http_api_json_append_quoted(out, version_get_gitbranch(v));
    mivo_string_cat_str(out, ",\"build_date\":");
    http_api_json_append_quoted(out, version_get_builddate(v));
    // The hash and its suffix are joined first because the quoting helper takes a single string:
    // "abc123" from a dirty tree becomes "abc123-dirty".
    MivoString* hash = mivo_string_alloc_printf("%s%s", version_get_githash(v), version_get_dirty_flag(v) ? "-dirty" : "");
    mivo_string_cat_str(out, ",\"commit_hash\":");
    http_api_json_append_quoted(out, mivo_string_get_cstr(hash));
    mivo_string_free(hash);
    auto* info = static_cast<SlInfo*>(http_api_record_open(SL_INFO_RECORD));
    append_optional(out, "nwp_version", coprocessor_value(info, "sl_nwp_firmware"));
    if(info != nullptr) http_api_record_close(SL_INFO_RECORD);
    mivo_string_cat_str(out, ",\"matter_version\":\"1.0\"}");
    return true;
}

// Appends to out without clearing it. 93784 seconds give "01d 02h 03m 04s": 93784 / 86400 = 1, 26
// % 24 = 2, 1563 % 60 = 3 and 93784 % 60 = 4. Days do not wrap, so they grow past two digits after
// 99.
void http_api_format_uptime(uint64_t seconds, MivoString* out) {
    mivo_string_cat_printf(out, "%02lud %02luh %02lum %02lus", static_cast<unsigned long>(seconds / 86400),
        static_cast<unsigned long>(seconds / 3600 % 24), static_cast<unsigned long>(seconds / 60 % 60),
        static_cast<unsigned long>(seconds % 60));
}

bool status_get_system(MivoString* out, const HttpApiStatusCtx* ctx) {
    // The uptime's opening quote is written here and its closing quote with boot_time below, since
    // the formatter adds bare text.
    mivo_string_cat_printf(out, "{\"api_semver\":\"%u.%u.%u\",\"uptime\":\"", HTTP_API_VERSION_MAJOR,
        HTTP_API_VERSION_MINOR, HTTP_API_VERSION_PATCH);
    // Integer division drops the started second.
    http_api_format_uptime(mivo_get_tick() / mivo_kernel_get_tick_frequency(), out);
    /* The updater keeps the auto-update flag; until its record exists nothing updates by
     * itself, so the report says false. */
    bool auto_update = false;
    if(auto* updater = static_cast<Updater*>(http_api_record_open(RECORD_UPDATER)); updater != nullptr) {
        UpdaterSettings settings = {};
        // The settings land in a local struct, so the flag can be read after the record is closed.
        updater_get_settings(updater, &settings);
        http_api_record_close(RECORD_UPDATER);
        auto_update = settings.autoupdate_enabled;
    }
    mivo_string_cat_printf(out, "\",\"boot_time\":%lld,\"auto_update_enabled\":%s}",
        static_cast<long long>(ctx->boot_time), auto_update ? "true" : "false");
    return true;
}

bool status_get_power(MivoString* out) {
    auto* power = static_cast<Power*>(http_api_record_open(RECORD_POWER));
    // This is the one section that can fail; without the power record the full report is answered
    // with an error as well.
    if(power == nullptr) return false;
    PowerInfo info = {};
    power_get_info(power, &info);
    http_api_record_close(RECORD_POWER);
    // Full charge is looked at only while charging, so a full battery that is not charging reads
    // "discharging".
    const char* state = !info.is_charging ? "discharging" : info.is_full_charged ? "charged" : "charging";
    // The current keeps its sign, while both voltages pass through millivolts and can't go below
    // 0.
    mivo_string_cat_printf(out,
        "{\"state\":\"%s\",\"battery_charge\":%u,\"battery_voltage\":%lu,\"battery_current\":%ld,\"usb_voltage\":%lu}",
        state, static_cast<unsigned>(info.charge), millivolts(info.voltage_battery),
        static_cast<long>(info.current_battery), millivolts(info.voltage_usb));
    return true;
}
