/* The input service against the simulated co-processor's keys, switch and encoder, in stepped
 * time. */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "input.h"
#include "heap_leak_check.h"
#include "link_fixture.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/record.h"
#include "shell_session.h"

namespace {

using link_test::run;
using mivo_test::advance;
using mivo_test::advance_until;

// Stands in Seen::key where a key would be, so that switch changes and key events share one list
// and keep their order of arrival. events_from_first() filters on it.
constexpr int kSwitchChange = -1;

// One callback turned into a value. The defaulted comparison covers all four fields, so a test
// that compares whole entries also pins the sequence number, not just key, type and time.
struct Seen {
    KernelTick tick;
    int key; /* kSwitchChange: a change of the switch position, `type` holds it */
    int type;
    // Shared by the events of one stroke; stored as 0 for a switch change, whose callback carries
    // no number.
    uint32_t sequence;
    bool operator==(const Seen&) const = default;
};

// Runs the service and records what it publishes. The two static callbacks append to one list
// under lock_, and the tests read copies of it. A usual test calls start_all(), makes the
// simulated peer act, advances the clock so that the report can travel, and then compares the
// list.
class InputTest : public LinkTest {
protected:
    // Starts the service without waiting for the link, so a test can also watch the time before
    // the first report. The intercom has to be started by the caller beforehand.
    void start_input() {
        // Taken before the service starts, so a delay measured from it can't come out shorter than
        // the one the service keeps.
        started_ = kernel_tick();
        /* The service and the test's watchers on its events stay for the rest of the boot. */
        mivo_test::LastingSetUp set_up;
        start_service("InputSrv", "input", 1024, input_srv);
        ASSERT_TRUE(run([this] {
            input_ = static_cast<Input*>(mivo_record_open(INPUT_RECORD));
            auto* events = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
            mivo_pubsub_subscribe(events, on_event, this);
            // The subscription also delivers the current value, not only later changes: right
            // after start_input() a test can already read InputSwitchPositionMAX, although
            // switch_position_ begins at -1.
            mivo_state_subscribe(input_get_switch_pos(input_), on_switch, this);
        }));
    }
    // Brings up everything in order and returns with an empty list, the input channel ready and
    // the first switch report used up. That report is a stroke like any other and has taken
    // sequence number 1.
    void start_all(const SimCoprocessorConfig& config = {}) {
        start_coprocessor(config);
        start_intercom();
        ASSERT_TRUE(wait_link_up());
        start_input();
        ASSERT_TRUE(wait_device_ready(1u << IntercomChannelIdInput));
        /* The peer reports where the switch stands once the channel is open. */
        ASSERT_TRUE(advance_until(
            [&] {
                for(const Seen& s : seen()) {
                    // Release is the last event of a stroke. Waiting for the press instead could
                    // let the rest of the stroke arrive after clear() and turn up in the test's
                    // own events.
                    if(s.key == InputKeyZolt && s.type == InputTypeRelease) return true;
                }
                return false;
            },
            500));
        clear();
    }

    // Returns a copy, so callers can walk through it without the lock while callbacks go on
    // appending.
    std::vector<Seen> seen() {
        std::lock_guard guard(lock_);
        return seen_;
    }
    /* Events only, their ticks made relative to the first. */
    std::vector<Seen> events_from_first() {
        std::vector<Seen> out;
        for(const Seen& s : seen()) {
            if(s.key != kSwitchChange) out.push_back(s);
        }
        // front() must not be called on an empty list, so the base is 0 then and the result stays
        // empty. Otherwise ticks 5000, 5300 and 5450 become 0, 300 and 450.
        KernelTick first = out.empty() ? 0 : out.front().tick;
        for(Seen& s : out) s.tick -= first;
        return out;
    }
    // Forgets the events but keeps switch_position_, which holds the latest position whenever it
    // was reported.
    void clear() {
        std::lock_guard guard(lock_);
        seen_.clear();
    }
    int switch_position() {
        std::lock_guard guard(lock_);
        return switch_position_;
    }

    // Set by start_input(); the injection tests pass it to the input_key_* functions.
    Input* input_ = nullptr;
    KernelTick started_ = 0;

private:
    // The tick is read here, at delivery, because the timing tests measure when subscribers hear
    // of an event.
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<InputTest*>(context);
        const auto* event = static_cast<const InputEvent*>(message);
        std::lock_guard guard(self->lock_);
        self->seen_.push_back({kernel_tick(), event->key, event->type, event->sequence_number});
    }
    // Keeps the position twice: as the latest value for switch_position(), and as a list entry so
    // that its place among the key events can be checked.
    static void on_switch(const void* value, void* context) {
        auto* self = static_cast<InputTest*>(context);
        std::lock_guard guard(self->lock_);
        self->switch_position_ = *static_cast<const uint8_t*>(value);
        self->seen_.push_back({kernel_tick(), kSwitchChange, self->switch_position_, 0});
    }
    // Guards seen_ and switch_position_, which the callbacks write while the test body reads them.
    std::mutex lock_;
    std::vector<Seen> seen_;
    // -1 means that no callback has come yet. It differs from InputSwitchPositionMAX, which is the
    // service's own value for an unknown position.
    int switch_position_ = -1;
};

