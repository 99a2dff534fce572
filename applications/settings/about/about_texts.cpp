/* The texts of the About pages. "#888888 " opens grey text and "#" closes it. */
#include <cinttypes>
#include <cstdio>

#include "about.h"
#include "http_api.h"
#include "mivo_hal_version.h"

namespace {

constexpr int kFrontWidth = 72;
constexpr int kFrontHeight = 16;
constexpr int kBackWidth = 160;
constexpr int kBackHeight = 80;
/* The serial number breaks after this many bytes, to fit the back display. */
constexpr size_t kSerialLineBytes = 9;

// Appends one field with its value, or nothing at all when there is no co-processor information,
// the lookup of `key` fails or it yields NULL, so the page then has no empty heading.
void append_sl_mac(MivoString* out, SlInfo* sl_info, const char* key, const char* field) {
    if(sl_info == nullptr) return;
    const char* value = nullptr;
    if(sl_info_get_value(sl_info, key, &value) != SlInfoStatusOk || value == nullptr) return;
    mivo_string_cat_printf(out, "#888888 %s:#\n%s\n", field, value);
}

} // namespace

// Replaces what `out` held and then only appends. `device_name` must not be NULL, as the loop
// reads it at once; an empty name leaves the field blank.
void about_general_text(const char* device_name, SlInfo* sl_info, MivoString* out) {
    mivo_string_set_str(out, "#888888 Name:# ");
    for(const char* c = device_name; *c; c++) {
        /* Doubled, so the name's own "#" is shown and never taken for a colour mark. */
        if(*c == '#') mivo_string_push_back(out, '#');
        // A name "Bar #2" is therefore stored as "Bar ##2".
        mivo_string_push_back(out, *c);
    }
    mivo_string_cat_str(out, "\n#888888 Serial number:#\n");
    const uint8_t* uid = mivo_hal_version_uid();
    for(size_t i = 0; i < mivo_hal_version_uid_size(); i++) {
        mivo_string_cat_printf(out, "%02x", uid[i]);
        // With a 12-byte serial number the first line has 18 hex digits and the second the
        // remaining 6.
        if(i + 1 == kSerialLineBytes) mivo_string_push_back(out, '\n');
    }
    // Version 1, target 2, body 3 and connect 4 come out as "1.F2B3C4".
    mivo_string_cat_printf(out, "\n#888888 Hardware version:#\n%u.F%uB%uC%u\n", unsigned(mivo_hal_version_get_hw_version()),
        unsigned(mivo_hal_version_get_hw_target()), unsigned(mivo_hal_version_get_hw_body()),
        unsigned(mivo_hal_version_get_hw_connect()));
    append_sl_mac(out, sl_info, "sl_wifi_mac", "Mac address [Wi-Fi]");
    append_sl_mac(out, sl_info, "sl_ble_mac", "Mac address [BLE]");
    const uint8_t* mac = mivo_hal_version_get_usb_mac();
    mivo_string_cat_printf(out, "#888888 Mac address [USB]:#\n%02x:%02x:%02x:%02x:%02x:%02x\n", mac[0], mac[1],
        mac[2], mac[3], mac[4], mac[5]);
    mivo_string_cat_printf(out, "#888888 Front display:#\n%dx%d (LED)\n", kFrontWidth, kFrontHeight);
    mivo_string_cat_printf(out, "#888888 Back display:#\n%dx%d (OLED)\n", kBackWidth, kBackHeight);
}

// Overwrites `out`. `tick_frequency` must not be 0, as it is a divisor. Seconds are dropped:
// 90180000 ticks at 1000 per second are 1503 minutes, so 25 hours, shown as "1d 01h 03m".
void about_uptime_text(uint64_t ticks, uint32_t tick_frequency, MivoString* out) {
    /* In 64 bits throughout: the 32-bit tick count would wrap after 49.7 days. */
    const uint64_t minutes = ticks / tick_frequency / 60;
    const uint64_t hours = minutes / 60;
    mivo_string_printf(out, "%" PRIu64 "d %02" PRIu64 "h %02" PRIu64 "m", hours / 24, hours % 24, minutes % 60);
}

void about_firmware_text(const Version* version, uint64_t ticks, uint32_t tick_frequency, MivoString* out) {
    mivo_string_printf(out, "#888888 Version:# %s\n", version_get_version(version));
    mivo_string_cat_printf(out, "#888888 Branch:#\n%s\n", version_get_gitbranch(version));
    mivo_string_cat_printf(out, "#888888 Commit hash:#\n%s\n", version_get_githash(version));
    mivo_string_cat_printf(out, "#888888 API version:# %u.%u.%u\n", HTTP_API_VERSION_MAJOR, HTTP_API_VERSION_MINOR,
        HTTP_API_VERSION_PATCH);
    mivo_string_cat_printf(out, "#888888 Build date:#\n%s\n", version_get_builddate(version));
    // about_uptime_text replaces its output, so it gets a string of its own; passing `out` would
    // wipe the lines above.
    MivoString* uptime = mivo_string_alloc();
    about_uptime_text(ticks, tick_frequency, uptime);
    mivo_string_cat_printf(out, "#888888 Uptime:# %s\n", mivo_string_get_cstr(uptime));
    mivo_string_free(uptime);
}

// The last line has no newline, unlike the ends of the other About texts.
void about_compliance_info_text(MivoString* out) {
    mivo_string_printf(out,
        "#888888 Product:# ZOLT Bar\n#888888 Model/HVIN:# QX.1\n#888888 FCC ID:# %s\n#888888 IC:# %s",
        mivo_hal_version_get_fcc_id(), mivo_hal_version_get_ic_id());
}

void about_compliance_message_text(MivoString* out) {
    // The colour is closed and opened again around the line break, and the address stands outside
    // the marks, so it keeps the label's own colour.
    mivo_string_set_str(out, "#888888 For all compliance#\n#888888 certificates visit:#\n" ABOUT_COMPLIANCE_ADDRESS "\n");
}
