/* What the stream makes of the services' states, checked on the encoded bytes. */
#include <cstring>

#include "mivo_test.h"
#include "proto_reader.h"
#include "state_publisher_sources.h"
#include "utz/tzutil.h"

using proto_reader::Field;
using proto_reader::first;
using proto_reader::parse;

namespace {

/* The member of an update, encoded as a client receives it. */
std::vector<Field> member_of(StateUpdate* update, uint32_t kind) {
    // Takes over the caller's reference to the update: it's released below, so a test can pass the
    // result of a state_update_from_ call straight in and mustn't touch it afterwards. The message
    // holds one update in its field 2, and inside that the field numbered `kind` holds the member
    // whose fields are returned.
    SharedByteArray* out = shared_byte_array_alloc();
    StateUpdate* list[] = {update};
    EXPECT_TRUE(state_message_encode(out, 1, list, 1, nullptr));
    // The string makes its own copy of the bytes, so the buffer and the update can both be
    // released before anything is parsed.
    const std::string bytes(reinterpret_cast<const char*>(shared_byte_array_data(out)), shared_byte_array_size(out));
    shared_byte_array_unref(out);
    state_update_unref(update);
    const auto state_update = parse(first(parse(bytes), 2).bytes);
    // Only an EXPECT is possible here, since an ASSERT returns without a value and this function
    // has to return one. A wrong kind is therefore recorded as a failure and the caller goes on
    // with what was parsed.
    EXPECT_EQ(first(state_update, kind).number, kind);
    return parse(first(state_update, kind).bytes);
}

// Tests that build updates run their bodies inside mivo_test::run on this fixture. The status
// mapping further down is a plain function from value to value and is tested without it.
class SourcesTest : public mivo_test::KernelTest {};

} // namespace

// One table drives every case: a key and an input type go in, and out comes either no update or an
// event member with one field to compare. Up and Down count on press alone, so the Short that
// follows a press doesn't turn the encoder twice.
TEST_F(SourcesTest, InputsBecomeEncoderButtonAndSwitchEventsAndTheRestIsIgnored) {
    struct Case {
        InputKey key;
        InputType type;
        uint32_t event; /* member of InputEvent; 0: no update */
        uint32_t field; /* the field checked in it */
        // Signed, because a turn down is -1; button and switch values are compared through the
        // same field.
        int64_t value;
    };
    const Case cases[] = {
        {InputKeyUp, InputTypePress, 3, 1, 1},
        {InputKeyDown, InputTypePress, 3, 1, -1},
        {InputKeyUp, InputTypeShort, 0, 0, 0},
        {InputKeyOk, InputTypePress, 1, 1, ZLB_Input_Button_OK},
        {InputKeyBack, InputTypeRelease, 1, 2, ZLB_Input_ButtonAction_RELEASE},
        {InputKeyStart, InputTypePress, 1, 1, ZLB_Input_Button_START},
        {InputKeyOk, InputTypeLong, 0, 0, 0},
        {InputKeySettings, InputTypePress, 2, 1, ZLB_Input_SwitchPosition_SETTINGS},
        {InputKeyCustom, InputTypePress, 2, 1, ZLB_Input_SwitchPosition_CUSTOM},
        {InputKeyApps, InputTypeRelease, 0, 0, 0},
        /* Never produced by the device, but the command line can: ignored, no crash. */
        {InputKeyRight, InputTypePress, 0, 0, 0},
        {InputKeyLeft, InputTypeRelease, 0, 0, 0},
    };
    ASSERT_TRUE(mivo_test::run([&] {
        for(const Case& c : cases) {
            const InputEvent event = {c.key, c.type, 0, 1};
            StateUpdate* update = state_update_from_input(&event);
            // An ignored input must give no update at all, not an empty one. The EXPECT lets the
            // loop go on, so an update made by mistake is still released before the next case.
            if(c.event == 0) {
                EXPECT_EQ(update, nullptr) << input_get_key_name(c.key);
                state_update_unref(update);
                continue;
            }
            // Stops the body before a null update could reach the encoder in member_of.
            ASSERT_NE(update, nullptr) << input_get_key_name(c.key);
            const auto input = member_of(update, 11);
            const auto event_fields = parse(first(input, c.event).bytes);
            ASSERT_EQ(first(input, c.event).number, c.event) << input_get_key_name(c.key);
            const uint64_t raw = first(event_fields, c.field).value;
            // The encoder step is a zigzag number on the wire, where 1 travels as 2 and -1 as 1.
            // The button and switch fields are plain enum values, so decoding them the same way
            // would change them.
            const int64_t value = c.event == 3 ? proto_reader::zigzag(raw) : static_cast<int64_t>(raw);
            EXPECT_EQ(value, c.value) << input_get_key_name(c.key);
        }
    }));
}