// A key let go before 300 ms gives Short at the release. At 300 ms Long comes instead, followed by
// a Repeat each 150 ms, and the release then brings no Short.
TEST_F(InputTest, ButtonTimingTable) {
    start_all();
    struct Case {
        KernelTick held;
        std::vector<std::pair<KernelTick, InputType>> expected;
    };
    // 299 is the last tick that still counts as short. Held for 500, the key repeats at 450 and is
    // released before the next repeat at 600; held for 1000, it repeats four times and the fifth
    // would come at 1050.
    const Case cases[] = {
        {200, {{0, InputTypePress}, {200, InputTypeShort}, {200, InputTypeRelease}}},
        {299, {{0, InputTypePress}, {299, InputTypeShort}, {299, InputTypeRelease}}},
        {500, {{0, InputTypePress}, {300, InputTypeLong}, {450, InputTypeRepeat}, {500, InputTypeRelease}}},
        {1000,
            {{0, InputTypePress}, {300, InputTypeLong}, {450, InputTypeRepeat}, {600, InputTypeRepeat},
                {750, InputTypeRepeat}, {900, InputTypeRepeat}, {1000, InputTypeRelease}}},
    };
    /* The switch report at start took press number 1. */
    uint32_t sequence = 1;
    for(const Case& c : cases) {
        SCOPED_TRACE(c.held);
        clear();
        sim_coprocessor_button(SimCoprocessorButtonOk, true);
        advance(c.held);
        sim_coprocessor_button(SimCoprocessorButtonOk, false);
        // Gives the release report time to cross the link before the events are read.
        advance(10);
        // One number covers a whole stroke, repeats included, so it goes up once per case and not
        // once per event.
        sequence++;
        std::vector<Seen> expected;
        for(auto [tick, type] : c.expected) expected.push_back({tick, InputKeyOk, type, sequence});
        EXPECT_EQ(events_from_first(), expected);
    }
}

// Each button is held for 50 ms, well below the 300 ms of Long, so exactly press, short and
// release arrive and all three must carry the same key.
TEST_F(InputTest, EachButtonIsItsOwnKey) {
    start_all();
    struct Case {
        SimCoprocessorButton button;
        InputKey key;
    };
    for(Case c : {Case{SimCoprocessorButtonOk, InputKeyOk}, Case{SimCoprocessorButtonBack, InputKeyBack},
            Case{SimCoprocessorButtonStart, InputKeyStart}}) {
        clear();
        sim_coprocessor_button(c.button, true);
        advance(50);
        sim_coprocessor_button(c.button, false);
        advance(10);
        auto events = events_from_first();
        ASSERT_EQ(events.size(), 3u);
        for(const Seen& s : events) EXPECT_EQ(s.key, c.key);
    }
}

// A subscriber that reacts to the stroke can already read the new position, because the position
// is published first. All four entries carry the same tick, so no time passes between them.
TEST_F(InputTest, SwitchReportSetsThePositionBeforeItsStroke) {
    start_all();
    struct Case {
        int position;
        InputKey key;
    };
    // Every step moves to a position not used before. Zolt is missing because start_all() has
    // already waited for its stroke.
    for(Case c : {Case{3, InputKeyApps}, Case{1, InputKeyCustom}, Case{4, InputKeySettings}, Case{2, InputKeyOff}}) {
        clear();
        sim_coprocessor_switch(c.position);
        advance(10);
        // Uses seen() because events_from_first() would drop the switch change whose place is
        // checked here.
        std::vector<Seen> got = seen();
        ASSERT_EQ(got.size(), 4u) << c.position;
        EXPECT_EQ(got[0].key, kSwitchChange);
        EXPECT_EQ(got[0].type, c.position);
        EXPECT_EQ(got[1].type, InputTypePress);
        EXPECT_EQ(got[2].type, InputTypeShort);
        EXPECT_EQ(got[3].type, InputTypeRelease);
        for(size_t i = 1; i < 4; i++) {
            EXPECT_EQ(got[i].key, c.key);
            EXPECT_EQ(got[i].tick, got[0].tick) << "one pass";
        }
    }
}

