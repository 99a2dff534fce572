/* The status lights service and its command against the simulated co-processor's lights. */
#include <gtest/gtest.h>

#include <string>

#include "heap_leak_check.h"
#include "link_fixture.h"
#include "mivo/core/record.h"
#include "shell_session.h"
#include "status_lights.h"

namespace {

using link_test::run;
using mivo_test::advance;
using mivo_test::advance_until;

// Brings up the link to a simulated co-processor and the lights service on top of it. What the
// service answers and what the co-processor has seen are checked apart, because an answer of OK
// only means that the link took the request.
class StatusLightsTest : public LinkTest {
protected:
    // Doesn't need the link to be up, so tests can start the service early and watch how requests
    // wait.
    void start_lights() {
        start_service("StatusLightsSrv", "status_lights", 1024, status_lights_srv);
        ASSERT_TRUE(run([this] { lights_ = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD)); }));
    }
    void start_all() {
        // Order matters: the link must be up, and the device on the lights channel must report
        // ready, before a test can count on its first request being sent at once. A failed ASSERT
        // in here leaves only this helper, not the test that called it.
        start_coprocessor();
        start_intercom();
        ASSERT_TRUE(wait_link_up());
        start_lights();
        ASSERT_TRUE(wait_device_ready(1u << IntercomChannelIdStatusLights));
    }
    StatusLightsStatus run_preset(StatusLightsPreset preset, Color color) {
        // 99 is none of the expected answers, so a call that never set the status is noticed. The
        // other tests start their statuses the same way.
        StatusLightsStatus status = StatusLightsStatus(99);
        EXPECT_TRUE(run([&] { status = status_lights_run_preset(lights_, preset, color); }));
        return status;
    }
    /* Steps until the co-processor has taken `count` commands since boot. */
    bool wait_commands(uint32_t count) {
        // Needed after each accepted request, since the command may still be on its way when the
        // answer comes back. The count runs from boot, so callers pass a running total.
        return advance_until([&] { return sim_coprocessor_lights().commands >= count; }, 100);
    }

    StatusLights* lights_ = nullptr;
};

TEST_F(StatusLightsTest, RunsPresetsWithTheirColourOnTheCoprocessor) {
    start_all();
    struct Case {
        StatusLightsPreset preset;
        Color color;
    };
    uint32_t commands = 0;
    // A Color lists blue, green, red, alpha, so the first case has blue 10 and red 30. Every
    // channel differs there, so that a swap shows.
    for(Case c : {Case{StatusLightsPresetStaticColor, {10, 20, 30, 255}}, Case{StatusLightsPresetBlink, {0, 0, 255, 128}},
            Case{StatusLightsPresetOff, {0, 0, 0, 0}}}) {
        EXPECT_EQ(run_preset(c.preset, c.color), StatusLightsStatusOk);
        // Raised before it is passed: the first preset waits for one command, the second for two.
        // Without the wait the lights read below could still be those of the case before.
        ASSERT_TRUE(wait_commands(++commands));
        SimCoprocessorLights seen = sim_coprocessor_lights();
        EXPECT_EQ(seen.preset, c.preset);
        EXPECT_EQ(seen.b, c.color.b);
        EXPECT_EQ(seen.g, c.color.g);
        EXPECT_EQ(seen.r, c.color.r);
        EXPECT_EQ(seen.a, c.color.a);
    }
    EXPECT_EQ(sim_coprocessor_lights().malformed, 0u);
}

TEST_F(StatusLightsTest, RemembersThePresetShownAndCountsOnlyThoseTheLinkTook) {
    start_all();
    // Filled with values that would be wrong, so the check of the starting state, off with no
    // runs, can't pass unless the call writes them.
    StatusLightsShown shown = {StatusLightsPresetBlink, {1, 1, 1, 1}, 99};
    ASSERT_TRUE(run([&] { EXPECT_EQ(status_lights_get_shown(lights_, &shown), StatusLightsStatusOk); }));
    EXPECT_EQ(shown.preset, StatusLightsPresetOff);
    EXPECT_EQ(shown.runs, 0u);

    const Color teal = {200, 128, 0, 255};
    // Two presets in a row: the count grows by each, but only the later one is remembered as
    // shown.
    EXPECT_EQ(run_preset(StatusLightsPresetFade, teal), StatusLightsStatusOk);
    EXPECT_EQ(run_preset(StatusLightsPresetStaticColor, teal), StatusLightsStatusOk);
    ASSERT_TRUE(run([&] { EXPECT_EQ(status_lights_get_shown(lights_, &shown), StatusLightsStatusOk); }));
    EXPECT_EQ(shown.preset, StatusLightsPresetStaticColor);
    EXPECT_EQ(shown.color.b, 200);
    EXPECT_EQ(shown.color.g, 128);
    EXPECT_EQ(shown.color.r, 0);
    EXPECT_EQ(shown.runs, 2u);

    /* A preset that never reached the co-processor changes nothing of what shows. */
    sim_coprocessor_set_fault(SimCoprocessorFaultHoldCts, true);
    // Still answered OK although the line is held, because the link takes the request even when
    // the frame can't leave yet. It therefore counts as the third run.
    EXPECT_EQ(run_preset(StatusLightsPresetStaticColor, teal), StatusLightsStatusOk);
    StatusLightsStatus lost = StatusLightsStatus(99);
    // Runs in a thread of its own because it blocks until the timeout. With the link still busy
    // with the frame before it, this one is never taken, so the count stays at 3 and blink isn't
    // remembered.
    link_test::Task caller = link_test::spawn([&] { lost = status_lights_run_preset(lights_, StatusLightsPresetBlink, {}); });
    ASSERT_TRUE(caller.wait(6000));
    ASSERT_EQ(lost, StatusLightsStatusTimeout);
    advance(10);
    shown = {};
    ASSERT_TRUE(run([&] { EXPECT_EQ(status_lights_get_shown(lights_, &shown), StatusLightsStatusOk); }));
    EXPECT_EQ(shown.preset, StatusLightsPresetStaticColor);
    EXPECT_EQ(shown.runs, 3u);
}

