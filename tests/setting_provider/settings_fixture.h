/* A settings record that uses every setting type, its descriptor tree, and helpers to run the
 * engine over file texts. */
#pragma once

#include <cJSON.h>

#include <cstdint>
#include <string>

#include "setting_provider/setting_provider.h"

namespace settings_test {

struct Point {
    int x;
    int y;
};

struct Extra {
    int a;
};

struct Inner {
    int a;
    bool b;
};

struct Record {
    bool enabled;
    int count;
    float level;
    char name[21];
    uint8_t security;
    Point point;
    Extra extra;
    Inner inner;
    uint16_t ip_mode;
    char hostname[16];
    char address[16];
};

/* The nameless top-level struct. Keys: enabled, count (0..100), level (0..1), name (20 chars),
 * security ("open"/"wpa2"), point (custom "x,y", x >= 0), extra (raw {"a": n}, a != 13),
 * s ({"a": int, "b": bool}, refused as a whole when a is 99 and b true), ip_mode ("dhcp" with
 * hostname / "static" with address). */
const SettingProviderSetting* record_setting();
Record defaults();
/* The top-level member of that name ("ip" for the nameless union). */
const SettingProviderSetting* member(const char* name);

/* A provider that is not on the card: for the text half of the engine. */
SettingProvider memory_provider(int version, const SettingProviderMigration* migrations = nullptr, size_t count = 0);

/* The values object of the defaults as JSON text, and a whole file around any values text. */
std::string default_values_json();
std::string file_text(int version, const std::string& values_json);

/* Canonical form of a JSON text (cJSON's formatted print), for comparing files. */
std::string canonical(const std::string& json);

bool equal(const Record& a, const Record& b);
std::string describe(const Record& record);

} // namespace settings_test