// Only the sign of the delta counts. A delta of 3 gives one Up stroke and not three, and anything
// not above zero, 0 included, gives one Down stroke.
TEST_F(InputTest, EncoderGivesOneStrokePerReport) {
    start_all();
    struct Case {
        int16_t delta;
        InputKey key;
    };
    // 32767 and -32768 are the ends of int16_t and show that the size of the delta changes neither
    // the number of strokes nor the key.
    for(Case c : {Case{3, InputKeyUp}, Case{1, InputKeyUp}, Case{32767, InputKeyUp}, Case{-1, InputKeyDown},
            Case{0, InputKeyDown}, Case{-32768, InputKeyDown}}) {
        clear();
        sim_coprocessor_encoder(c.delta);
        advance(10);
        std::vector<Seen> got = events_from_first();
        ASSERT_EQ(got.size(), 3u) << c.delta;
        EXPECT_EQ(got[0].type, InputTypePress);
        EXPECT_EQ(got[1].type, InputTypeShort);
        EXPECT_EQ(got[2].type, InputTypeRelease);
        for(const Seen& s : got) EXPECT_EQ(s.key, c.key) << c.delta;
    }
}

// A report has four bytes; the first selects the device and the third holds the button or the
// position. Each case breaks one of these rules and leaves the rest in order.
TEST_F(InputTest, MalformedReportsAreIgnored) {
    start_all();
    struct Case {
        const char* name;
        std::vector<uint8_t> report;
    };
    const Case cases[] = {
        {"three bytes", {0, 0, 0}},
        {"five bytes", {0, 0, 0, 0, 0}},
        {"button 3", {0, 0, 3, 0}},
        {"switch position 5", {1, 0, 5, 0}},
        {"device 3", {3, 0, 0, 0}},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdInput, c.report.data(), c.report.size()));
        advance(10);
        EXPECT_TRUE(seen().empty()) << c.name;
    }
    // A bad report is the input service's matter alone. The frames that carried these were sound,
    // so the link stays up, whereas a bad frame would have ended it.
    EXPECT_EQ(status(), IntercomStatusOk);
}

TEST_F(InputTest, SwitchPositionIsUnknownUntilTheFallbackAfter1500Ms) {
    mivo_test::allow_heap_growth("the link comes up inside this test: its receive and heartbeat threads run for good");
    SimCoprocessorConfig config;
    // With -1 the peer reports no position at the start. A report would set the position first and
    // the fallback would never be seen.
    config.switch_position = -1;
    start_coprocessor(config);
    start_intercom();
    start_input();
    EXPECT_EQ(switch_position(), InputSwitchPositionMAX);
    ASSERT_TRUE(advance_until([&] { return switch_position() != InputSwitchPositionMAX; }, 2000));
    EXPECT_EQ(switch_position(), InputSwitchPositionZolt);
    EXPECT_GE(kernel_tick() - started_, 1500u);
    // Two ticks of room above the 1500 ms for the service to start and act on the timeout.
    EXPECT_LE(kernel_tick() - started_, 1502u);

    // The fallback isn't final: a later report still replaces it.
    sim_coprocessor_switch(4);
    ASSERT_TRUE(advance_until([&] { return switch_position() == InputSwitchPositionSettings; }, 50));
}

TEST_F(InputTest, ThePeersReportAtStartSetsThePosition) {
    mivo_test::allow_heap_growth("the link comes up inside this test: its receive and heartbeat threads run for good");
    SimCoprocessorConfig config;
    config.switch_position = 3;
    start_coprocessor(config);
    start_intercom();
    start_input();
    ASSERT_TRUE(advance_until([&] { return switch_position() == InputSwitchPositionApps; }, 1000));
    // Goes well past the 1500 ms mark, where the fallback would overwrite the position if it
    // didn't look at the current value.
    advance(2000);
    EXPECT_EQ(switch_position(), InputSwitchPositionApps) << "the fallback changes only an unknown position";
}

// With the peer absent the link ends in ErrorSync, yet the fallback position and injected keys
// still work, as neither passes through the link.
TEST_F(InputTest, RunsWithoutTheLink) {
    sim_coprocessor_set_fault(SimCoprocessorFaultAbsent, true);
    start_coprocessor();
    start_intercom();
    start_input();
    ASSERT_TRUE(advance_until([&] { return switch_position() == InputSwitchPositionZolt; }, 2000));
    ASSERT_TRUE(wait_status(IntercomStatusErrorSync));
    clear();
    ASSERT_TRUE(run([this] { input_key_toggle(input_, InputKeyBack); }));
    advance(5);
    std::vector<Seen> got = events_from_first();
    ASSERT_EQ(got.size(), 3u);
    // The first stroke gets number 1. The fallback therefore took none: it sets the position
    // without making a stroke, unlike a switch report.
    EXPECT_EQ(got[0], (Seen{0, InputKeyBack, InputTypePress, 1}));
    EXPECT_EQ(got[1], (Seen{0, InputKeyBack, InputTypeShort, 1}));
    EXPECT_EQ(got[2], (Seen{0, InputKeyBack, InputTypeRelease, 1}));
}