// Every field gets a value that differs from its zero default, so one that was dropped or sent in
// another's place shows up in the comparison.
TEST_F(SourcesTest, WifiCarriesTheLongestSsidTheServiceHoldsAndItsAddresses) {
    ASSERT_TRUE(mivo_test::run([] {
        WifiInfo info = {};
        /* Every byte of the service's SSID array, without a terminating zero. */
        memset(info.ssid, 'S', sizeof(info.ssid));
        // Chosen for the text form: 0x02, 0 and 1 need a leading zero to fill two digits, 0xAB and
        // 0xFF show that letters are upper case, and the zero byte in the middle must not end the
        // address early.
        const uint8_t bssid[6] = {0x02, 0xAB, 0, 1, 2, 0xFF};
        memcpy(info.bssid, bssid, 6);
        info.rssi = -61;
        info.channel = 11;
        info.security_mode = WifiSecurityModeWpa3Transition;
        // A link that is reconnecting still fills the connected member, field 3, with its
        // network's details; only the status inside tells it from an established one.
        info.state = WifiStateReconnecting;
        info.ip_config.type = WifiIpTypeV4;
        info.ip_config.mgmt = WifiIpManagementDynamic;
        // Bytes 1 and 2 keep the zero from the initialiser, which is why the text expected below
        // is 10.0.0.7.
        info.ip_config.ip4.address.bytes[0] = 10;
        info.ip_config.ip4.address.bytes[3] = 7;
        const auto wifi = member_of(state_update_from_wifi(&info), 5);
        const auto connected = parse(first(wifi, 3).bytes);
        EXPECT_EQ(first(connected, 1).value, static_cast<uint64_t>(ZLB_State_WifiConnectionStatus_RECONNECTING));
        // With no terminator in the array, the length can only come from the array's size. Code
        // that looked for a zero would read on into the members behind it, and code that kept room
        // for one would lose the last S.
        EXPECT_EQ(first(connected, 2).bytes, std::string(sizeof(info.ssid), 'S'));
        EXPECT_EQ(first(connected, 3).bytes, "02:AB:00:01:02:FF");
        EXPECT_EQ(first(connected, 4).value, 11u);
        // A negative level travels zigzag encoded: -61 is sent as 121.
        EXPECT_EQ(proto_reader::zigzag(first(connected, 5).value), -61);
        EXPECT_EQ(first(connected, 6).value, static_cast<uint64_t>(ZLB_State_WifiSecurity_WPA2_WPA3));
        const auto ip = parse(first(wifi, 4).bytes);
        EXPECT_EQ(first(ip, 3).bytes, "10.0.0.7");
        EXPECT_EQ(first(ip, 2).value, static_cast<uint64_t>(ZLB_State_IpConfigurationMethod_DHCP));
    }));
}

