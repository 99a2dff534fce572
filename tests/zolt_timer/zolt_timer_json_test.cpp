/* The timer's JSON forms and validation rules. */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "zolt_timer_json.h"

namespace {

// 36 characters in the 8-4-4-4-12 form, with dashes at offsets 8, 13, 18 and 23; the validation
// cases below break this form one way at a time.
constexpr const char* kCardId = "00000000-0000-0000-0000-000000000000";

ZoltTimerIntervalConfig interval_config(uint32_t work, uint32_t rest, uint32_t cycles, bool autostart = false) {
    return {work, rest, cycles, autostart};
}

// The phase's total is independent of the configured 1200000 ms of work and 300000 ms of rest, so
// a case can set the phase and the configuration apart. `cycles` sets how many phases the run has
// and so which `index` is valid.
ZoltTimerSnapshot interval_snapshot(uint32_t index, uint32_t total, uint32_t left, uint32_t cycles = 3) {
    ZoltTimerSnapshot snapshot{};
    snapshot.type = ZoltTimerSnapshotTypeInterval;
    std::strcpy(snapshot.interval.common.card_id, kCardId);
    snapshot.interval.state = {index, total, left};
    snapshot.interval.config = interval_config(1200000, 300000, cycles);
    std::strcpy(snapshot.app_config.theme_name, "zolt");
    snapshot.app_config.is_smart_home_enabled = true;
    // Needs more than 32 bits, so a timestamp narrowed on its way through the JSON would show in
    // the compared text.
    snapshot.timestamp_ms = 1765000000123;
    return snapshot;
}

// Fills only the settings that belong to `mode`; for the infinite mode there are none. The
// negative sort order checks that the sign survives. The two flags are set the other way round
// from interval_snapshot(), so a mix-up of their keys would show in one of the text tests.
ZoltTimerProfile profile_of(ZoltTimerMode mode) {
    ZoltTimerProfile profile{};
    profile.metadata.sort_order = -1;
    std::strcpy(profile.metadata.title, "ZOLT");
    std::strcpy(profile.metadata.card_id, kCardId);
    profile.timer_config.mode = mode;
    if(mode == ZoltTimerModeSimple) profile.timer_config.simple.total_time_ms = 1500000;
    if(mode == ZoltTimerModeInterval) profile.timer_config.interval = interval_config(1200000, 300000, 3, true);
    std::strcpy(profile.app_config.theme_name, "keep_out");
    profile.app_config.is_show_work_only_enabled = true;
    profile.timestamp_ms = 1765000000999;
    return profile;
}

// Takes ownership of a text allocated by cJSON and frees it after copying. A null result becomes
// "<null>", so a failed serialization shows up as a text mismatch instead of building a
// std::string from a null pointer.
std::string take(char* text) {
    std::string out = text ? text : "<null>";
    cJSON_free(text);
    return out;
}

// Passes the length explicitly, as the reader takes a byte range and not a terminated string.
bool read_snapshot(const std::string& text, ZoltTimerSnapshot* out) {
    return zolt_timer_snapshot_deserialize(out, text.data(), text.size());
}

bool read_profile(const std::string& text, ZoltTimerProfile* out) {
    return zolt_timer_profile_deserialize(out, text.data(), text.size());
}

TEST(ZoltTimerValidation, Table) {
    struct Case {
        const char* name;
        ZoltTimerSnapshot snapshot;
        bool valid;
    };
    auto simple = [](uint32_t left) {
        ZoltTimerSnapshot s{};
        s.type = ZoltTimerSnapshotTypeSimple;
        std::strcpy(s.simple.common.card_id, kCardId);
        s.simple.time_left_ms = left;
        return s;
    };
    auto with_config = [](ZoltTimerSnapshot s, ZoltTimerIntervalConfig c) {
        s.interval.config = c;
        return s;
    };
    // Clears the whole field first, so no tail of the old id remains behind a shorter one. At most
    // size - 1 bytes are copied, which leaves the final zero in place.
    auto with_card = [](ZoltTimerSnapshot s, const char* id) {
        std::memset(s.common.card_id, 0, sizeof(s.common.card_id));
        std::memcpy(s.common.card_id, id, std::min(std::strlen(id), sizeof(s.common.card_id) - 1));
        return s;
    };
    ZoltTimerSnapshot not_started{};
    // Only the type is wrong here; the rest is the valid simple snapshot, so the type alone must
    // cause the refusal.
    ZoltTimerSnapshot bad_type = simple(0);
    bad_type.type = ZoltTimerSnapshotTypeMax;
    // Most cases sit on either side of a limit. A run of n cycles has 2n - 1 phases, as no rest
    // follows the last work: 35 cycles give indexes 0 to 68, and 3 cycles give 0 to 4. The case
    // above 8 h (28800000 ms) keeps time left equal to the total, so the rule that left may not
    // exceed total is not what refuses it. The configuration cases use a phase of 1 ms out of 1
    // ms, which is valid by itself, so the configuration decides. A snapshot that has not started
    // passes even with the card id "x".
    const Case cases[] = {
        {"not started, whatever else", with_card(not_started, "x"), true},
        {"simple 24 h left", simple(86400000), true},
        {"simple above 24 h", simple(86400001), false},
        {"interval index 68 with 35 cycles", interval_snapshot(68, 300000, 1, 35), true},
        {"interval index 69 with 35 cycles", interval_snapshot(69, 300000, 1, 35), false},
        {"interval index beyond its 3 cycles", interval_snapshot(5, 300000, 1, 3), false},
        {"interval last phase of 3 cycles", interval_snapshot(4, 300000, 1, 3), true},
        {"time left equal to total", interval_snapshot(1, 300000, 300000), true},
        {"time left above total", interval_snapshot(1, 300000, 300001), false},
        {"time left above 8 h", interval_snapshot(0, 28800001, 28800001), false},
        {"work 299,999 ms", with_config(interval_snapshot(0, 1, 1), interval_config(299999, 300000, 3)), false},
        {"rest 8 h", with_config(interval_snapshot(0, 1, 1), interval_config(300000, 28800000, 3)), true},
        {"rest above 8 h", with_config(interval_snapshot(0, 1, 1), interval_config(300000, 28800001, 3)), false},
        {"one cycle", with_config(interval_snapshot(0, 1, 1), interval_config(300000, 300000, 1)), false},
        {"36 cycles", with_config(interval_snapshot(0, 1, 1), interval_config(300000, 300000, 36)), false},
        {"card id upper case", with_card(simple(0), "ABCDEF01-2345-6789-ABCD-EF0123456789"), true},
        {"card id of 35 characters", with_card(simple(0), "00000000-0000-0000-0000-00000000000"), false},
        {"card id with a dash moved", with_card(simple(0), "0000000-00000-0000-0000-000000000000"), false},
        {"card id with a non-hex digit", with_card(simple(0), "0000000g-0000-0000-0000-000000000000"), false},
        {"unknown type", bad_type, false},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zolt_timer_snapshot_is_valid(&c.snapshot), c.valid);
    }

