/* The settings engine on the card: which loads write the file, and that failed or interrupted
 * saves never lose the file. Card faults are injected at the storage calls. */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "mivo/core/log.h"
#include "setting_provider/setting_provider.h"
#include "settings_fixture.h"
#include "storage.h"
#include "storage_fixture.h"
#include "toolbox_test.h"

/* Fault injection: the next read or write through the API moves only half of what was asked. */
namespace {
// Runs loads, saves, migrations and resets of a settings file and compares the bytes left on the
// card with what is expected. Two one-shot flags reach the wrapped storage calls: a test arms one
// just before an operation, and the next transfer of more than one byte uses it up. The file is
// prepared and inspected from the host side, while the settings provider works on it inside a
// kernel job and is freed before the result is read. The flags are shared by all tests here, so
// they are cleared after use.
bool short_read_armed = false;
bool short_write_armed = false;
} // namespace

extern "C" size_t __real__Z17storage_file_readP4FilePvm(File* file, void* buffer, size_t size);
// The linker's wrap option sends calls of the storage function here, and the "real" name reaches
// the original. Both names contain the mangled C++ signature, so a change of its parameters
// changes the names needed here. C linkage keeps them exactly as written.
extern "C" size_t __wrap__Z17storage_file_readP4FilePvm(File* file, void* buffer, size_t size) {
    // A one-byte request passes untouched and leaves the flag armed, as half of it would be
    // nothing at all. The flag drops before the call, so a further read works normally again.
    if(short_read_armed && size > 1) {
        short_read_armed = false;
        return __real__Z17storage_file_readP4FilePvm(file, buffer, size / 2);
    }
    return __real__Z17storage_file_readP4FilePvm(file, buffer, size);
}
extern "C" size_t __real__Z18storage_file_writeP4FilePKvm(File* file, const void* buffer, size_t size);
// The write side works alike: half the bytes really reach the file and the shorter count is
// returned, as on a card that fills up.
extern "C" size_t __wrap__Z18storage_file_writeP4FilePKvm(File* file, const void* buffer, size_t size) {
    if(short_write_armed && size > 1) {
        short_write_armed = false;
        return __real__Z18storage_file_writeP4FilePKvm(file, buffer, size / 2);
    }
    return __real__Z18storage_file_writeP4FilePKvm(file, buffer, size);
}