TEST_F(SourcesTest, PowerBrightnessAndVolume) {
    ASSERT_TRUE(mivo_test::run([] {
        // Charging and fully charged are both set on purpose. The stream has a single status for
        // the two, and full has to win over charging.
        PowerInfo info = {};
        info.is_charging = true;
        info.is_full_charged = true;
        info.charge = 100;
        // Voltages are cut to whole units, not rounded: 4187.9 must arrive as 4187, where rounding
        // would give 4188.
        info.voltage_battery = 4187.9f;
        info.current_battery = -12;
        info.voltage_usb = 5012.4f;
        const auto power = parse(first(member_of(state_update_from_power(&info), 2), 2).bytes);
        EXPECT_EQ(first(power, 1).value, static_cast<uint64_t>(ZLB_State_BatteryStatus_CHARGED));
        EXPECT_EQ(first(power, 2).value, 100u);
        EXPECT_EQ(first(power, 3).value, 4187u);
        // The current has a sign, so it is zigzag encoded, -12 as 23, while the voltages beside it
        // are plain.
        EXPECT_EQ(proto_reader::zigzag(first(power, 4).value), -12);
        EXPECT_EQ(first(power, 5).value, 5012u);

        // The two levels differ so that a swap is noticed: the last one, 55, belongs in the nested
        // manual member, and 60 goes in field 3 beside it.
        const BrightnessControlState manual = {BrightnessControlBrightnessModeManual, 60, 55};
        const auto brightness = member_of(state_update_from_brightness(&manual), 3);
        EXPECT_EQ(first(parse(first(brightness, 2).bytes), 1).value, 55u);
        EXPECT_EQ(first(brightness, 3).value, 60u);

        // Volume goes from a fraction to a percentage and is rounded, unlike the voltages: 0.355
        // is 35.5 percent and arrives as 36, where cutting would give 35.
        EXPECT_EQ(first(member_of(state_update_from_audio_volume(0.355f), 4), 1).value, 36u);
    }));
}

// The updater's codes and the stream's are separate enums, so each code has to be mapped by hand.
// A code without a counterpart, such as 14 or 200, must become an unknown failure and never OK.
TEST(UpdaterStatus, ASecurityMismatchIsNotReportedAsSuccess) {
    struct Case {
        // A raw byte, not the updater's enum, so that a number like 200 can be passed as well.
        uint8_t updater;
        ZLB_Update_UpdateStatus stream;
    };
    const Case cases[] = {
        {0, ZLB_Update_UpdateStatus_OK},
        {10, ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_MANIFEST_INVALID},
        {11, ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_SECURITY_MISMATCH},
        {12, ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_SESSION_CONFIG_SETUP_FAILURE},
        {14, ZLB_Update_UpdateStatus_UNKNOWN_FAILURE},
        {200, ZLB_Update_UpdateStatus_UNKNOWN_FAILURE},
    };
    // The cast makes the failure message print a number; a uint8_t would be printed as a
    // character.
    for(const Case& c : cases) EXPECT_EQ(state_update_map_updater_status(c.updater), c.stream) << int(c.updater);
}

// The offset and the abbreviation follow different rules: the offset depends on the zone alone,
// the abbreviation also on the date. That is why St Johns appears twice, with -210 minutes (3 h 30
// min behind UTC) both times but NST in January and NDT in July.
TEST_F(SourcesTest, TheTimeZoneCarriesItsStandardOffsetAndTheAbbreviationInForce) {
    struct Case {
        const char* zone;
        uint8_t month;
        int64_t offset; /* minutes */
        const char* abbr;
    };
    // Katmandu has no letters for its abbreviation, so the offset itself stands in: 345 minutes is
    // 5 h 45 min, written +0545. A name that isn't in the database still gives an update, with the
    // name kept, offset 0 and an empty abbreviation.
    const Case cases[] = {
        {"St Johns", 1, -210, "NST"},
        /* Daylight time changes the abbreviation, never the standard offset. */
        {"St Johns", 7, -210, "NDT"},
        {"Katmandu", 7, 345, "+0545"},
        {"Universal", 1, 0, "UTC"},
        {"Nowhere", 1, 0, ""},
    };
    ASSERT_TRUE(mivo_test::run([&] {
        for(const Case& c : cases) {
            DateTime utc = {};
            // The middle of the month stays well clear of the days on which clocks change, so no
            // case hangs on the exact hour of a switch.
            utz_date_init(2024, c.month, 15, &utc.date);
            utc.time.hour = 12;
            const auto timezone = member_of(state_update_from_timezone(c.zone, &utc), 8);
            EXPECT_EQ(first(timezone, 1).bytes, c.zone);
            // Zigzag again, as zones west of UTC are negative: -210 is sent as 419 and 345 as 690.
            EXPECT_EQ(proto_reader::zigzag(first(timezone, 2).value), c.offset) << c.zone;
            EXPECT_EQ(first(timezone, 3).bytes, c.abbr) << c.zone << " in month " << int(c.month);
        }
    }));
}