// Injected keys go through the same timing as reported ones. Held for 320 ms, the key gives Long
// at 300 and is released before the first repeat at 450, which leaves three events.
TEST_F(InputTest, InjectedPressAndReleaseTimeLikeReports) {
    start_all();
    ASSERT_TRUE(run([this] { input_key_press(input_, InputKeyStart); }));
    advance(320);
    ASSERT_TRUE(run([this] { input_key_release(input_, InputKeyStart); }));
    advance(5);
    std::vector<Seen> got = events_from_first();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[1].type, InputTypeLong);
    EXPECT_EQ(got[1].tick, 300u);
    EXPECT_EQ(got[2].type, InputTypeRelease);
}

TEST_F(InputTest, KeyOutOfRangeIsACrash) {
    start_all();
    // InputKeyMAX is the first value past the keys, and each of the three ways to inject a key
    // must refuse it.
    for(auto inject : {input_key_press, input_key_release, input_key_toggle}) {
        MIVO_EXPECT_CRASH(run([&] { inject(input_, InputKeyMAX); }), "mivo_check failed");
    }
}

// The names are the enumerators' own spellings, which are also what the send command takes as
// arguments.
TEST(InputNames, NameEveryKeyAndType) {
    EXPECT_STREQ(input_get_key_name(InputKeyUp), "InputKeyUp");
    EXPECT_STREQ(input_get_key_name(InputKeyZolt), "InputKeyZolt");
    EXPECT_STREQ(input_get_key_name(InputKeySettings), "InputKeySettings");
    EXPECT_STREQ(input_get_type_name(InputTypePress), "InputTypePress");
    EXPECT_STREQ(input_get_type_name(InputTypeRepeat), "InputTypeRepeat");
}

/* ---- The command ---- */

TEST_F(InputTest, CommandSendPublishesExactlyOneEventWithSequenceZero) {
    // The command publishes the given type as it stands, with no press before it and no release
    // after it. Its sequence number 0 sets it apart from real strokes, which count from 1.
    start_all();
    ShellSession shell({{"input", input_cli_command}});
    shell.type("input send InputKeyOk InputTypeShort\r");
    advance(50);
    std::vector<Seen> got = events_from_first();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0], (Seen{0, InputKeyOk, InputTypeShort, 0}));
}

TEST_F(InputTest, CommandPrintsTheUsageForAnythingElse) {
    start_all();
    ShellSession shell({{"input", input_cli_command}});
    // In turn: no subcommand, names that aren't the exact enumerators, a missing type, one
    // argument too many, and an unknown subcommand.
    for(const char* line : {"input\r", "input send ok short\r", "input send InputKeyOk\r",
            "input send InputKeyOk InputTypeShort extra\r", "input bogus\r"}) {
        shell.type(line);
        EXPECT_TRUE(shell.wait_for("Usage: input <command>\r\nCommands:\r\n\tdump - Dumps incoming input events\r\n"
                                   "\tsend <key> <type> - Inject input\r\n"))
            << line;
    }
    // Checked once after the loop, so it covers all the lines: a send that is only partly right
    // injects nothing either.
    EXPECT_TRUE(seen().empty());
}

TEST_F(InputTest, CommandDumpShowsEventsUntilCtrlC) {
    start_all();
    ShellSession shell({{"input", input_cli_command}});
    shell.type("input dump\r");
    // The hint shows that the dump is running. A button pressed earlier could be missed.
    ASSERT_TRUE(shell.wait_for("Press CTRL+C to stop\r\n"));
    sim_coprocessor_button(SimCoprocessorButtonBack, true);
    advance(100);
    sim_coprocessor_button(SimCoprocessorButtonBack, false);
    ASSERT_TRUE(shell.wait_for("key: InputKeyBack type: InputTypePress\r\n"
                               "key: InputKeyBack type: InputTypeShort\r\n"
                               "key: InputKeyBack type: InputTypeRelease\r\n"));
    // 0x03 is the character a terminal sends for CTRL+C. The time that follows lets the dump end
    // before the next button is pressed.
    shell.type("\x03");
    advance(300);
    std::string before = shell.screen();
    sim_coprocessor_button(SimCoprocessorButtonOk, true);
    sim_coprocessor_button(SimCoprocessorButtonOk, false);
    advance(300);
    // The search starts at the old end of the screen, so only text printed after the stop can
    // match.
    EXPECT_EQ(shell.screen().find("InputKeyOk", before.size()), std::string::npos);
}

} // namespace