namespace {

using namespace settings_test;

constexpr const char* kPath = "/ext/settings.json";

class SettingsFileTest : public storage_test::StorageTest {};

TEST_F(SettingsFileTest, LoadAndSaveOutcomesOnTheCard) {
    /* A valid file in compact form: any rewrite would come out formatted. */
    const std::string complete = file_text(2, default_values_json());
    // One version above the 2 that the provider below is created with.
    const std::string newer = file_text(3, default_values_json());
    std::string missing_key = complete;
    missing_key.replace(missing_key.find("\"count\": 5, "), 12, "");
    const std::string formatted_defaults = canonical(file_text(2, default_values_json()));
    /* A missing key is added after the others. */
    std::string count_last = default_values_json();
    // The 12 characters include the comma and blank after the number, so the remaining text is
    // still valid JSON. If the searched text were not there, replace would throw instead of
    // quietly testing the wrong file.
    count_last.replace(count_last.find("\"count\": 5, "), 12, "");
    // Inserted before the last closing brace, with the comma in front this time.
    count_last.insert(count_last.rfind('}'), ", \"count\": 5");
    std::string count_nine = default_values_json();
    // Only 10 characters here, since the comma after the number stays.
    count_nine.replace(count_nine.find("\"count\": 5"), 10, "\"count\": 9");

    // Rows that expect no write start from the compact form, so even a rewrite with equal values
    // would be noticed. In the interrupted replace, the result is the compact text of the
    // temporary file, which shows that it was put in place as it stood.
    const struct {
        const char* name;
        const char* before;   /* the file before; NULL: none */
        const char* temporary; /* a leftover "<file>.tmp"; NULL: none */
        std::function<bool(SettingProvider*, Record*)> action;
        bool result;
        std::string after;    /* "" = byte-identical to before */
        const char* log;      /* a line that must appear, or NULL */
    } cases[] = {
        {"no file: defaults written", nullptr, nullptr,
            [](SettingProvider* p, Record* r) { return setting_provider_load(p, record_setting(), r); }, true,
            formatted_defaults, "W SettingProvider: Failed to open file for read: \"/ext/settings.json\"."},
        {"complete file: nothing written", complete.c_str(), nullptr,
            [](SettingProvider* p, Record* r) { return setting_provider_load(p, record_setting(), r); }, true, "", nullptr},
        {"newer version: replaced by defaults", newer.c_str(), nullptr,
            [](SettingProvider* p, Record* r) { return setting_provider_load(p, record_setting(), r); }, true,
            formatted_defaults, "W SettingProvider: Stored version: v3 is newer than supported: v.2."},
        {"one key missing: added", missing_key.c_str(), nullptr,
            [](SettingProvider* p, Record* r) { return setting_provider_load(p, record_setting(), r); }, true,
            canonical(file_text(2, count_last)), "W SettingProvider: Failed to load \"count\" as int."},
        {"short read: file left alone", missing_key.c_str(), nullptr,
            [](SettingProvider* p, Record* r) {
                // Armed inside the action so that nothing earlier can use it up. The file lacks a
                // key, which a normal load would add, so unchanged bytes prove that a failed read
                // does not lead to a write.
                short_read_armed = true;
                return setting_provider_load(p, record_setting(), r);
            },
            false, "", "W SettingProvider: Failed to read file: \"/ext/settings.json\"."},
        {"invalid save: file byte-identical", complete.c_str(), nullptr,
            [](SettingProvider* p, Record* r) {
                // Outside the allowed range, so the save must be refused before the card is
                // touched.
                r->count = 1000;
                return setting_provider_save(p, record_setting(), r);
            },
            false, "", "W SettingProvider: Invalid \"<anonymous>\" struct save attempt."},
        {"cut-off save: old file kept", complete.c_str(), nullptr,
            [](SettingProvider* p, Record* r) {
                // A valid value, so the save passes the range check and gets as far as the write
                // that is cut off.
                r->count = 9;
                short_write_armed = true;
                return setting_provider_save(p, record_setting(), r);
            },
            false, "", "E SettingProvider: Failed to write file: \"/ext/settings.json\"."},
        {"interrupted replace: the complete new file is finished", "{\"version\": 2, \"val", complete.c_str(),
            [](SettingProvider* p, Record* r) { return setting_provider_load(p, record_setting(), r); }, true,
            complete, "W SettingProvider: Completed an interrupted save: \"/ext/settings.json\"."},
        {"interrupted temporary write: debris removed, file kept", complete.c_str(), "{\"version\": 2, \"va",
            [](SettingProvider* p, Record* r) { return setting_provider_load(p, record_setting(), r); }, true, "", nullptr},
        {"save writes the whole record", complete.c_str(), nullptr,
            [](SettingProvider* p, Record* r) {
                r->count = 9;
                return setting_provider_save(p, record_setting(), r);
            },
            true, canonical(file_text(2, count_nine)), nullptr},
    };
    for(const auto& c : cases) {
        // Clears the settings file and its temporary neighbour, so a row does not depend on what
        // the one before left behind.
        put_host_file(kPath, "");
        std::remove(host_path(kPath).c_str());
        std::remove(host_path(std::string(kPath) + ".tmp").c_str());
        if(c.before) put_host_file(kPath, c.before);
        if(c.temporary) put_host_file(std::string(kPath) + ".tmp", c.temporary);

        // Starts as the opposite of the expected result, so a job that never reaches the action
        // fails the row.
        bool result = !c.result;
        mivo_test::LogCapture capture;
        run([&] {
            mivo_log_set_level(MivoLogLevelTrace);
            // Version 2 and no migrations.
            SettingProvider* provider = setting_provider_alloc(kPath, 2, nullptr, 0);
            // Starts from the defaults, so the saving rows need to change just the count.
            Record record = defaults();
            result = c.action(provider, &record);
            setting_provider_free(provider);
        });
        // Disarms both faults even if an action did not use them up, so they cannot strike in the
        // next row.
        short_read_armed = short_write_armed = false;
        EXPECT_EQ(result, c.result) << c.name;
        // An empty expectation stands for the text before, so a row without a file before must
        // spell out its result.
        EXPECT_EQ(host_file(kPath), c.after.empty() ? std::string(c.before) : c.after) << c.name;
        EXPECT_FALSE(host_exists(std::string(kPath) + ".tmp")) << c.name << ": no temporary file is left";
        if(c.log) {
            // The helper returns the missing lines as text, so an empty string means that the line
            // was logged.
            EXPECT_EQ(toolbox_test::lines_missing(toolbox_test::log_lines(capture.text()), {c.log}), "") << c.name;
        }
    }
}

/* Version 1 counted from 0, version 2 from 1: the migration works through the public calls,
 * which act on the tree in hand and leave the writing to the outer load. */
bool bump_count(SettingProvider* provider) {
    // Loads through the same functions as any caller and passes a failed load on as false, before
    // an unfilled record could be saved.
    Record record;
    if(!setting_provider_load(provider, record_setting(), &record)) return false;
    record.count += 1;
    return setting_provider_save(provider, record_setting(), &record);
}
// The number is the version the step leads to: a stored version 1 runs it on the way to 2.
const SettingProviderMigration kBump[] = {{2, bump_count}};

TEST_F(SettingsFileTest, MigrationsUseTheOperationsOnTheTreeInHand) {
    // Stored as 7 in a version 1 file, so one run of the migration gives 8. A step run twice would
    // give 9, a skipped one 7.
    std::string stored = default_values_json();
    stored.replace(stored.find("\"count\": 5"), 10, "\"count\": 7");
    put_host_file(kPath, file_text(1, stored));
    std::string expected = default_values_json();
    expected.replace(expected.find("\"count\": 5"), 10, "\"count\": 8");
    // Zeroed and not set to the defaults, so the 8 checked below must have come from the load.
    Record record{};
    bool ok = false;
    run([&] {
        SettingProvider* provider = setting_provider_alloc(kPath, 2, kBump, 1);
        // This call runs the migration, which calls load and save again on the same provider.
        ok = setting_provider_load(provider, record_setting(), &record);
        setting_provider_free(provider);
    });
    EXPECT_TRUE(ok);
    EXPECT_EQ(record.count, 8);
    // The file ends up at version 2 and in formatted form, with the migrated count.
    EXPECT_EQ(host_file(kPath), canonical(file_text(2, expected)));
}

TEST_F(SettingsFileTest, ResetWritesDefaultsAndTheDataAliasIsTheOwnersFolder) {
    Record record{};
    // The job runs under the name "clock", and that name decides which folder "/data" leads to.
    run_as("clock", [&] {
        SettingProvider* provider = setting_provider_alloc("/data/settings.json", 1, nullptr, 0);
        // Reset fills the caller's record as well as the file; the record starts zeroed to show
        // it.
        EXPECT_TRUE(setting_provider_reset(provider, record_setting(), &record));
        setting_provider_free(provider);
    });
    EXPECT_TRUE(equal(record, defaults()));
    // Read by its full card path, which proves where the alias led.
    EXPECT_EQ(host_file("/ext/apps_data/clock/settings.json"), canonical(file_text(1, default_values_json())));
}

} // namespace