    // A simple profile may last from 0 to 86400000 ms (24 h), both ends included.
    ZoltTimerProfile profile = profile_of(ZoltTimerModeSimple);
    profile.timer_config.simple.total_time_ms = 86400000;
    EXPECT_TRUE(zolt_timer_profile_is_valid(&profile));
    profile.timer_config.simple.total_time_ms = 86400001;
    EXPECT_FALSE(zolt_timer_profile_is_valid(&profile));
    profile.timer_config.simple.total_time_ms = 0;
    EXPECT_TRUE(zolt_timer_profile_is_valid(&profile));
    profile.timer_config.mode = ZoltTimerModeMax;
    EXPECT_FALSE(zolt_timer_profile_is_valid(&profile));
    // Built anew, because the profile above was left with an invalid mode that would hide the
    // result of the work time check.
    profile = profile_of(ZoltTimerModeInterval);
    profile.timer_config.interval.work_time_ms = 299999;
    EXPECT_FALSE(zolt_timer_profile_is_valid(&profile));
    profile = profile_of(ZoltTimerModeInfinite);
    // Overwrites the last of the 36 characters, leaving an id of 35. The infinite mode has no
    // settings that could fail, so the id is what gets refused.
    profile.metadata.card_id[35] = '\0';
    EXPECT_FALSE(zolt_timer_profile_is_valid(&profile));
}

