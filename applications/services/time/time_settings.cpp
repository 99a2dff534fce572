/* The time settings: their rules, their defaults and their file (the settings engine). */
#include <cstddef>
#include <cstring>

#include "mivo/core/check.h"
#include "setting_provider/setting_provider.h"
#include "time_service.h"
#include "time_i.h"

namespace {

// Inclusive bounds for one integer setting. The descriptors point to one of these as their
// context, so the three constants below need static storage to outlive every use of kSettings.
struct Range {
    int min;
    int max;
};

const Range kBootDelay = {TIME_BOOT_DELAY_MIN, TIME_BOOT_DELAY_MAX};
const Range kBackgroundInterval = {TIME_BACKGROUND_SYNC_INTERVAL_MIN, TIME_BACKGROUND_SYNC_INTERVAL_MAX};
const Range kRetryInterval = {TIME_RETRY_SYNC_INTERVAL_MIN, TIME_RETRY_SYNC_INTERVAL_MAX};

// Both ends count as valid: with min 5 and max 10, the values 5 and 10 pass while 4 and 11 fail.
// The descriptors and time_settings_valid share this test, so both apply the same limits.
bool in_range(const Range& range, int32_t value) {
    return value >= range.min && value <= range.max;
}

// The context is cast back to Range without a check, so an integer entry in kMembers that uses
// this validator must supply a Range there; a null context would be dereferenced.
bool int_valid(const SettingProviderSetting* setting, int value) {
    return in_range(*static_cast<const Range*>(setting->context), value);
}

// The search for the terminator stops after TIME_SERVER_ADDRESS_SIZE bytes, so an unterminated
// array is rejected instead of being read past its end. The longest address that passes has
// TIME_SERVER_ADDRESS_SIZE - 1 characters, and an empty one fails.
bool server_address_valid(const SettingProviderSetting*, const char* value) {
    return memchr(value, '\0', TIME_SERVER_ADDRESS_SIZE) != nullptr && value[0] != '\0';
}

/* The default zone, unpacked once from the table before the first use of the descriptors. */
utz_zone_t g_default_zone;

bool zone_valid(const SettingProviderSetting*, const void* value) {
    return time_zone_is_known(static_cast<const utz_zone_t*>(value));
}

// Only the zone's name goes out as text. The offset and rules are looked up again from that name
// in zone_deserialize, so no table pointer is written.
bool zone_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    mivo_string_set_str(out, static_cast<const utz_zone_t*>(value)->name);
    return true;
}

bool zone_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    return utz_get_zone_by_name(text, static_cast<utz_zone_t*>(value));
}

// kTimeFormat gives the length of this array as a literal 2, so a further name needs that count
// raised, and time_settings_valid needs the new value in its own list.
const char* const kTimeFormats[] = {"24h", "12h"};
const TimeSettingTimeFormat kDefaultTimeFormat = TimeSettingTimeFormat24h;

const SettingProviderBoolInterface kIsEnabled = {nullptr, true};
const SettingProviderStringInterface kServerAddress = {server_address_valid, TIME_DEFAULT_SERVER_ADDRESS,
    TIME_SERVER_ADDRESS_SIZE};
// Holds the address of g_default_zone, whose contents are still zero at start-up. That is why load
// and save call prepare_default_zone before they hand kSettings to the provider.
const SettingProviderCustomInterface kZone = {zone_valid, zone_serialize, zone_deserialize, &g_default_zone,
    sizeof(utz_zone_t)};
const SettingProviderIntInterface kBootDelayInterface = {int_valid, TIME_BOOT_DELAY_DEFAULT};
const SettingProviderIntInterface kBackgroundInterface = {int_valid, TIME_BACKGROUND_SYNC_INTERVAL_DEFAULT};
const SettingProviderIntInterface kRetryInterface = {int_valid, TIME_RETRY_SYNC_INTERVAL_DEFAULT};
const SettingProviderEnumInterface kTimeFormat = {kTimeFormats, 2, sizeof(TimeSettingTimeFormat), &kDefaultTimeFormat};