TEST_F(StatusLightsTest, BrightnessIsLimitedTo100AndRemembered) {
    start_all();
    struct Case {
        uint8_t asked;
        uint8_t sent;
    };
    uint32_t commands = 0;
    // 100 is the ceiling, so 150 and 255 are both sent as 100, while 40 and 0 pass unchanged; 0 is
    // a valid brightness and not a request for a default.
    for(Case c : {Case{150, 100}, Case{40, 40}, Case{0, 0}, Case{255, 100}}) {
        StatusLightsStatus status = StatusLightsStatus(99);
        StatusLightsBrightness remembered = {0};
        // Set and read back in one go: the limited value must be remembered as soon as the call
        // returns, whether or not the co-processor has it yet.
        ASSERT_TRUE(run([&] {
            status = status_lights_set_brightness(lights_, {c.asked});
            EXPECT_EQ(status_lights_get_brightness(lights_, &remembered), StatusLightsStatusOk);
        }));
        EXPECT_EQ(status, StatusLightsStatusOk);
        EXPECT_EQ(remembered.val, c.sent);
        // Brightness changes are counted together with presets in the same command total.
        ASSERT_TRUE(wait_commands(++commands));
        EXPECT_EQ(sim_coprocessor_lights().brightness, c.sent) << int(c.asked);
    }
}

TEST_F(StatusLightsTest, ARequestBeforeTheLinkIsServedOnceItIsUp) {
    mivo_test::allow_heap_growth("the link comes up inside this test: its receive and heartbeat threads run for good");
    start_intercom();
    start_lights();
    StatusLightsStatus status = StatusLightsStatus(99);
    // The call blocks while there is no link, so it gets its own thread and the test can go on to
    // start the co-processor.
    link_test::Task caller = link_test::spawn([&] {
        status = status_lights_run_preset(lights_, StatusLightsPresetFade, {1, 2, 3, 4});
    });
    // Long enough to show that the request is waiting, and short of the 5 s after which it would
    // time out.
    advance(1000);
    EXPECT_FALSE(caller.done());
    start_coprocessor();
    ASSERT_TRUE(caller.wait(3000));
    EXPECT_EQ(status, StatusLightsStatusOk);
    ASSERT_TRUE(wait_commands(1));
    EXPECT_EQ(sim_coprocessor_lights().preset, StatusLightsPresetFade);
}

TEST_F(StatusLightsTest, AStalledLinkTimesRequestsOutThenAnswersErrorAtOnce) {
    // Captures from before the start, so the timeout message below can't be missed.
    mivo_test::LogCapture log;
    start_all();
    sim_coprocessor_set_fault(SimCoprocessorFaultHoldCts, true);
    const Color red = {0, 0, 255, 255};

    /* Handed to the link before it stalls: the frame then never leaves. */
    EXPECT_EQ(run_preset(StatusLightsPresetStaticColor, red), StatusLightsStatusOk);
    // Taken before the two callers start, so the time measured covers their whole wait.
    KernelTick t0 = kernel_tick();
    StatusLightsStatus second = StatusLightsStatus(99), third = StatusLightsStatus(99);
    link_test::Task a = link_test::spawn([&] { second = status_lights_run_preset(lights_, StatusLightsPresetBlink, red); });
    link_test::Task b = link_test::spawn([&] { third = status_lights_run_preset(lights_, StatusLightsPresetFade, red); });
    ASSERT_TRUE(a.wait(6000));
    // The two waits run side by side, not one after the other, so when the first caller is done
    // the other needs only a little longer, not another 5 s.
    ASSERT_TRUE(b.wait(100));
    /* The second waits 5 s for the transmit slot inside the service; the third 5 s for the
     * service itself. */
    EXPECT_EQ(second, StatusLightsStatusTimeout);
    EXPECT_EQ(third, StatusLightsStatusTimeout);
    EXPECT_GE(kernel_tick() - t0, 5000u);
    EXPECT_NE(log.text().find("Request timed out"), std::string::npos);
    // The stall has by now put the link itself in an error state, and that is why the next request
    // is refused without a wait.
    EXPECT_EQ(status(), IntercomStatusErrorTimeout);

    advance(10);
    KernelTick before = kernel_tick();
    EXPECT_EQ(run_preset(StatusLightsPresetOff, red), StatusLightsStatusError);
    // A request on a failed link must not cost its caller the 5 s again.
    EXPECT_LE(kernel_tick() - before, 1u);
}

