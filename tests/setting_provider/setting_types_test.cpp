/* The setting types and the engine's handling of file texts: loading with fallbacks, saving with
 * validation, resetting, the file's structure and migrations. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "mivo/core/log.h"
#include "settings_fixture.h"
#include "toolbox_test.h"

namespace {

using namespace settings_test;
using toolbox_test::lines_missing;

/* The default values with some keys replaced (a NULL value removes the key). */
std::string values_with(std::initializer_list<std::pair<const char*, const char*>> changes) {
    // The changes are applied in list order to a parsed copy of the defaults. The same key may
    // therefore appear twice: {"extra", nullptr} followed by {"extra", "{...}"} removes the key
    // and then appends it, which moves it to the end of the object. Cases use this to describe a
    // file in which a missing key was added back.
    cJSON* values = cJSON_Parse(default_values_json().c_str());
    for(const auto& [key, json] : changes) {
        if(json) {
            cJSON* item = cJSON_Parse(json);
            // Replacing keeps the key's position, while adding puts it last. The distinction
            // matters because files are compared as text, with their key order. Either way the
            // item then belongs to the values tree and must not be deleted separately.
            if(cJSON_GetObjectItemCaseSensitive(values, key)) cJSON_ReplaceItemInObjectCaseSensitive(values, key, item);
            else cJSON_AddItemToObject(values, key, item);
        } else {
            // Removing a key that is not there does nothing, so a change list may name it
            // regardless.
            cJSON_DeleteItemFromObjectCaseSensitive(values, key);
        }
    }
    // cJSON allocates the printed text. It is copied into a std::string first, so that both the
    // text and the tree can be released before returning.
    char* text = cJSON_PrintUnformatted(values);
    std::string out = text;
    cJSON_free(text);
    cJSON_Delete(values);
    return out;
}

// Raises the log level to trace for each test, because the expected logs contain "T" lines as well
// as warnings. The base SetUp runs first.
class SettingTypesTest : public toolbox_test::Fixture {
protected:
    void SetUp() override {
        toolbox_test::Fixture::SetUp();
        ASSERT_TRUE(mivo_test::run([] { mivo_log_set_level(MivoLogLevelTrace); }));
    }
};

// What one load leaves behind: the filled record, the engine's answer whether the file has to be
// written again, the provider's JSON printed after the load, and the captured log split into
// lines.
struct LoadOutcome {
    Record record;
    bool rewrite;
    std::string file;
    std::vector<std::string> log;
};

// Runs one load followed by a print, and collects everything the tests compare. The provider is
// taken by value, so the pointer handed to the engine refers to this call's own copy. A NULL text
// stands for a missing file and is passed on as a null pointer with size 0. The stack size applies
// to the load and the print alike, since both happen inside the same run.
LoadOutcome load_text(SettingProvider provider, const std::string* text, uint32_t stack_size = mivo_test::RunOptions{}.stack_size) {
    LoadOutcome outcome;
    // Fills the record with a pattern that is neither zero nor a default, so a field the load
    // forgets to write shows up as a difference instead of passing by luck.
    std::memset(&outcome.record, 0xA5, sizeof(outcome.record));
    mivo_test::LogCapture capture;
    mivo_test::RunOptions options;
    options.stack_size = stack_size;
    EXPECT_TRUE(mivo_test::run([&] {
        // The result is kept, not asserted, because both answers are legitimate: false when the
        // stored text can stay as it is, true when a fallback, reset or migration changed it.
        outcome.rewrite = setting_provider_internal_load_text(&provider, record_setting(), &outcome.record,
            text ? text->data() : nullptr, text ? text->size() : 0);
        // Printing after the load shows the repaired JSON, not the input text. The buffer comes
        // from cJSON and is released with cJSON_free once it is copied.
        char* printed = setting_provider_internal_print(&provider);
        outcome.file = printed;
        cJSON_free(printed);
    }, options));
    outcome.log = toolbox_test::log_lines(capture.text());
    return outcome;
}

