/* The timer's files on the card: the slot files with their built-in defaults, and the saved
 * state. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "storage_fixture.h"
#include "zolt_timer_json.h"
#include "zolt_timer_settings.h"

namespace {

// File names are appended directly, so the trailing slash is needed.
const std::string kFolder = "/ext/apps_data/zolt_timer/";

// Builds a slot file whose title, sort order, demo flag and smart home flag differ from the
// built-in zolt slot, so a kept file can be told from a replaced one. The timer_config text goes
// in as it is: the caller supplies the quotes and escapes of a JSON string. The other arguments
// are put between quotes here and must need no escaping.
std::string slot_file(const std::string& theme, const std::string& timer_config, const std::string& id,
    const std::string& title = "Mine") {
    return R"({"version":1,"values":{"profile":{"app_config":{"theme_name":")" + theme +
           R"(","is_smart_home_enabled":false,"is_show_work_only_enabled":true},"timer_config":)" + timer_config +
           R"(,"metadata":{"sort_order":4,"title":")" + title + R"(","id":")" + id +
           R"("},"timestamp_ms":"1765000000000"},"is_demo_mode_enabled":true}})";
}

class ZoltTimerSettingsTest : public storage_test::StorageTest {
protected:
    // Drops the result of the load on purpose of the callers: they check the settings themselves,
    // fallbacks included. The struct starts zeroed, so what they see was filled in by the load.
    ZoltTimerSettings load(ZoltTimerProfileId id) {
        ZoltTimerSettings settings{};
        run_as("zolt_timer", [&] { zolt_timer_settings_load(id, &settings); });
        return settings;
    }
};

TEST_F(ZoltTimerSettingsTest, SlotFilesKeepAUsableSlotAndReplaceOthersWhole) {
    const std::string card = "00000000-0000-0000-0000-0000000000ab";
    // The outer quotes and the backslashes belong to the value: the timer settings are JSON text
    // inside a JSON string, not a nested object.
    const std::string simple = R"("{\"type\":\"SIMPLE\",\"total_time_ms\":600000}")";
    // Each slot_file case that is not kept has a single unusable part, so one bad field is enough
    // to lose the whole slot, the good title and demo flag with it.
    const struct {
        const char* name;
        ZoltTimerProfileId id;
        std::string file; /* empty: no file */
        bool kept;
    } cases[] = {
        {"usable", ZoltTimerProfileIdZolt, slot_file("mine", simple, card), true},
        {"usable custom slot", ZoltTimerProfileIdCustom, slot_file("mine", simple, card), true},
        {"empty theme", ZoltTimerProfileIdZolt, slot_file("", simple, card), false},
        {"empty card id", ZoltTimerProfileIdCustom, slot_file("mine", simple, ""), false},
        {"no mode", ZoltTimerProfileIdZolt, slot_file("mine", "\"{}\"", card), false},
        {"timer text no object", ZoltTimerProfileIdZolt, slot_file("mine", "\"[1]\"", card), false},
        {"timer of -1 ms", ZoltTimerProfileIdZolt, slot_file("mine", R"("{\"type\":\"SIMPLE\",\"total_time_ms\":-1}")", card), false},
        {"no file", ZoltTimerProfileIdCustom, "", false},
        {"not JSON", ZoltTimerProfileIdZolt, "{", false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = kFolder + (c.id == ZoltTimerProfileIdZolt ? "settings_zolt.json" : "settings_custom.json");
        if(!c.file.empty()) put_host_file(path, c.file);
        const ZoltTimerSettings got = load(c.id);
        ZoltTimerSettings defaults;
        zolt_timer_settings_defaults(c.id, &defaults);
        if(c.kept) {
            EXPECT_STREQ(got.profile.app_config.theme_name, "mine");
            EXPECT_FALSE(got.profile.app_config.is_smart_home_enabled);
            EXPECT_EQ(got.profile.timer_config.mode, ZoltTimerModeSimple);
            EXPECT_EQ(got.profile.timer_config.simple.total_time_ms, 600000u);
            EXPECT_STREQ(got.profile.metadata.title, "Mine");
            EXPECT_EQ(got.profile.metadata.sort_order, 4);
            EXPECT_EQ(got.profile.timestamp_ms, 1765000000000);
            EXPECT_TRUE(got.is_demo_mode_enabled);
        } else {
            /* Whole: title, card id and demo flag too, and the file says so at once. */
            EXPECT_EQ(std::memcmp(&got.profile.metadata, &defaults.profile.metadata, sizeof(ZoltTimerMetadata)), 0);
            EXPECT_STREQ(got.profile.app_config.theme_name, defaults.profile.app_config.theme_name);
            EXPECT_EQ(got.profile.timer_config.mode, defaults.profile.timer_config.mode);
            EXPECT_FALSE(got.is_demo_mode_enabled);
            // The test calls no save: the load itself must have written the defaults over the
            // unusable content.
            const std::string written = host_file(path);
            EXPECT_NE(written.find(defaults.profile.metadata.title), std::string::npos) << written;
            EXPECT_NE(written.find(defaults.profile.metadata.card_id), std::string::npos) << written;
        }
    }
}

// No file is put in place, so both loads give the built-in values: 20 minutes of work, 5 of rest
// and 3 cycles for one slot, an infinite run for the other. Both card ids are filled, since a slot
// with an empty one would not be kept.
TEST_F(ZoltTimerSettingsTest, BuiltInDefaultsOfBothSlots) {
    const ZoltTimerSettings zolt = load(ZoltTimerProfileIdZolt);
    EXPECT_STREQ(zolt.profile.app_config.theme_name, "zolt");
    EXPECT_TRUE(zolt.profile.app_config.is_smart_home_enabled);
    EXPECT_FALSE(zolt.profile.app_config.is_show_work_only_enabled);
    ASSERT_EQ(zolt.profile.timer_config.mode, ZoltTimerModeInterval);
    EXPECT_EQ(zolt.profile.timer_config.interval.work_time_ms, 1200000u);
    EXPECT_EQ(zolt.profile.timer_config.interval.rest_time_ms, 300000u);
    EXPECT_EQ(zolt.profile.timer_config.interval.cycles_count, 3u);
    EXPECT_FALSE(zolt.profile.timer_config.interval.is_autostart_enabled);
    EXPECT_STREQ(zolt.profile.metadata.title, "ZOLT");
    EXPECT_EQ(zolt.profile.metadata.sort_order, -1);
    EXPECT_STREQ(zolt.profile.metadata.card_id, "00000000-0000-0000-0000-000000000000");

    const ZoltTimerSettings custom = load(ZoltTimerProfileIdCustom);
    EXPECT_STREQ(custom.profile.app_config.theme_name, "keep_out");
    EXPECT_TRUE(custom.profile.app_config.is_show_work_only_enabled);
    EXPECT_EQ(custom.profile.timer_config.mode, ZoltTimerModeInfinite);
    EXPECT_STREQ(custom.profile.metadata.title, "ZEN");
    EXPECT_STREQ(custom.profile.metadata.card_id, "00000000-0000-0000-0000-000000000001");
    // With a stamp of 0, a profile with any present-day stamp is newer than the untouched slot.
    EXPECT_EQ(custom.profile.timestamp_ms, 0);
}

TEST_F(ZoltTimerSettingsTest, SlotAndStateRoundTripThroughTheirFiles) {
    ZoltTimerSettings settings;
    zolt_timer_settings_defaults(ZoltTimerProfileIdZolt, &settings);
    settings.profile.timestamp_ms = -7; /* a peer's stamp is not checked, and must read back as itself */
    settings.is_demo_mode_enabled = true;
    ZoltTimerSavedState state;
    // Fills the whole state first, so that the fields not set below, such as the card id, hold
    // valid values when it is saved.
    zolt_timer_saved_state_defaults(&state);
    state.snapshot.type = ZoltTimerSnapshotTypeSimple;
    state.snapshot.simple.time_left_ms = 60000;
    state.snapshot.timestamp_ms = 1765000000123;
    // Saving and loading run separately and into different structs, so the values can only meet
    // through the files. A failed ASSERT in here leaves just the lambda; the checks after it still
    // run.
    run_as("zolt_timer", [&] {
        ASSERT_TRUE(zolt_timer_settings_save(ZoltTimerProfileIdZolt, &settings));
        ASSERT_TRUE(zolt_timer_saved_state_save(&state));
    });
    ZoltTimerSettings back{};
    ZoltTimerSavedState state_back{};
    run_as("zolt_timer", [&] {
        ASSERT_TRUE(zolt_timer_settings_load(ZoltTimerProfileIdZolt, &back));
        ASSERT_TRUE(zolt_timer_saved_state_load(&state_back));
    });
    EXPECT_EQ(back.profile.timestamp_ms, -7);
    EXPECT_TRUE(back.is_demo_mode_enabled);
    EXPECT_EQ(back.profile.timer_config.interval.cycles_count, 3u);
    EXPECT_EQ(state_back.snapshot.type, ZoltTimerSnapshotTypeSimple);
    EXPECT_EQ(state_back.snapshot.simple.time_left_ms, 60000u);
    EXPECT_EQ(state_back.snapshot.timestamp_ms, 1765000000123);
    /* The timer settings are compact text in a JSON string; the snapshot is an object. */
    const std::string slot = host_file(kFolder + "settings_zolt.json");
    // The backslashes are searched for literally: they show that the timer settings were escaped
    // into a string.
    EXPECT_NE(slot.find(R"("{\"type\":\"INTERVAL\",\"interval_work_ms\":1200000,)"), std::string::npos) << slot;
    const std::string saved = host_file(kFolder + "state.json");
    EXPECT_NE(saved.find(R"("snapshot")"), std::string::npos) << saved;
    // The tab after the colon is how cJSON prints formatted text, and the bare quotes show that
    // the snapshot is not wrapped in a string.
    EXPECT_NE(saved.find("\"type\":\t\"SIMPLE\""), std::string::npos) << saved;
}

TEST_F(ZoltTimerSettingsTest, InvalidSavedStateFallsBackToNotStarted) {
    // The time left is one millisecond over 24 hours (86400000 ms); the other fields shown are in
    // order, so this value alone makes the state invalid.
    put_host_file(kFolder + "state.json",
        R"({"version":1,"values":{"snapshot":{"snapshot":{"type":"SIMPLE","card_id":"00000000-0000-0000-0000-000000000000",)"
        R"("is_paused":false,"time_left_ms":86400001},"snapshot_timestamp_ms":5}}})");
    ZoltTimerSavedState state{};
    // Preset to another type, so NotStarted afterwards proves that the load overwrote the struct
    // and did not just leave it alone.
    state.snapshot.type = ZoltTimerSnapshotTypeSimple;
    run_as("zolt_timer", [&] { zolt_timer_saved_state_load(&state); });
    EXPECT_EQ(state.snapshot.type, ZoltTimerSnapshotTypeNotStarted);
    // The file's stamp of 5 is dropped as well: the fallback replaces the whole snapshot, not only
    // the bad time.
    EXPECT_EQ(state.snapshot.timestamp_ms, 0);
    EXPECT_STREQ(state.snapshot.common.card_id, "00000000-0000-0000-0000-000000000000");
}

} // namespace