// The expected texts come from the same zone library the stream draws on, so this proves nothing
// about their correctness. It shows that no name or abbreviation in the database is cut short on
// its way through the update and the encoder.
TEST_F(SourcesTest, EveryZoneNameAndAbbreviationArrivesWhole) {
    ASSERT_TRUE(mivo_test::run([] {
        DateTime winter = {};
        utz_date_init(2024, 1, 15, &winter.date);
        DateTime summer = {};
        utz_date_init(2024, 7, 15, &summer.date);
        // Passing null asks for the first zone, and null comes back after the last one.
        for(const char* name = utz_next_zone_name(nullptr); name != nullptr; name = utz_next_zone_name(name)) {
            // Two dates half a year apart bring out both abbreviations of a zone that keeps
            // daylight time, whichever hemisphere it lies in.
            for(const DateTime* at : {&winter, &summer}) {
                TzutilTzInfo info = {};
                ASSERT_TRUE(tzutil_get_info_by_name(name, at, &info)) << name;
                char abbr[64];
                tzutil_get_abbr(&info, abbr, sizeof(abbr));
                const auto timezone = member_of(state_update_from_timezone(name, at), 8);
                EXPECT_EQ(first(timezone, 1).bytes, name);
                EXPECT_EQ(first(timezone, 3).bytes, abbr) << name;
            }
        }
    }));
}

// Three kinds of update share this test: the progress of an update (member 6), the result of a
// check (7) and the automatic update settings (14).
TEST_F(SourcesTest, TheUpdatersProgressCheckAndAutomaticUpdates) {
    ASSERT_TRUE(mivo_test::run([] {
        UpdaterUpdateState progress = {};
        progress.event = UpdaterUpdateEventActionDone;
        progress.action = UpdaterUpdateActionInstallationPrepare;
        progress.status = UpdaterStatusInstallationPrepareSecurityMismatch;
        const auto state = member_of(state_update_from_updater_state(&progress), 6);
        EXPECT_EQ(first(state, 1).value, static_cast<uint64_t>(ZLB_Update_UpdateEvent_ACTION_DONE));
        EXPECT_EQ(first(state, 2).value, static_cast<uint64_t>(ZLB_Update_UpdateAction_INSTALLATION_PREPARE));
        EXPECT_EQ(first(state, 3).value,
            static_cast<uint64_t>(ZLB_Update_UpdateStatus_INSTALLATION_PREPARE_SECURITY_MISMATCH));

        // A check result is sent as one of two members, available with the version or unavailable
        // with a reason. The check's event goes in field 3 beside it in both cases.
        struct Case {
            UpdaterCheckResult result;
            UpdaterCheckEvent event;
            uint32_t member; /* 1 available, 2 unavailable */
            uint64_t reason;
            uint64_t stream_event;
        };
        // For the available case the reason stays 0 and isn't compared, because that member
        // carries the version text in its field 1 instead.
        const Case cases[] = {
            {UpdaterCheckResultAvailable, UpdaterCheckEventStop, 1, 0, ZLB_Update_CheckEvent_STOP},
            {UpdaterCheckResultNotAvailable, UpdaterCheckEventStop, 2, ZLB_Update_CheckError_NOT_AVAILABLE,
                ZLB_Update_CheckEvent_STOP},
            {UpdaterCheckResultFailure, UpdaterCheckEventNone, 2, ZLB_Update_CheckError_FAILURE,
                ZLB_Update_CheckEvent_NONE},
            {UpdaterCheckResultNone, UpdaterCheckEventStart, 2, ZLB_Update_CheckError_IDLE,
                ZLB_Update_CheckEvent_START},
        };
        for(const Case& c : cases) {
            const UpdaterCheckState check_state = {c.result, c.event};
            const auto check = member_of(state_update_from_update_check(&check_state, "2.4.1"), 7);
            ASSERT_TRUE(proto_reader::has(check, c.member)) << int(c.result);
            // 3 minus the member gives the other one, 2 for 1 and 1 for 2, so each case also
            // proves that the two are never sent together.
            EXPECT_FALSE(proto_reader::has(check, 3 - c.member)) << int(c.result);
            const auto status = parse(first(check, c.member).bytes);
            if(c.member == 1) {
                EXPECT_EQ(first(status, 1).bytes, "2.4.1");
            } else {
                EXPECT_EQ(first(status, 1).value, c.reason) << int(c.result);
            }
            EXPECT_EQ(first(check, 3).value, c.stream_event) << int(c.result);
        }

        UpdaterSettings settings = {};
        settings.autoupdate_enabled = true;
        // Minutes of the day. This window runs over midnight, from 1320 to 300, so its start is
        // larger than its end; the two must arrive as they are, neither swapped nor refused.
        settings.autoupdate_interval_start = 22 * 60;
        settings.autoupdate_interval_end = 5 * 60;
        const auto autoupdate = member_of(state_update_from_autoupdate(&settings), 14);
        EXPECT_EQ(first(autoupdate, 1).value, 1u);
        const auto window = parse(first(autoupdate, 2).bytes);
        EXPECT_EQ(first(window, 1).value, 22u * 60);
        EXPECT_EQ(first(window, 2).value, 5u * 60);
    }));
}