TEST_F(StatusLightsTest, AFailedSyncAnswersWaitingAndLaterRequestsWithError) {
    // Set before the co-processor starts, so that the link's first sync already finds nobody
    // there.
    sim_coprocessor_set_fault(SimCoprocessorFaultAbsent, true);
    start_coprocessor();
    start_intercom();
    start_lights();
    StatusLightsStatus waiting = StatusLightsStatus(99);
    link_test::Task caller = link_test::spawn([&] {
        waiting = status_lights_run_preset(lights_, StatusLightsPresetFade, {1, 2, 3, 4});
    });
    // The limit of 3000 is below the 5 s timeout: the waiting caller has to be woken by the failed
    // sync, not by its own deadline.
    ASSERT_TRUE(caller.wait(3000));
    EXPECT_EQ(waiting, StatusLightsStatusError);
    // Asked twice because one answer proves little: if the first left the service's lock in the
    // wrong state, the second would hang or be answered wrongly.
    EXPECT_EQ(run_preset(StatusLightsPresetOff, {}), StatusLightsStatusError);
    EXPECT_EQ(run_preset(StatusLightsPresetOff, {}), StatusLightsStatusError) << "answered once each, the lock kept";
}

TEST_F(StatusLightsTest, PresetOutOfRangeIsACrash) {
    start_all();
    // The count is the first value past the valid presets. It is treated as a mistake by the
    // caller, so it ends in a failed check and not in an error status.
    MIVO_EXPECT_CRASH(run([&] { status_lights_run_preset(lights_, StatusLightsPresetsCount, {}); }), "mivo_check failed");
}

/* ---- The command ---- */

TEST_F(StatusLightsTest, CommandSetsAStaticColour) {
    start_all();
    ShellSession shell({{"status_lights", status_lights_cli_command}});
    // The carriage return stands for the Enter key and runs the line.
    shell.type("status_lights 255 0 0\r");
    ASSERT_TRUE(wait_commands(1));
    SimCoprocessorLights seen = sim_coprocessor_lights();
    EXPECT_EQ(seen.preset, StatusLightsPresetStaticColor);
    // The command takes red, green, blue, the reverse of the order in Color: "255 0 0" is seen as
    // blue 0, green 0, red 255. Alpha can't be given and is sent as 255.
    EXPECT_EQ((std::array<uint8_t, 4>{seen.b, seen.g, seen.r, seen.a}), (std::array<uint8_t, 4>{0, 0, 255, 255}));
    // Three different numbers, since 255 0 0 alone wouldn't show green and blue changing places.
    shell.type("status_lights 1 2 3\r");
    ASSERT_TRUE(wait_commands(2));
    seen = sim_coprocessor_lights();
    EXPECT_EQ((std::array<uint8_t, 4>{seen.b, seen.g, seen.r, seen.a}), (std::array<uint8_t, 4>{3, 2, 1, 255}));
}

TEST_F(StatusLightsTest, CommandPrintsTheUsageForBadArguments) {
    start_all();
    ShellSession shell({{"status_lights", status_lights_cli_command}});
    // Each line breaks one rule: no arguments, too few, a value above 255, no number at all, too
    // many, a negative value, and a number with a letter behind it.
    for(const char* line : {"status_lights\r", "status_lights 1 2\r", "status_lights 256 0 0\r", "status_lights a 0 0\r",
            "status_lights 1 2 3 4\r", "status_lights -1 0 0\r", "status_lights 12x 0 0\r"}) {
        shell.type(line);
        EXPECT_TRUE(shell.wait_for("Usage:\r\nstatus_lights <0-255> <0-255> <0-255>\r\n")) << line;
    }
    // Gives a command sent by mistake time to arrive, so that the zero below means something.
    advance(50);
    EXPECT_EQ(sim_coprocessor_lights().commands, 0u);
}

TEST_F(StatusLightsTest, CommandReportsAFailedRequest) {
    sim_coprocessor_set_fault(SimCoprocessorFaultAbsent, true);
    start_coprocessor();
    start_intercom();
    start_lights();
    // Waits for the link to fail first, so the command meets a settled error and not a sync still
    // under way.
    ASSERT_TRUE(wait_status(IntercomStatusErrorSync));
    ShellSession shell({{"status_lights", status_lights_cli_command}});
    shell.type("status_lights 0 255 0\r");
    EXPECT_TRUE(shell.wait_for("Failed to set status lights color\r\n"));
}

} // namespace