// Each case changes a few keys of the default file and states the record, file and log that must
// follow. A value of the wrong JSON type gives "Failed to load", while one of the right type that
// is refused gives "Invalid"; both end in the default. For a struct, a bad member falls back
// alone, but a refusal by the struct's own check resets all of it: {"a": "x", "b": true} becomes
// {0, true}, whereas {"a": 99, "b": true} becomes {0, false}.
TEST_F(SettingTypesTest, EachTypeLoadsItsFormAndFallsBackWithItsMessage) {
    const struct {
        const char* name;
        std::string stored;      /* the values object in the file */
        // Applied to a record that already holds the defaults, so an empty function means that
        // every setting must end up at its default.
        std::function<void(Record&)> expect;
        std::string repaired;    /* the values object after the load ("" = as stored, no rewrite) */
        // Lines that have to be present. The list need not be the complete log, so several cases
        // name the warning and leave out the trace line of the fallback.
        std::vector<std::string> log;
    } cases[] = {
        {"bool false", values_with({{"enabled", "false"}}), [](Record& r) { r.enabled = false; }, "", {}},
        {"bool held as a string", values_with({{"enabled", "\"true\""}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"enabled\" as bool.",
                "T SettingProvider: Loading default for \"enabled\" bool: \"true\"..."}},
        {"int takes the integer part", values_with({{"count", "7.9"}}), [](Record& r) { r.count = 7; }, "", {}},
        {"int refused by its check", values_with({{"count", "101"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"count\" int value: \"101\".",
                "T SettingProvider: Loading default for \"count\" int: \"5\"..."}},
        {"int as text", values_with({{"count", "\"5\""}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"count\" as int."}},
        {"int beyond its range", values_with({{"count", "1e12"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"count\" as int."}},
        {"float", values_with({{"level", "0.25"}}), [](Record& r) { r.level = 0.25f; }, "", {}},
        {"float refused by its check", values_with({{"level", "1.5"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"level\" float value: \"1.50\".",
                "T SettingProvider: Loading default for \"level\" float: \"0.50\"..."}},
        {"float as bool", values_with({{"level", "true"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"level\" as float."}},
        {"string of 20 characters fits 21 bytes", values_with({{"name", "\"abcdefghijklmnopqrst\""}}),
            [](Record& r) { std::strcpy(r.name, "abcdefghijklmnopqrst"); }, "", {}},
        {"string of 21 characters does not", values_with({{"name", "\"abcdefghijklmnopqrstu\""}}), [](Record&) {},
            default_values_json(),
            {"W SettingProvider: Invalid \"name\" string value: \"abcdefghijklmnopqrstu\".",
                "T SettingProvider: Loading default for \"name\" string: \"zolt\"..."}},
        {"string refused by its check", values_with({{"name", "\"hi!\""}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"name\" string value: \"hi!\"."}},
        {"string as number", values_with({{"name", "5"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"name\" as string."}},
        {"enum text", values_with({{"security", "\"wpa2\""}}), [](Record& r) { r.security = 1; }, "", {}},
        {"enum text in another case", values_with({{"security", "\"WPA2\""}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"security\" enum value: \"WPA2\".",
                "T SettingProvider: Loading default for \"security\" enum: \"open\"..."}},
        {"enum as its number", values_with({{"security", "1"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"security\" as enum."}},
        {"custom", values_with({{"point", "\"3,4\""}}), [](Record& r) { r.point = {3, 4}; }, "", {}},
        {"custom that does not convert", values_with({{"point", "\"3;4\""}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"point\" custom value.",
                "T SettingProvider: Loading default for \"point\" custom: \"1,2\"..."}},
        {"custom that converts but is invalid", values_with({{"point", "\"-1,4\""}}), [](Record&) {},
            default_values_json(), {"W SettingProvider: Invalid \"point\" custom value."}},
        {"custom as number", values_with({{"point", "5"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"point\" as custom."}},
        {"raw", values_with({{"extra", R"({"a": 3})"}}), [](Record& r) { r.extra.a = 3; }, "", {}},
        {"raw that converts but is invalid", values_with({{"extra", R"({"a": 13})"}}), [](Record&) {},
            default_values_json(),
            {"W SettingProvider: Invalid \"extra\" raw value.", "T SettingProvider: Loading default for \"extra\" raw..."}},
        {"raw that does not convert", values_with({{"extra", R"({"b": 3})"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"extra\" raw value."}},
        {"raw missing", values_with({{"extra", nullptr}}), [](Record&) {}, values_with({{"extra", nullptr}, {"extra", R"({"a": 7})"}}),
            {"W SettingProvider: Failed to load \"extra\" as raw."}},
        {"named struct", values_with({{"s", R"({"a": 4, "b": true})"}}), [](Record& r) { r.inner = {4, true}; }, "", {}},
        {"named struct that is no object", values_with({{"s", "[1, 2]"}}), [](Record&) {}, default_values_json(),
            {"W SettingProvider: Failed to load \"s\" as struct.", "T SettingProvider: Loading default for \"s\" struct..."}},
        {"struct refused as a whole", values_with({{"s", R"({"a": 99, "b": true})"}}), [](Record&) {},
            default_values_json(), {"W SettingProvider: Invalid \"s\" struct value."}},
        {"struct member falls back alone", values_with({{"s", R"({"a": "x", "b": true})"}}),
            [](Record& r) { r.inner = {0, true}; }, values_with({{"s", R"({"a": 0, "b": true})"}}),
            {"W SettingProvider: Failed to load \"a\" as int."}},
        {"union variant from the same object", values_with({{"ip_mode", "\"static\""}, {"hostname", nullptr}, {"address", "\"1.2.3.4\""}}),
            [](Record& r) { r.ip_mode = 1; std::strcpy(r.address, "1.2.3.4"); }, "", {}},
        {"union tag not in the map resets the whole union", values_with({{"ip_mode", "\"ppp\""}, {"hostname", "\"box\""}}),
            [](Record&) {}, default_values_json(),
            {"W SettingProvider: Invalid \"ip_mode\" enum value: \"ppp\".",
                "T SettingProvider: Loading default for \"<anonymous>\" union...",
                "T SettingProvider: Loading default for \"ip_mode\" enum: \"dhcp\"...",
                "T SettingProvider: Loading default for \"hostname\" string: \"zoltbar\"..."}},
        {"union variant member missing", values_with({{"hostname", nullptr}}), [](Record&) {},
            values_with({{"hostname", nullptr}, {"hostname", "\"zoltbar\""}}),
            {"W SettingProvider: Failed to load \"hostname\" as string."}},
    };
    // Text and provider both use version 1, which keeps migrations out of this test and leaves the
    // stored values as the one thing that differs between cases.
    for(const auto& c : cases) {
        const std::string text = file_text(1, c.stored);
        const LoadOutcome outcome = load_text(memory_provider(1), &text);
        Record expected = defaults();
        c.expect(expected);
        // Compares field by field and looks just at the union variant chosen by ip_mode, so the
        // static case needs no expectation for hostname.
        EXPECT_TRUE(equal(outcome.record, expected)) << c.name << ": " << describe(outcome.record);
        // A rewrite is due exactly when the case names repaired values. Converting alone is no
        // reason for one: a count of 7.9 loads as 7, yet the file keeps 7.9.
        EXPECT_EQ(outcome.rewrite, !c.repaired.empty()) << c.name;
        // This is a text comparison after uniform formatting, so key order counts. A bad value is
        // repaired in its place, but a missing key is appended: the restored "extra" stands after
        // "hostname".
        EXPECT_EQ(outcome.file, canonical(file_text(1, c.repaired.empty() ? c.stored : c.repaired))) << c.name;
        EXPECT_EQ(lines_missing(outcome.log, c.log), "") << c.name;
    }
}

// Each case changes a default record and saves it as a whole. When that is refused, the member at
// fault is saved alone, because the whole record's refusal logs just the outer struct's line and
// the member's own message can be seen only this way. An enum value is refused once it is past its
// map: with two texts, 0 and 1 are valid and 2 is not.
TEST_F(SettingTypesTest, SavesValidateFirstAndWriteEachTypesForm) {
    const struct {
        const char* name;
        std::function<void(Record&)> change;
        const char* member; /* the setting that refuses; NULL when the save succeeds */
        std::string values; /* when it succeeds */
        std::string log;    /* the member's own line when saved alone */
    } cases[] = {
        {"defaults", [](Record&) {}, nullptr, default_values_json(), ""},
        {"a float keeps its short decimal form", [](Record& r) { r.level = 0.3f; }, nullptr, values_with({{"level", "0.3"}}), ""},
        {"enum and union variant", [](Record& r) { r.security = 1; r.ip_mode = 1; std::strcpy(r.address, "1.2.3.4"); }, nullptr,
            values_with({{"security", "\"wpa2\""}, {"ip_mode", "\"static\""}, {"hostname", nullptr}, {"address", "\"1.2.3.4\""}}), ""},
        {"int", [](Record& r) { r.count = 101; }, "count", "", "W SettingProvider: Invalid \"count\" int save attempt with value: \"101\"."},
        {"float", [](Record& r) { r.level = 2.0f; }, "level", "", "W SettingProvider: Invalid \"level\" float save attempt with value: \"2.00\"."},
        {"string", [](Record& r) { std::strcpy(r.name, "hi!"); }, "name", "", "W SettingProvider: Invalid \"name\" string save attempt with value: \"hi!\"."},
        {"string without terminator", [](Record& r) { std::memset(r.name, 'x', sizeof(r.name)); }, "name", "",
            "W SettingProvider: Invalid \"name\" string save attempt with value: \"xxxxxxxxxxxxxxxxxxxxx\"."},
        {"enum", [](Record& r) { r.security = 2; }, "security", "", "W SettingProvider: Invalid \"security\" enum save attempt with value: \"2\"."},
        {"custom", [](Record& r) { r.point.x = -1; }, "point", "", "W SettingProvider: Invalid \"point\" custom value save attempt."},
        {"raw", [](Record& r) { r.extra.a = 13; }, "extra", "", "W SettingProvider: Invalid \"extra\" raw value save attempt."},
        {"struct", [](Record& r) { r.inner = {99, true}; }, "s", "", "W SettingProvider: Invalid \"s\" struct save attempt."},
        {"union tag", [](Record& r) { r.ip_mode = 2; }, "ip", "", "W SettingProvider: Invalid \"ip_mode\" enum save attempt with value: \"2\"."},
    };
    // Saves one setting into a fresh object and hands back the result, the printed object and the
    // log. The object is printed even after a refusal, so that the caller can check that nothing
    // was added to it.
    const auto save = [](const SettingProviderSetting* setting, const Record& record, std::string* values,
                          std::vector<std::string>* log) {
        // Starts as false so that a run that never reaches the save does not count as a success.
        bool ok = false;
        mivo_test::LogCapture capture;
        EXPECT_TRUE(mivo_test::run([&] {
            cJSON* json = cJSON_CreateObject();
            // The record is passed whole, even for a single member, because the member's
            // descriptor carries its offset from the start of the record.
            ok = setting_provider_internal_save(setting, json, &record);
            // Uses the formatted print, the same form canonical() produces, so the two texts can
            // be compared directly.
            char* text = cJSON_Print(json);
            *values = text;
            cJSON_free(text);
            cJSON_Delete(json);
        }));
        *log = toolbox_test::log_lines(capture.text());
        return ok;
    };
    for(const auto& c : cases) {
        Record record = defaults();
        c.change(record);
        std::string values;
        std::vector<std::string> log;
        const bool ok = save(record_setting(), record, &values, &log);
        // The case table encodes success as a NULL member, so this one comparison covers both the
        // accepted and the refused cases.
        EXPECT_EQ(ok, c.member == nullptr) << c.name;
        if(ok) {
            // This also pins the number format. 0.3f widened to double is about 0.30000001, but
            // the file must say 0.3.
            EXPECT_EQ(values, canonical(c.values)) << c.name;
            continue;
        }
        /* The record validates before anything is written, so a refusal adds nothing. */
        EXPECT_EQ(values, "{\n}") << c.name;
        // Here the whole log is compared, not just searched: a refused record must produce this
        // single line and no message from the member that caused it.
        EXPECT_EQ(log, std::vector<std::string>{"W SettingProvider: Invalid \"<anonymous>\" struct save attempt."}) << c.name;
        // The union has no name of its own, so the table calls it "ip", a name that member() maps
        // to the nameless entry.
        EXPECT_FALSE(save(member(c.member), record, &values, &log)) << c.name;
        EXPECT_EQ(values, "{\n}") << c.name;
        EXPECT_EQ(lines_missing(log, {c.log}), "") << c.name;
    }
}

// A reset has to fill the record and the JSON together. The log is compared completely and in
// order, which fixes the walk: a struct or union reports itself before its members, and a union
// resets its tag first and then just the variant that the default tag selects. That is why
// "hostname" appears and "address" does not.
TEST_F(SettingTypesTest, ResetWritesEveryDefaultWithItsTraceLine) {
    Record record;
    // A non-zero pattern makes any field that the reset skips visible, including those whose
    // default is 0 or false.
    std::memset(&record, 0x5A, sizeof(record));
    std::string values;
    mivo_test::LogCapture capture;
    ASSERT_TRUE(mivo_test::run([&] {
        cJSON* json = cJSON_CreateObject();
        // Called without a provider and with an empty object, so each key in the result was put
        // there by the reset itself.
        setting_provider_internal_reset(record_setting(), json, &record);
        char* text = cJSON_Print(json);
        values = text;
        cJSON_free(text);
        cJSON_Delete(json);
    }));
    EXPECT_TRUE(equal(record, defaults())) << describe(record);
    // Key order is part of the comparison, so the reset must add the keys in the order of the
    // member table.
    EXPECT_EQ(values, canonical(default_values_json()));
    EXPECT_EQ(toolbox_test::log_lines(capture.text()),
        std::vector<std::string>({
            "T SettingProvider: Loading default for \"<anonymous>\" struct...",
            "T SettingProvider: Loading default for \"enabled\" bool: \"true\"...",
            "T SettingProvider: Loading default for \"count\" int: \"5\"...",
            "T SettingProvider: Loading default for \"level\" float: \"0.50\"...",
            "T SettingProvider: Loading default for \"name\" string: \"zolt\"...",
            "T SettingProvider: Loading default for \"security\" enum: \"open\"...",
            "T SettingProvider: Loading default for \"point\" custom: \"1,2\"...",
            "T SettingProvider: Loading default for \"extra\" raw...",
            "T SettingProvider: Loading default for \"s\" struct...",
            "T SettingProvider: Loading default for \"a\" int: \"0\"...",
            "T SettingProvider: Loading default for \"b\" bool: \"false\"...",
            "T SettingProvider: Loading default for \"<anonymous>\" union...",
            "T SettingProvider: Loading default for \"ip_mode\" enum: \"dhcp\"...",
            "T SettingProvider: Loading default for \"<anonymous>\" struct...",
            "T SettingProvider: Loading default for \"hostname\" string: \"zoltbar\"...",
        }));
}

/* Version 1 had the key "cnt"; version 2 calls it "count". */
bool rename_count(SettingProvider* provider) {
    // Detaching unlinks the item without freeing it, so the stored value survives under its new
    // name. Deleting the old key instead would lose it.
    cJSON* old = cJSON_DetachItemFromObjectCaseSensitive(provider->json_values, "cnt");
    // Without the old key there is nothing to rename, and the step reports failure to the engine.
    if(!old) return false;
    // Ownership goes back to the values tree. The item is appended, so "count" becomes the last
    // key, and the expected file in the migration case is built with the same order.
    cJSON_AddItemToObject(provider->json_values, "count", old);
    return true;
}
// Leaves the JSON untouched and reports failure, to show that the engine then gives up the stored
// values and resets to defaults.
bool failing_migration(SettingProvider*) { return false; }
// The entry's number 2 is the version the step leads to: it serves a file of version 1 read by a
// provider of version 2.
const SettingProviderMigration kRenameMigration[] = {{2, rename_count}};
const SettingProviderMigration kFailingMigration[] = {{2, failing_migration}};

// Covers what happens before single settings are looked at: the root object, the "version" and
// "values" fields, and the step from an older version. The provider supports version 2 throughout.
// When any of these fails, the whole file is replaced by defaults, even if it holds a usable count
// of 42. A fractional version such as 1.5 is refused, unlike an int setting, which would take its
// integer part.
TEST_F(SettingTypesTest, FileStructureAndMigrations) {
    const std::string all_defaults = canonical(file_text(2, default_values_json()));
    const struct {
        const char* name;
        const char* text; /* NULL: no usable file */
        // NULL also means a count of 0. Otherwise the array is taken to hold exactly one entry, as
        // both arrays above do.
        const SettingProviderMigration* migrations;
        std::function<void(Record&)> expect;
        bool rewrite;
        // Empty means that the file must come out unchanged, apart from formatting.
        std::string file;
        std::vector<std::string> log;
    } cases[] = {
        {"no file", nullptr, nullptr, [](Record&) {}, true, all_defaults,
            {"T SettingProvider: Resetting settings JSON structure..."}},
        {"complete file", R"({"version": 2, "values": )" "%VALUES%" "}", nullptr, [](Record& r) { r.count = 42; }, false, "",
            {"T SettingProvider: Version is up to date: v.2..."}},
        {"newer version", R"({"version": 3, "values": {"count": 42}})", nullptr, [](Record&) {}, true, all_defaults,
            {"W SettingProvider: Stored version: v3 is newer than supported: v.2."}},
        {"missing migration", R"({"version": 1, "values": {"count": 42}})", nullptr, [](Record&) {}, true, all_defaults,
            {"W SettingProvider: Missing migration from: v.1 to: v.2."}},
        {"failed migration", R"({"version": 1, "values": {"cnt": 42}})", kFailingMigration, [](Record&) {}, true, all_defaults,
            {"D SettingProvider: Migrating from: v.1 to: v.2...", "W SettingProvider: Migration from: v.1 to: v.2 failed."}},
        {"migration renames a key", R"({"version": 1, "values": )" "%OLDVALUES%" "}", kRenameMigration,
            [](Record& r) { r.count = 42; }, true, canonical(file_text(2, values_with({{"count", nullptr}, {"count", "42"}}))),
            {"D SettingProvider: Migrating from: v.1 to: v.2..."}},
        {"unparsable", "{", nullptr, [](Record&) {}, true, all_defaults, {"W SettingProvider: Missing or invalid JSON root object."}},
        {"root is no object", "[]", nullptr, [](Record&) {}, true, all_defaults, {"W SettingProvider: Missing or invalid JSON root object."}},
        {"version as text", R"({"version": "2", "values": {}})", nullptr, [](Record&) {}, true, all_defaults,
            {"W SettingProvider: Missing or invalid \"version\" field."}},
        {"fractional version", R"({"version": 1.5, "values": {}})", nullptr, [](Record&) {}, true, all_defaults,
            {"W SettingProvider: Missing or invalid \"version\" field."}},
        {"values not an object", R"({"version": 2, "values": [1]})", nullptr, [](Record&) {}, true, all_defaults,
            {"W SettingProvider: Missing or invalid \"values\" field."}},
    };
    for(const auto& c : cases) {
        std::string text = c.text ? c.text : "";
        const std::string current = values_with({{"count", "42"}});
        // Models a version 1 file: "count" is taken out and "cnt" is appended with the same 42
        // that the migration has to carry over.
        const std::string old = values_with({{"count", nullptr}, {"cnt", "42"}});
        // The 8 is the length of the placeholder and must change with it. The search cannot hit
        // "%OLDVALUES%" by mistake, because there the character before "VALUES" is a D and not a
        // percent sign.
        if(auto at = text.find("%VALUES%"); at != std::string::npos) text.replace(at, 8, current);
        // Replaces the 11 characters of the longer placeholder.
        if(auto at = text.find("%OLDVALUES%"); at != std::string::npos) text.replace(at, 11, old);
        // The null text is passed on as such and not as an empty string, so the "no file" case
        // reaches the engine as a null pointer.
        const LoadOutcome outcome = load_text(memory_provider(2, c.migrations, c.migrations ? 1 : 0), c.text ? &text : nullptr);
        Record expected = defaults();
        c.expect(expected);
        EXPECT_TRUE(equal(outcome.record, expected)) << c.name << ": " << describe(outcome.record);
        EXPECT_EQ(outcome.rewrite, c.rewrite) << c.name;
        // For a file that stays, the expectation is the case's own text after the placeholders
        // were filled in.
        EXPECT_EQ(outcome.file, c.file.empty() ? canonical(text) : c.file) << c.name;
        EXPECT_EQ(lines_missing(outcome.log, c.log), "") << c.name;
    }
}

/* Settings are read on their owner's thread; the smallest stack among those threads. */
constexpr uint32_t kSmallestReaderStack = 1024;

// Builds valid JSON of empty arrays inside each other: nested(3) gives "[[[]]]".
std::string nested(size_t levels) {
    return std::string(levels, '[') + std::string(levels, ']');
}

// cJSON parses nested values by recursion, so the depth of a text decides how much stack it takes.
// The engine accepts 8 levels: the root and "values" use two, so nested(6) still loads and
// nested(7) makes 9 and is refused. The 800-level text is 2 + 798. A refused text is handled like
// an unparsable one, with the same warning and a full reset.
TEST_F(SettingTypesTest, TextNestedDeeperThanAReadersStackHoldsIsRefused) {
    const std::string all_defaults = canonical(file_text(2, default_values_json()));
    /* The file's root and "values" are the first two levels. */
    const std::string at_limit = file_text(2, values_with({{"count", "42"}, {"deep", nested(6).c_str()}}));
    const struct {
        const char* name;
        std::string text;
        bool refused;
    } cases[] = {
        {"800 levels in 1.6 KB", file_text(2, R"({"count": 42, "deep": )" + nested(798) + "}"), true},
        {"as deep as allowed", at_limit, false},
        {"one level more", file_text(2, values_with({{"count", "42"}, {"deep", nested(7).c_str()}})), true},
        {"brackets inside strings do not count", file_text(2, values_with({{"count", "42"}, {"name", "\"[[[[[[[[[[\\\"{{{{{{{{\""}})), false},
    };
    // The case with brackets in a string also has an escaped quote between them, so a depth count
    // that took this quote for the end of the string would see the following braces as levels.
    for(const auto& c : cases) {
        // Runs on the smallest stack, so an accepted text also proves that its load and print fit
        // there.
        const LoadOutcome outcome = load_text(memory_provider(2), &c.text, kSmallestReaderStack);
        Record expected = defaults();
        if(!c.refused) expected.count = 42;
        // Accepted cases are judged by count alone, because one of them stores another name and
        // its record differs from the defaults there too.
        EXPECT_EQ(outcome.record.count, expected.count) << c.name;
        // The accepted texts with the extra key "deep" need no rewrite, so a key without a setting
        // does not make the engine save the file again.
        EXPECT_EQ(outcome.rewrite, c.refused) << c.name;
        if(c.refused) {
            EXPECT_TRUE(equal(outcome.record, expected)) << c.name << ": " << describe(outcome.record);
            EXPECT_EQ(outcome.file, all_defaults) << c.name;
            EXPECT_EQ(lines_missing(outcome.log, {"W SettingProvider: Missing or invalid JSON root object."}), "") << c.name;
        }
    }
}

/* ---- Descriptor errors ---- */

const SettingProviderIntInterface kPlainInt = {nullptr, 1};
// Accepts values below 10, so the default of 500 in the next descriptor fails its own check.
bool small(const SettingProviderSetting*, int value) { return value < 10; }
const SettingProviderIntInterface kBadDefaultInt = {small, 500};
// The map claims two texts, but its second entry is NULL.
const char* const kHoles[] = {"a", nullptr};
const uint8_t kZero = 0;
const SettingProviderEnumInterface kHoleEnum = {kHoles, 2, 1, &kZero};
const char* const kThree[] = {"a", "b", "c"};
// The texts are fine here; it is the field size of 5 bytes that makes the descriptor malformed.
const SettingProviderEnumInterface kWideEnum = {kThree, 3, 5, &kZero};
const SettingProviderEnumInterface kThreeEnum = {kThree, 3, 1, &kZero};
const SettingProviderSetting kThreeTag = {"tag", &kThreeEnum, nullptr, 0, SettingProviderSettingTypeEnum};
// Both variants are ints at offset 4, behind the one-byte tag at offset 0.
const SettingProviderSetting kTwoVariants[] = {
    {"x", &kPlainInt, nullptr, 4, SettingProviderSettingTypeInt},
    {"y", &kPlainInt, nullptr, 4, SettingProviderSettingTypeInt},
};
// The tag knows three texts, but there are two variants, so "c" with index 2 would select a
// variant past the end of the array.
const SettingProviderUnionInterface kShortUnion = {&kThreeTag, kTwoVariants, 2};

// The suffix DeathTest makes googletest run this suite before the ordinary ones.
class SettingDescriptorDeathTest : public toolbox_test::Fixture {};

// A malformed descriptor is a programming error and not bad input, so the engine must stop with a
// failed check where a bad file would get a fallback. Each case breaks one rule.
TEST_F(SettingDescriptorDeathTest, MalformedDescriptorsCrashOnFirstUse) {
    const struct {
        const char* name;
        SettingProviderSetting setting;
    } cases[] = {
        {"no interface", {"k", nullptr, nullptr, 0, SettingProviderSettingTypeInt}},
        {"unknown type", {"k", &kPlainInt, nullptr, 0, SettingProviderSettingType(9)}},
        {"nameless scalar", {nullptr, &kPlainInt, nullptr, 0, SettingProviderSettingTypeInt}},
        {"default refused by its own check", {"k", &kBadDefaultInt, nullptr, 0, SettingProviderSettingTypeInt}},
        {"enum map with a hole", {"k", &kHoleEnum, nullptr, 0, SettingProviderSettingTypeEnum}},
        {"enum wider than four bytes", {"k", &kWideEnum, nullptr, 0, SettingProviderSettingTypeEnum}},
        {"union with fewer variants than tag texts", {"u", &kShortUnion, nullptr, 0, SettingProviderSettingTypeUnion}},
    };
    for(const auto& c : cases) {
        // A local copy lets the lambda below capture the descriptor by value.
        const SettingProviderSetting setting = c.setting;
        /* The file holds a valid value, so only the descriptor can fail. */
        MIVO_EXPECT_CRASH(mivo_test::run([setting] {
            // Zeroed memory with ample room for the descriptors' fields, the furthest being an int
            // at offset 4.
            uint8_t record[64] = {};
            // One text serves all cases: the scalar descriptors look for "k" and the union for
            // "u", whose tag "c" is the one without a variant.
            const std::string text = R"({"version": 1, "values": {"k": "bad", "u": {"tag": "c", "y": 1}}})";
            SettingProvider provider = memory_provider(1);
            // The result is ignored because the call is expected not to return.
            setting_provider_internal_load_text(&provider, &setting, record, text.data(), text.size());
        }), "mivo_check failed") << c.name;
    }
}

} // namespace