TEST_F(SourcesTest, MatterSendsItsCommissioningStateOnlyOnceItHasATime) {
    ASSERT_TRUE(mivo_test::run([] {
        // The time doesn't fit in 32 bits, so a narrowing anywhere on the way would change it.
        const MatterCommissionedFabrics commissioned = {2, MatterCommissioningStatusComplete, 1700000000123};
        const auto matter = member_of(state_update_from_matter(&commissioned), 9);
        EXPECT_EQ(first(matter, 1).value, 2u);
        const auto state = parse(first(matter, 2).bytes);
        EXPECT_EQ(first(state, 1).value, static_cast<uint64_t>(ZLB_State_MatterCommissioningStatus_COMPLETED_SUCCESSFULLY));
        // Wire type 1 is a fixed 64-bit field, unlike the varints used for the numbers before it;
        // a client's reader has to expect that type.
        EXPECT_EQ(first(state, 2).wire_type, 1u);
        EXPECT_EQ(first(state, 2).value, 1700000000123u);

        // With a time of 0 the whole state member is left out, not sent with a zero, so a client
        // can tell "never commissioned" by its absence.
        const MatterCommissionedFabrics never = {0, MatterCommissioningStatusNeverStarted, 0};
        EXPECT_FALSE(proto_reader::has(member_of(state_update_from_matter(&never), 9), 2));
    }));
}

TEST_F(SourcesTest, TheZoltTimerAndItsProfilesTravelAsPlainJson) {
    ASSERT_TRUE(mivo_test::run([] {
        // The JSON text is wrapped in a member of its own that names the compression in field 1
        // and holds the bytes in field 2. The profiles below reuse the same wrapper.
        const auto timer = member_of(state_update_from_zolt_timer("{\"snapshot\":{}}"), 12);
        const auto json = parse(first(timer, 1).bytes);
        EXPECT_EQ(first(json, 1).value, static_cast<uint64_t>(ZLB_Util_Compression_PLAIN));
        EXPECT_EQ(first(json, 2).bytes, "{\"snapshot\":{}}");

        // Indexed by profile id, and that order fixes which name each text is sent under: the
        // first goes out as "zolt", the second as "custom". A new id would need a text here and a
        // higher count below.
        const char* texts[ZoltTimerProfileIdMax] = {"{\"z\":1}", "{\"c\":2}"};
        const auto profiles = proto_reader::all(member_of(state_update_from_zolt_timer_profiles(texts), 15), 1);
        ASSERT_EQ(profiles.size(), 2u);
        const auto zolt = parse(profiles[0].bytes);
        const auto custom = parse(profiles[1].bytes);
        EXPECT_EQ(first(zolt, 1).bytes, "zolt");
        // Two levels down: field 2 of the profile is the JSON wrapper, and field 2 of that is the
        // text.
        EXPECT_EQ(first(parse(first(zolt, 2).bytes), 2).bytes, "{\"z\":1}");
        EXPECT_EQ(first(custom, 1).bytes, "custom");
        EXPECT_EQ(first(parse(first(custom, 2).bytes), 2).bytes, "{\"c\":2}");
    }));
}
