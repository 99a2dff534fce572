/*
 * Describes one sample record to the setting engine, with at least one setting of each type, and
 * supplies the helpers that tests use to build inputs and compare results. Small interface objects
 * hold a type's check, conversions and default; settings tie them to a key and an offset, and the
 * tables of settings nest up to the single descriptor that record_setting() returns. The
 * descriptors are constant and point at each other, so they have static storage. The defaults are
 * written down three times, in the descriptors, in defaults() and in default_values_json(), and
 * must be changed together.
 */
#include "settings_fixture.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace settings_test {

namespace {

// Both ends are allowed: 0 and 100 pass, 101 is the first value refused.
bool count_valid(const SettingProviderSetting*, int value) { return value >= 0 && value <= 100; }
// NaN is refused too, since both comparisons are false for it.
bool level_valid(const SettingProviderSetting*, float value) { return value >= 0.0f && value <= 1.0f; }
bool name_valid(const SettingProviderSetting*, const char* value) { return std::strchr(value, '!') == nullptr; }

// Just x is checked, so "-1,4" converts correctly and is refused afterwards, which separates the
// two kinds of failure.
bool point_valid(const SettingProviderSetting*, const void* value) { return static_cast<const Point*>(value)->x >= 0; }
bool point_serialize(const SettingProviderSetting*, const void* value, MivoString* out) {
    const auto* point = static_cast<const Point*>(value);
    // Must stay in step with the format that point_deserialize reads.
    mivo_string_printf(out, "%d,%d", point->x, point->y);
    return true;
}
bool point_deserialize(const SettingProviderSetting*, const char* text, void* value) {
    auto* point = static_cast<Point*>(value);
    int consumed = 0;
    // %n stores how many characters were read and does not count towards the 2. "3,4" gives
    // consumed 3 and ends there; "3,4x" leaves an x and fails; "3;4" stops after one number. In
    // that last case x is already written, so the value must not be used after false.
    return std::sscanf(text, "%d,%d%n", &point->x, &point->y, &consumed) == 2 && text[consumed] == '\0';
}
const Point kDefaultPoint = {1, 2};

bool extra_valid(const SettingProviderSetting*, const void* value) { return static_cast<const Extra*>(value)->a != 13; }
bool extra_serialize(const SettingProviderSetting*, const void* value, cJSON* object) {
    cJSON_AddNumberToObject(object, "a", static_cast<const Extra*>(value)->a);
    return true;
}
bool extra_deserialize(const SettingProviderSetting*, const cJSON* item, void* value) {
    const cJSON* a = cJSON_GetObjectItemCaseSensitive(item, "a");
    // Covers a missing key as well, because cJSON_IsNumber answers false for NULL.
    if(!cJSON_IsNumber(a)) return false;
    static_cast<Extra*>(value)->a = a->valueint;
    return true;
}
const Extra kDefaultExtra = {7};

/* The nested struct refuses a == 99 as a whole (a member check could not see b). */
bool inner_valid(const SettingProviderSetting*, const void* record) {
    const auto* inner = static_cast<const Inner*>(record);
    // {99, false} passes and {99, true} does not, so the result depends on both members together.
    return !(inner->a == 99 && inner->b);
}

const SettingProviderBoolInterface kEnabled = {nullptr, true};
const SettingProviderIntInterface kCount = {count_valid, 5};
const SettingProviderFloatInterface kLevel = {level_valid, 0.5f};
// The size includes the terminator, so the longest text is one character shorter than the field.
const SettingProviderStringInterface kName = {name_valid, "zolt", sizeof(Record::name)};
// The position in the map is the value in the record: "open" is 0 and "wpa2" is 1.
const char* const kSecurityMap[] = {"open", "wpa2"};
const uint8_t kSecurityDefault = 0;
const SettingProviderEnumInterface kSecurity = {kSecurityMap, 2, 1, &kSecurityDefault};
const SettingProviderCustomInterface kPoint = {point_valid, point_serialize, point_deserialize, &kDefaultPoint, sizeof(Point)};
const SettingProviderRawInterface kExtra = {extra_valid, extra_serialize, extra_deserialize, &kDefaultExtra, sizeof(Extra)};

const SettingProviderIntInterface kInnerA = {nullptr, 0};
const SettingProviderBoolInterface kInnerB = {nullptr, false};
// Offsets count from the start of Inner; the entry "s" in the record's table adds where Inner
// itself lies.
const SettingProviderSetting kInnerMembers[] = {
    {"a", &kInnerA, nullptr, offsetof(Inner, a), SettingProviderSettingTypeInt},
    {"b", &kInnerB, nullptr, offsetof(Inner, b), SettingProviderSettingTypeBool},
};
const SettingProviderStructInterface kInner = {inner_valid, kInnerMembers, 2};

const char* const kIpModeMap[] = {"dhcp", "static"};
const uint16_t kIpModeDefault = 0;
// The default is passed by pointer and has the width of the field, here two bytes, hence uint16_t
// and not the uint8_t used for security.
const SettingProviderEnumInterface kIpMode = {kIpModeMap, 2, 2, &kIpModeDefault};
/* Offsets inside the union are from the union's field, which is the record itself here. */
const SettingProviderSetting kIpModeTag = {"ip_mode", &kIpMode, nullptr, offsetof(Record, ip_mode), SettingProviderSettingTypeEnum};
const SettingProviderStringInterface kHostname = {nullptr, "zoltbar", sizeof(Record::hostname)};
const SettingProviderStringInterface kAddress = {nullptr, "10.0.0.2", sizeof(Record::address)};
const SettingProviderSetting kDhcpMembers[] = {
    {"hostname", &kHostname, nullptr, offsetof(Record, hostname), SettingProviderSettingTypeString},
};
const SettingProviderSetting kStaticMembers[] = {
    {"address", &kAddress, nullptr, offsetof(Record, address), SettingProviderSettingTypeString},
};
const SettingProviderStructInterface kDhcp = {nullptr, kDhcpMembers, 1};
const SettingProviderStructInterface kStatic = {nullptr, kStaticMembers, 1};
// The order must follow kIpModeMap, since the tag's value picks the variant. The variants have no
// names, so their members sit in the same JSON object as "ip_mode".
const SettingProviderSetting kIpVariants[] = {
    {nullptr, &kDhcp, nullptr, 0, SettingProviderSettingTypeStruct},
    {nullptr, &kStatic, nullptr, 0, SettingProviderSettingTypeStruct},
};
const SettingProviderUnionInterface kIp = {&kIpModeTag, kIpVariants, 2};

// The order here is the order of the keys in a written file and of the lines logged by a reset,
// and default_values_json() repeats it.
const SettingProviderSetting kMembers[] = {
    {"enabled", &kEnabled, nullptr, offsetof(Record, enabled), SettingProviderSettingTypeBool},
    {"count", &kCount, nullptr, offsetof(Record, count), SettingProviderSettingTypeInt},
    {"level", &kLevel, nullptr, offsetof(Record, level), SettingProviderSettingTypeFloat},
    {"name", &kName, nullptr, offsetof(Record, name), SettingProviderSettingTypeString},
    {"security", &kSecurity, nullptr, offsetof(Record, security), SettingProviderSettingTypeEnum},
    {"point", &kPoint, nullptr, offsetof(Record, point), SettingProviderSettingTypeCustom},
    {"extra", &kExtra, nullptr, offsetof(Record, extra), SettingProviderSettingTypeRaw},
    {"s", &kInner, nullptr, offsetof(Record, inner), SettingProviderSettingTypeStruct},
    {nullptr, &kIp, nullptr, 0, SettingProviderSettingTypeUnion},
};
const SettingProviderStructInterface kRecord = {nullptr, kMembers, sizeof(kMembers) / sizeof(kMembers[0])};
const SettingProviderSetting kRecordSetting = {nullptr, &kRecord, nullptr, 0, SettingProviderSettingTypeStruct};

} // namespace