// Each entry ties a key to a TimeSettings field by its offset, and the type tag must agree with
// the interface given beside it. The const_cast only fits the context's pointer type; int_valid
// reads the range and does not write to it.
const SettingProviderSetting kMembers[] = {
    {"is_enabled", &kIsEnabled, nullptr, offsetof(TimeSettings, is_enabled), SettingProviderSettingTypeBool},
    {"server_address", &kServerAddress, nullptr, offsetof(TimeSettings, server_address),
        SettingProviderSettingTypeString},
    {"timezone", &kZone, nullptr, offsetof(TimeSettings, timezone), SettingProviderSettingTypeCustom},
    {"boot_delay", &kBootDelayInterface, const_cast<Range*>(&kBootDelay), offsetof(TimeSettings, boot_delay),
        SettingProviderSettingTypeInt},
    {"background_sync_interval", &kBackgroundInterface, const_cast<Range*>(&kBackgroundInterval),
        offsetof(TimeSettings, background_sync_interval), SettingProviderSettingTypeInt},
    {"retry_sync_interval", &kRetryInterface, const_cast<Range*>(&kRetryInterval),
        offsetof(TimeSettings, retry_sync_interval), SettingProviderSettingTypeInt},
    {"time_format", &kTimeFormat, nullptr, offsetof(TimeSettings, time_format), SettingProviderSettingTypeEnum},
};
const SettingProviderStructInterface kRecord = {nullptr, kMembers, sizeof(kMembers) / sizeof(kMembers[0])};
// The root has no key and offset 0, so the member offsets count from the start of the TimeSettings
// passed to load or save.
const SettingProviderSetting kSettings = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

void prepare_default_zone() {
    // Static storage starts zeroed, so a null name means the zone has not been unpacked yet, and
    // later calls skip the lookup. A default name that the table lacks trips the check.
    if(g_default_zone.name == nullptr) mivo_check(utz_get_zone_by_name(TIME_DEFAULT_ZONE, &g_default_zone));
}

} // namespace

bool time_zone_is_known(const utz_zone_t* zone) {
    /* Compared with the table's own entries, never followed: a caller's zone may be anything. */
    for(const char* name = utz_next_zone_name(nullptr); name != nullptr; name = utz_next_zone_name(name)) {
        utz_zone_t known;
        // Addresses are compared, not text: a zone whose name is an equal string stored elsewhere
        // stays unknown. Once the address matches, the remaining fields decide the result, so a
        // known name with an altered offset or rules is refused.
        if(!utz_get_zone_by_name(name, &known) || known.name != zone->name) continue;
        /* Field by field: the padding between them is nobody's. */
        return known.offset.minutes == zone->offset.minutes && known.offset.hours == zone->offset.hours &&
               known.rules == zone->rules && known.rules_len == zone->rules_len &&
               known.abrev_formatter == zone->abrev_formatter && known.src == zone->src;
    }
    return false;
}

// Repeats the defaults held by the descriptors, including the literal true and the 24h format, so
// a default changed in one place must be changed in the other.
void time_settings_default(TimeSettings* settings) {
    mivo_check(settings != nullptr);
    prepare_default_zone();
    memset(settings, 0, sizeof(*settings));
    settings->is_enabled = true;
    // The last byte is left out of the copy and keeps the zero from memset, so the address stays
    // terminated whatever the default's length.
    strncpy(settings->server_address, TIME_DEFAULT_SERVER_ADDRESS, TIME_SERVER_ADDRESS_SIZE - 1);
    settings->timezone = g_default_zone;
    settings->boot_delay = TIME_BOOT_DELAY_DEFAULT;
    settings->background_sync_interval = TIME_BACKGROUND_SYNC_INTERVAL_DEFAULT;
    settings->retry_sync_interval = TIME_RETRY_SYNC_INTERVAL_DEFAULT;
    settings->time_format = TimeSettingTimeFormat24h;
}

// Checks a record in memory without using g_default_zone, so it needs no prepare_default_zone
// call. is_enabled is not tested, since either value is allowed.
bool time_settings_valid(const TimeSettings* settings) {
    mivo_check(settings != nullptr);
    return server_address_valid(nullptr, settings->server_address) && time_zone_is_known(&settings->timezone) &&
           in_range(kBootDelay, settings->boot_delay) && in_range(kBackgroundInterval, settings->background_sync_interval) &&
           in_range(kRetryInterval, settings->retry_sync_interval) &&
           (settings->time_format == TimeSettingTimeFormat24h || settings->time_format == TimeSettingTimeFormat12h);
}

bool time_settings_load(TimeSettings* settings) {
    mivo_check(settings != nullptr);
    prepare_default_zone();
    SettingProvider* provider = setting_provider_alloc(TIME_SETTINGS_PATH, TIME_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_load(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}

// Uses the same path, version and descriptors as time_settings_load, so a change to one of them
// has to reach both functions.
bool time_settings_save(const TimeSettings* settings) {
    mivo_check(settings != nullptr);
    prepare_default_zone();
    SettingProvider* provider = setting_provider_alloc(TIME_SETTINGS_PATH, TIME_SETTINGS_VERSION, nullptr, 0);
    const bool ok = setting_provider_save(provider, &kSettings, settings);
    setting_provider_free(provider);
    return ok;
}