// Compares exact text, so key order and spacing are part of what is fixed here. Reading back is
// checked by serializing again and comparing texts, not by comparing structures, whose padding and
// unused members need not match.
TEST(ZoltTimerJson, SnapshotTextsAreCompactInKeyOrderAndReadBack) {
    ZoltTimerSnapshot interval = interval_snapshot(1, 300000, 120000);
    ZoltTimerSnapshot simple{};
    simple.type = ZoltTimerSnapshotTypeSimple;
    std::strcpy(simple.common.card_id, kCardId);
    simple.common.is_paused = true;
    simple.simple.time_left_ms = 60000;
    simple.timestamp_ms = 5;
    // This form carries neither a card id nor a pause flag, but still has the app settings inside
    // "snapshot" and the timestamp beside it.
    ZoltTimerSnapshot not_started{};
    not_started.timestamp_ms = 7;
    std::strcpy(not_started.app_config.theme_name, "t");
    const struct {
        const char* name;
        ZoltTimerSnapshot snapshot;
        const char* text;
    } cases[] = {
        {"interval", interval,
            R"({"snapshot":{"type":"INTERVAL","card_id":"00000000-0000-0000-0000-000000000000","is_paused":false,)"
            R"("current_interval":1,"current_interval_time_total_ms":300000,"current_interval_time_left_ms":120000,)"
            R"("interval_settings":{"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
            R"("interval_work_cycles_count":3,"is_autostart_enabled":false},)"
            R"("zolt_bar_settings":{"theme":"zolt","show_work_phase_only":false,"trigger_smart_home":true}},)"
            R"("snapshot_timestamp_ms":1765000000123})"},
        {"simple", simple,
            R"({"snapshot":{"type":"SIMPLE","card_id":"00000000-0000-0000-0000-000000000000","is_paused":true,)"
            R"("time_left_ms":60000,"zolt_bar_settings":{"theme":"","show_work_phase_only":false,)"
            R"("trigger_smart_home":false}},"snapshot_timestamp_ms":5})"},
        {"not started", not_started,
            R"({"snapshot":{"type":"NOT_STARTED","zolt_bar_settings":{"theme":"t","show_work_phase_only":false,)"
            R"("trigger_smart_home":false}},"snapshot_timestamp_ms":7})"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = take(zolt_timer_snapshot_serialize(&c.snapshot));
        EXPECT_EQ(text, c.text);
        ZoltTimerSnapshot back{};
        // Has to stop the test on failure: the next line would otherwise serialize a structure
        // that was not properly read.
        ASSERT_TRUE(read_snapshot(text, &back));
        EXPECT_EQ(take(zolt_timer_snapshot_serialize(&back)), text);
    }
}

TEST(ZoltTimerJson, ProfileTextsAreCompactInKeyOrderAndReadBack) {
    // Each text lists only the members of its own mode; the parts around "timer_settings" are the
    // same for the three and are joined on in the loop.
    const struct {
        ZoltTimerMode mode;
        const char* timer_settings;
    } cases[] = {
        {ZoltTimerModeInfinite, R"({"type":"INFINITE"})"},
        {ZoltTimerModeSimple, R"({"type":"SIMPLE","total_time_ms":1500000})"},
        {ZoltTimerModeInterval, R"({"type":"INTERVAL","interval_work_ms":1200000,"interval_rest_ms":300000,)"
                                R"("interval_work_cycles_count":3,"is_autostart_enabled":true})"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.timer_settings);
        const ZoltTimerProfile profile = profile_of(c.mode);
        const std::string text = take(zolt_timer_profile_serialize(&profile));
        EXPECT_EQ(text, std::string(R"({"sort_order":-1,"title":"ZOLT","id":"00000000-0000-0000-0000-000000000000",)") +
                            R"("timer_settings":)" + c.timer_settings +
                            R"(,"zolt_bar_settings":{"theme":"keep_out","show_work_phase_only":true,)"
                            R"("trigger_smart_home":false},"profile_timestamp_ms":1765000000999})");
        ZoltTimerProfile back{};
        ASSERT_TRUE(read_profile(text, &back));
        EXPECT_EQ(take(zolt_timer_profile_serialize(&back)), text);
    }
}

/* A profile text with one member replaced (or removed when `value` is null). */
std::string profile_with(const char* key, const char* value) {
    // Each member here is readable, so in the table below the one replaced member decides the
    // result.
    cJSON* root = cJSON_Parse(R"({"sort_order":2,"title":"T","id":"00000000-0000-0000-0000-000000000001",)"
                              R"("timer_settings":{"type":"SIMPLE","total_time_ms":600000},)"
                              R"("zolt_bar_settings":{"theme":"zolt","show_work_phase_only":true,"trigger_smart_home":true},)"
                              R"("profile_timestamp_ms":100})");
    // The old member must go first: cJSON_AddItemToObject does not replace, and a lookup by name
    // would find the earlier duplicate. The new member lands at the end of the object, so the
    // reader must go by name, not position.
    cJSON_DeleteItemFromObjectCaseSensitive(root, key);
    // `value` is JSON text, so a string needs its own quotes, as in "\"5\"". Text that cJSON
    // cannot parse gives a null item, which is not added, and the member would then count as
    // removed.
    if(value) cJSON_AddItemToObject(root, key, cJSON_Parse(value));
    std::string text = take(cJSON_PrintUnformatted(root));
    cJSON_Delete(root);
    return text;
}

// Reading and validating are separate steps: reading checks presence, type and whether a number
// fits its field, not the timer's limits. A total of 4294967295 ms therefore reads, although
// validation allows no more than 86400000.
TEST(ZoltTimerJson, ProfileReading) {
    // The number cases probe the range of each target field: 4294967296 is one too many for
    // uint32, 2147483648 one too many for int32, and 1e20 is beyond int64 as well. A negative
    // timestamp is accepted because that field is signed, while a total of -1 is refused.
    const struct {
        const char* name;
        const char* key;
        const char* value;
        bool reads;
    } cases[] = {
        {"app configuration null", "zolt_bar_settings", "null", true},
        {"app configuration missing", "zolt_bar_settings", nullptr, true},
        {"app configuration a number", "zolt_bar_settings", "3", false},
        {"app configuration without a flag", "zolt_bar_settings", R"({"theme":"a","show_work_phase_only":true})", false},
        {"mode in lower case", "timer_settings", R"({"type":"simple","total_time_ms":1})", false},
        {"interval without its flag", "timer_settings",
            R"({"type":"INTERVAL","interval_work_ms":300000,"interval_rest_ms":300000,"interval_work_cycles_count":2})", false},
        {"interval count as text", "timer_settings",
            R"({"type":"INTERVAL","interval_work_ms":300000,"interval_rest_ms":300000,"interval_work_cycles_count":"2",)"
            R"("is_autostart_enabled":true})", false},
        {"total of -1", "timer_settings", R"({"type":"SIMPLE","total_time_ms":-1})", false},
        {"total of 1e20", "timer_settings", R"({"type":"SIMPLE","total_time_ms":1e20})", false},
        {"total of 2^32", "timer_settings", R"({"type":"SIMPLE","total_time_ms":4294967296})", false},
        {"total of 2^32 - 1", "timer_settings", R"({"type":"SIMPLE","total_time_ms":4294967295})", true},
        {"timestamp of 1e20", "profile_timestamp_ms", "1e20", false},
        {"negative timestamp", "profile_timestamp_ms", "-5", true},
        {"timestamp as text", "profile_timestamp_ms", "\"5\"", false},
        {"sort order beyond int32", "sort_order", "2147483648", false},
        {"sort order fraction", "sort_order", "-3.7", true},
        {"title a number", "title", "1", false},
        {"id missing", "id", nullptr, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoltTimerProfile profile{};
        std::strcpy(profile.app_config.theme_name, "stale");
        EXPECT_EQ(read_profile(profile_with(c.key, c.value), &profile), c.reads);
    }

    // Starts from leftover values to show that a null app configuration resets them instead of
    // leaving them as they were.
    ZoltTimerProfile profile{};
    std::strcpy(profile.app_config.theme_name, "stale");
    profile.app_config.is_smart_home_enabled = true;
    ASSERT_TRUE(read_profile(profile_with("zolt_bar_settings", "null"), &profile));
    EXPECT_STREQ(profile.app_config.theme_name, "");
    EXPECT_FALSE(profile.app_config.is_smart_home_enabled);
    EXPECT_FALSE(profile.app_config.is_show_work_only_enabled);

    ASSERT_TRUE(read_profile(profile_with("sort_order", "-3.7"), &profile));
    // The fraction is cut off toward zero; rounding down or to the nearest would give -4.
    EXPECT_EQ(profile.metadata.sort_order, -3);
    ASSERT_TRUE(read_profile(profile_with("profile_timestamp_ms", "-5"), &profile));
    EXPECT_EQ(profile.timestamp_ms, -5);

    /* An id of 40 characters is cut to its first 36, which form a UUID. */
    ASSERT_TRUE(read_profile(profile_with("id", "\"00000000-0000-0000-0000-000000000001abcd\""), &profile));
    EXPECT_STREQ(profile.metadata.card_id, "00000000-0000-0000-0000-000000000001");
    EXPECT_TRUE(zolt_timer_profile_is_valid(&profile));

    // A title that is too long is shortened, not refused: of 200 characters the first 128 are
    // kept.
    const std::string long_title(200, 't');
    ASSERT_TRUE(read_profile(profile_with("title", ("\"" + long_title + "\"").c_str()), &profile));
    EXPECT_EQ(std::string(profile.metadata.title), long_title.substr(0, 128));
}

/* A snapshot text with one member of "snapshot" replaced (removed when `value` is null). */
std::string snapshot_with(const char* key, const char* value, const char* top_timestamp = "42") {
    // A complete interval snapshot in its second phase, with 120000 of 300000 ms left, so one
    // changed member decides the outcome.
    const ZoltTimerSnapshot base = interval_snapshot(1, 300000, 120000);
    cJSON* root = cJSON_CreateObject();
    zolt_timer_snapshot_serialize_raw(&base, root);
    cJSON* inner = cJSON_GetObjectItemCaseSensitive(root, "snapshot");
    // A null key leaves the inner object whole, for cases that change only the timestamp or
    // nothing.
    if(key) {
        cJSON_DeleteItemFromObjectCaseSensitive(inner, key);
        if(value) cJSON_AddItemToObject(inner, key, cJSON_Parse(value));
    }
    // The timestamp lies beside "snapshot", not inside it, so it has its own parameter. The one
    // from the base is dropped each time: by default 42 takes its place, and null leaves the
    // member out.
    cJSON_DeleteItemFromObjectCaseSensitive(root, "snapshot_timestamp_ms");
    if(top_timestamp) cJSON_AddItemToObject(root, "snapshot_timestamp_ms", cJSON_Parse(top_timestamp));
    std::string text = take(cJSON_PrintUnformatted(root));
    cJSON_Delete(root);
    return text;
}

// Snapshots are read by other rules than profiles. An app configuration of the wrong type is
// accepted here but refused in a profile, and a card id of 37 characters is refused here while a
// profile cuts it to 36.
TEST(ZoltTimerJson, SnapshotReading) {
    // The text is held as a std::string because snapshot_with() returns a temporary, to which a
    // plain pointer would be left dangling.
    const struct {
        const char* name;
        std::string text;
        bool reads;
    } cases[] = {
        {"whole", snapshot_with(nullptr, nullptr), true},
        {"app configuration missing", snapshot_with("zolt_bar_settings", nullptr), true},
        {"app configuration a number", snapshot_with("zolt_bar_settings", "1"), true},
        {"card id of 37 characters", snapshot_with("card_id", "\"00000000-0000-0000-0000-0000000000001\""), false},
        {"card id of 35 characters", snapshot_with("card_id", "\"00000000-0000-0000-0000-00000000000\""), false},
        {"pause flag missing", snapshot_with("is_paused", nullptr), false},
        {"unknown type", snapshot_with("type", "\"PAUSED\""), false},
        {"type missing", snapshot_with("type", nullptr), false},
        {"phase index missing", snapshot_with("current_interval", nullptr), false},
        {"phase index -1", snapshot_with("current_interval", "-1"), false},
        {"time left 1e20", snapshot_with("current_interval_time_left_ms", "1e20"), false},
        {"interval settings missing", snapshot_with("interval_settings", nullptr), false},
        {"interval settings of another type keep their numbers", snapshot_with("interval_settings",
            R"({"type":"SIMPLE","interval_work_ms":300000,"interval_rest_ms":300000,"interval_work_cycles_count":2,)"
            R"("is_autostart_enabled":true})"), true},
        {"timestamp missing", snapshot_with(nullptr, nullptr, nullptr), false},
        {"timestamp beyond int64", snapshot_with(nullptr, nullptr, "1e19"), false},
        {"not an object", "[1]", false},
        {"not JSON", "{\"snapshot\":", false},
        {"nested too deep", R"({"snapshot":{"type":"NOT_STARTED","x":[[[[[[]]]]]]},"snapshot_timestamp_ms":1})", false},
    };
    // A fresh structure for each case keeps values read by one case out of the next.
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ZoltTimerSnapshot snapshot{};
        EXPECT_EQ(read_snapshot(c.text, &snapshot), c.reads);
    }

    // The structure starts zeroed and the text has no app settings, so the theme "zolt" and the
    // smart home flag come from the reader's own defaults. A profile without app settings differs:
    // there the name and the flags are cleared.
    ZoltTimerSnapshot snapshot{};
    ASSERT_TRUE(read_snapshot(snapshot_with("zolt_bar_settings", nullptr), &snapshot));
    EXPECT_STREQ(snapshot.app_config.theme_name, "zolt");
    EXPECT_TRUE(snapshot.app_config.is_smart_home_enabled);
    EXPECT_FALSE(snapshot.app_config.is_show_work_only_enabled);
    EXPECT_EQ(snapshot.timestamp_ms, 42);

    /* The text need not end with a terminator: only `length` bytes are read. */
    const std::string text = snapshot_with(nullptr, nullptr) + "garbage";
    // 7 is the length of "garbage", so the given length ends right after the closing brace.
    EXPECT_TRUE(zolt_timer_snapshot_deserialize(&snapshot, text.data(), text.size() - 7));
}

} // namespace