const SettingProviderSetting* record_setting() { return &kRecordSetting; }

// Searches the top level only, so "hostname" or "a" gives NULL.
const SettingProviderSetting* member(const char* name) {
    for(const auto& setting : kMembers) {
        // The union has no name to compare, so it answers to "ip"; testing the name first keeps
        // strcmp away from a null pointer.
        if(setting.name ? std::strcmp(setting.name, name) == 0 : std::strcmp(name, "ip") == 0) return &setting;
    }
    return nullptr;
}

Record defaults() {
    Record record{};
    record.enabled = true;
    record.count = 5;
    record.level = 0.5f;
    std::strcpy(record.name, "zolt");
    record.security = 0;
    record.point = kDefaultPoint;
    record.extra = kDefaultExtra;
    record.inner = {0, false};
    record.ip_mode = 0;
    std::strcpy(record.hostname, "zoltbar");
    return record;
}

// The array of migrations is not copied and must outlive the provider. The remaining fields start
// out zeroed.
SettingProvider memory_provider(int version, const SettingProviderMigration* migrations, size_t count) {
    SettingProvider provider{};
    provider.settings_version = version;
    provider.migrations = migrations;
    provider.migrations_count = count;
    return provider;
}

std::string default_values_json() {
    return R"({"enabled": true, "count": 5, "level": 0.5, "name": "zolt", "security": "open", "point": "1,2",
        "extra": {"a": 7}, "s": {"a": 0, "b": false}, "ip_mode": "dhcp", "hostname": "zoltbar"})";
}

std::string file_text(int version, const std::string& values_json) {
    // The values are inserted as they are, without a check, so a caller may pass something other
    // than an object.
    return "{\"version\": " + std::to_string(version) + ", \"values\": " + values_json + "}";
}

// Brings spacing and number notation to one form but keeps key order, so texts can be compared
// with ==.
std::string canonical(const std::string& json) {
    cJSON* root = cJSON_ParseWithLength(json.data(), json.size());
    // The marker makes a comparison fail with the offending text in the message.
    if(!root) return "<unparsable: " + json + ">";
    char* text = cJSON_Print(root);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(root);
    return out;
}

bool equal(const Record& a, const Record& b) {
    // Floats are compared exactly. Of the two variants only the one selected by ip_mode counts,
    // because the other's bytes carry no meaning.
    return a.enabled == b.enabled && a.count == b.count && a.level == b.level && std::strcmp(a.name, b.name) == 0 &&
           a.security == b.security && a.point.x == b.point.x && a.point.y == b.point.y && a.extra.a == b.extra.a &&
           a.inner.a == b.inner.a && a.inner.b == b.inner.b && a.ip_mode == b.ip_mode &&
           (a.ip_mode != 0 || std::strcmp(a.hostname, b.hostname) == 0) &&
           (a.ip_mode != 1 || std::strcmp(a.address, b.address) == 0);
}

std::string describe(const Record& r) {
    char text[512];
    std::snprintf(text, sizeof(text),
        "{enabled %d count %d level %g name \"%s\" security %d point %d,%d extra %d inner %d,%d ip_mode %d "
        "hostname \"%s\" address \"%s\"}",
        r.enabled, r.count, double(r.level), r.name, r.security, r.point.x, r.point.y, r.extra.a, r.inner.a, r.inner.b,
        r.ip_mode, r.hostname, r.address);
    return text;
}

} // namespace settings_test
