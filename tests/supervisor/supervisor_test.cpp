/* The supervisor: which warning shows, the critical-battery countdown, the link errors, input
 * locking, the low-battery banner and the card repairs, in stepped time. */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "graphics/obj.h"
#include "matter.h"
#include "mivo_hal_nvm.h"
#include "storage.h"
#include "supervisor_fixture.h"
#include "heap_leak_check.h"

namespace supervisor_test {
namespace {

using mivo_test::advance;
using mivo_test::wait_idle;

// Checks the supervisor by what it leaves outside itself: the label text on the displays, the
// counters of the fake power service and the log. The first tests fill in a bare Supervisor and
// call its warning functions directly. The others set battery, volumes or flags first, start the
// real service thread, then publish events or key strokes and let the thread go idle before
// looking. That order matters, because the supervisor reads some conditions only as it starts.
// These texts are the front display's wording, compared as a whole.
const std::string kNotReadyFront = "Battery not present\nConnect battery";
// The text before the first second has passed; later counts are written out where they are
// expected.
const std::string kCriticalFront30 = "Connect charger\nPower off in 30 sec.";
const std::string kLowFront = "Battery low";
const std::string kIntercomFront = "Intercom error\nReboot device";
const std::string kNoExternalFront = "Partition corrupted\nPress OK to format";
const std::string kConfirmFront = "Erase all data?\nOK again: yes";

// Counts events, not strokes: one stroke publishes Press, Short and Release, so the tests ask only
// whether the count is above zero. It is atomic because the callback may run on another thread
// than the test.
std::atomic<int> main_layer_keys{0};
bool main_layer_callback(const InputEvent*, void*) {
    main_layer_keys++;
    return true;
}

/* Which warning wins when several stand: the lowest type, whatever the order they came in. */
TEST_F(SupervisorTest, TheTopmostStandingWarningIsTheOneShown) {
    // No service thread runs here. The warning functions need only the GUI handle, so the rest
    // stays zeroed.
    Supervisor supervisor{};
    supervisor.gui.gui = gui;
    // Each case adds its warnings in the order given, then removes some. In the fourth,
    // BatteryNotReady comes second and still covers BatteryCritical. The last column follows the
    // warning on top: low and critical battery leave the keys free, the others here lock them.
    const struct {
        std::vector<SupervisorWarningType> add;
        std::vector<SupervisorWarningType> remove;
        std::string front;
        std::string back;
        bool locked;
    } cases[] = {
        {{}, {}, "", "", false},
        {{SupervisorWarningTypeBatteryLow}, {}, kLowFront, "Battery low", false},
        {{SupervisorWarningTypeBatteryLow, SupervisorWarningTypeBatteryCritical}, {}, kCriticalFront30,
            "Battery critical\nPlease connect charger\nPower off in 30 sec.", false},
        {{SupervisorWarningTypeBatteryCritical, SupervisorWarningTypeBatteryNotReady}, {}, kNotReadyFront,
            "Battery not present\nPlease connect battery\n>_<", true},
        {{SupervisorWarningTypeIntercomError, SupervisorWarningTypeStorageNoExternal}, {}, kNoExternalFront,
            "Main partition corrupted\nPress OK to format\nDevice will reboot", true},
        {{SupervisorWarningTypeBatteryLow, SupervisorWarningTypeRebooting}, {}, "Restarting device...",
            "Restarting device...", true},
        {{SupervisorWarningTypeStorageNoBackup, SupervisorWarningTypeStorageNoPartitions}, {}, "No partitions\nPress OK to format",
            "Incorrect partitions\nPress OK to format\nDevice will reboot", true},
        {{SupervisorWarningTypeBatteryNotReady, SupervisorWarningTypeIntercomError},
            {SupervisorWarningTypeBatteryNotReady}, kIntercomFront, "Intercom error\nPlease reboot the device", true},
        {{SupervisorWarningTypeBatteryLow, SupervisorWarningTypeRebooting},
            {SupervisorWarningTypeRebooting, SupervisorWarningTypeBatteryLow}, "", "", false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.front);
        run([&] {
            for(auto type : c.add) supervisor_warning_add(&supervisor, type);
            for(auto type : c.remove) supervisor_warning_remove(&supervisor, type);
        });
        EXPECT_EQ(shown(GuiDisplayIdFront), c.front);
        EXPECT_EQ(shown(GuiDisplayIdBack), c.back);
        EXPECT_EQ(supervisor.gui.input_locked, c.locked);
        run([&] {
            // Goes through every type, standing or not, so that the next case starts empty on the
            // same supervisor. Removing a warning that was never added must therefore do no harm.
            for(uint8_t type = 0; type < SupervisorWarningTypeMax; type++) {
                supervisor_warning_remove(&supervisor, SupervisorWarningType(type));
            }
        });
    }
    EXPECT_EQ(shown(GuiDisplayIdFront), "");
}

TEST_F(SupervisorTest, AWarningDimsTheWholeBackDisplayAndDrawsItsText) {
    Supervisor supervisor{};
    supervisor.gui.gui = gui;
    run([&] { supervisor_warning_add(&supervisor, SupervisorWarningTypeBatteryLow); });
    // Gives the GUI time to draw and send a frame, as this test reads pixels and not labels.
    advance(100);
    std::vector<uint8_t> frame = fake_displays::last_back();
    ASSERT_EQ(frame.size(), size_t(fake_displays::kBackWidth * fake_displays::kBackHeight));
    size_t lit = 0;
    // Each bright pixel adds one. More than ten show that there is text, and fewer than a quarter
    // of the frame show that the rest is dark.
    for(uint8_t pixel : frame) lit += pixel > 0x80;
    EXPECT_GT(lit, 10u) << "the text is drawn";
    EXPECT_LT(lit, frame.size() / 4);
    // Taken down while the local supervisor still exists.
    run([&] { supervisor_warning_remove(&supervisor, SupervisorWarningTypeBatteryLow); });
}

/* The restart warning turns the card's spinner beside its text on both displays: every one of
 * its eight frames comes round, each with the dot drawn, and adding a lower warning beneath it
 * does not start it again. */
TEST_F(SupervisorTest, TheRestartWarningTurnsASpinnerOnBothDisplays) {
    const char* const spinners[GuiDisplayIdMax] = {
        "/ext/apps_assets/shared/animations/spinner_front_8x8.anim",
        "/ext/apps_assets/shared/animations/spinner_back_16x16.anim",
    };
    // The animations must be on the simulated card before the warning is raised, because the view
    // loads them from there. They are copied in binary mode, byte for byte.
    for(const char* path : spinners) {
        std::ifstream in(std::string(TEST_CARD_IMAGE) + path, std::ios::binary);
        ASSERT_TRUE(in) << path;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        put_host_file(path, bytes.str());
    }
    Supervisor supervisor{};
    supervisor.gui.gui = gui;
    run([&] { supervisor_warning_add(&supervisor, SupervisorWarningTypeRebooting); });
    // The coordinates read below are settled only once the GUI has laid the view out.
    advance(50);
    lv_area_t icon[GuiDisplayIdMax] = {};
    locked([&] {
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            ASSERT_NE(supervisor.gui.status_view[d], nullptr);
            // Relies on the view's structure: the container is the first child of the base, and
            // the animation player is the container's second child, after the text.
            Widget* container = lv_obj_get_child(status_view_get_base(supervisor.gui.status_view[d]), 0);
            lv_obj_t* player = lv_obj_get_child(container, 1);
            ASSERT_FALSE(lv_obj_has_flag(player, LV_OBJ_FLAG_HIDDEN));
            icon[d] = player->coords;
        }
    });
    const int32_t sides[GuiDisplayIdMax] = {8, 16};
    /* The icon's pixels as the display shows them (front: three bytes a pixel, back: one). */
    auto picture = [&](uint8_t d) {
        std::vector<uint8_t> out;
        locked([&] {
            const uint8_t* buf = gui_display_get_frame_buffer(gui, GuiDisplayId(d));
            const size_t bytes = d == GuiDisplayIdFront ? 3 : 1;
            // Bytes in one display row: 72 * 3 = 216 on the front, 160 on the back. A front pixel
            // at x = 4, y = 2 thus starts at byte 2 * 216 + 4 * 3 = 444.
            const size_t stride = (d == GuiDisplayIdFront ? 72 : 160) * bytes;
            for(int32_t y = icon[d].y1; y <= icon[d].y2; y++) {
                const uint8_t* row = buf + size_t(y) * stride + size_t(icon[d].x1) * bytes;
                // Copies only the icon's part of the row, 8 * 3 = 24 bytes on the front and 16 on
                // the back, so that the text beside it cannot make two pictures differ.
                out.insert(out.end(), row, row + size_t(sides[d]) * bytes);
            }
        });
        return out;
    };
    // A set keeps one copy of each different picture, so its size is the number of frames seen.
    std::set<std::vector<uint8_t>> seen[GuiDisplayIdMax];
    // 50 steps of 20 ms make one second. At 12 frames a second a frame lasts about 83 ms, so each
    // is sampled several times and all eight pass in about 670 ms.
    for(int step = 0; step < 50; step++) {
        // About 550 ms into the animation the eighth frame, due at about 583 ms, has not come yet.
        // A restart here would leave only 500 ms, too little to reach it, and the count below
        // would be seven.
        if(step == 25) {
            run([&] { supervisor_warning_add(&supervisor, SupervisorWarningTypeBatteryLow); });
        }
        advance(20);
        for(uint8_t d = 0; d < GuiDisplayIdMax; d++) {
            SCOPED_TRACE(int(d));
            // The coordinates include both edges, hence the + 1: from 4 to 11 is 8 pixels.
            EXPECT_EQ(icon[d].x2 - icon[d].x1 + 1, sides[d]);
            const std::vector<uint8_t> p = picture(d);
            EXPECT_NE(std::count_if(p.begin(), p.end(), [](uint8_t v) { return v > 0x80; }), 0) << "the dot is drawn";
            seen[d].insert(p);
        }
    }
    EXPECT_EQ(seen[GuiDisplayIdFront].size(), 8u) << "a second of a spinner at 12 frames a second";
    EXPECT_EQ(seen[GuiDisplayIdBack].size(), 8u);
    // The low battery warning still stands beneath and must not have replaced this text.
    EXPECT_EQ(shown(GuiDisplayIdFront), "Restarting device...");
    run([&] {
        supervisor_warning_remove(&supervisor, SupervisorWarningTypeBatteryLow);
        supervisor_warning_remove(&supervisor, SupervisorWarningTypeRebooting);
    });
}

TEST_F(SupervisorTest, CriticalBatteryWithUsbCountsDownToZeroAndRetriesPowerOffEverySecond) {
    // With the cable in, the fake power service refuses to power off and counts the attempt, so
    // the test can watch the retries.
    fake_power_service::set_usb_connected(true);
    start_supervisor();
    run([] { fake_power_service::publish(PowerEventBatteryCriticalStart); });
    wait_idle();
    EXPECT_EQ(shown(GuiDisplayIdFront), kCriticalFront30);
    advance(1000);
    EXPECT_EQ(shown(GuiDisplayIdFront), "Connect charger\nPower off in 29 sec.");
    EXPECT_EQ(shown(GuiDisplayIdBack), "Battery critical\nPlease connect charger\nPower off in 29 sec.");
    // 29 seconds have now passed and one is left, so nothing may have been tried yet.
    advance(28000);
    EXPECT_EQ(fake_power_service::power_off_refused(), 0u);
    advance(1000);
    EXPECT_EQ(shown(GuiDisplayIdFront), "Connect charger\nPower off in 0 sec.");
    EXPECT_EQ(fake_power_service::power_off_refused(), 1u);
    // One attempt was made at zero. Four more seconds bring four more, five in all, while the text
    // stays at 0.
    advance(4000);
    EXPECT_EQ(fake_power_service::power_off_refused(), 5u);
    EXPECT_EQ(shown(GuiDisplayIdFront), "Connect charger\nPower off in 0 sec.");
    std::string text = log->text();
    size_t failures = 0;
    // Searching on from at + 1 steps past the match just counted; each refused attempt must have
    // left its own line.
    for(size_t at = text.find("Power off failed"); at != std::string::npos; at = text.find("Power off failed", at + 1)) {
        failures++;
    }
    EXPECT_EQ(failures, 5u);
    EXPECT_NE(text.find("Battery critical timeout reached"), std::string::npos);
    /* The cable comes out: the next second powers off. */
    fake_power_service::set_usb_connected(false);
    advance(1000);
    EXPECT_EQ(fake_power_service::power_off_granted(), 1u);
}

TEST_F(SupervisorTest, AMissingBatteryPausesTheCountdownAndAStopEndsIt) {
    start_supervisor();
    run([] {
        // Both events arrive before any second has passed, so the countdown is paused with all 30
        // seconds left.
        fake_power_service::publish(PowerEventBatteryCriticalStart);
        fake_power_service::publish(PowerEventBatteryNotPresent);
    });
    // Longer than the whole countdown, so a count running unseen behind the other warning would
    // have tried to power off by now.
    advance(40000);
    EXPECT_EQ(shown(GuiDisplayIdFront), kNotReadyFront);
    EXPECT_EQ(fake_power_service::power_off_granted() + fake_power_service::power_off_refused(), 0u);
    run([] { fake_power_service::publish(PowerEventBatteryPresent); });
    wait_idle();
    EXPECT_EQ(shown(GuiDisplayIdFront), kCriticalFront30);
    advance(1000);
    EXPECT_EQ(shown(GuiDisplayIdFront), "Connect charger\nPower off in 29 sec.");
    run([] { fake_power_service::publish(PowerEventBatteryCriticalStop); });
    // Again longer than what was left, to show that the stop ended the count and did not just hide
    // it.
    advance(40000);
    EXPECT_EQ(shown(GuiDisplayIdFront), "");
    EXPECT_EQ(fake_power_service::power_off_granted(), 0u);
}

TEST_F(SupervisorTest, ABatteryMissingAtStartIsShownAtOnce) {
    // No event is published in this test, so the warning can come only from the state read at
    // start.
    fake_power_service::set_battery_ready(false);
    start_supervisor();
    EXPECT_EQ(shown(GuiDisplayIdFront), kNotReadyFront);
}

TEST_F(SupervisorTest, TheLowBatteryBannerShowsForFiveSecondsFromTheLastStart) {
    start_supervisor();
    run([] { fake_power_service::publish(PowerEventBatteryLowStart); });
    wait_idle();
    EXPECT_EQ(shown(GuiDisplayIdFront), kLowFront);
    advance(3000);
    run([] { fake_power_service::publish(PowerEventBatteryLowStart); });
    // 7990 ms after the first start but 10 ms short of five seconds after the second. A timer not
    // begun again would have cleared the banner 2000 ms after the second start. The next 20 ms
    // cross the limit.
    advance(4990);
    EXPECT_EQ(shown(GuiDisplayIdFront), kLowFront) << "a new start begins the five seconds again";
    advance(20);
    EXPECT_EQ(shown(GuiDisplayIdFront), "");
    EXPECT_NE(log->text().find("Clearing battery low warning"), std::string::npos);
}

TEST_F(SupervisorTest, AWillRebootFromMatterShowsTheRestartWarningOnceTheServiceIsThere) {
    start_supervisor();
    MivoPubSub* channel = nullptr;
    {
        /* The Matter service appears and stays for the boot; the supervisor finds it. */
        mivo_test::LastingSetUp set_up;
        run([&] {
            channel = mivo_pubsub_alloc();
            // The record is the channel itself, as the fixture's matter_get_pubsub only casts the
            // one to the other.
            mivo_record_create(MATTER_RECORD, channel);
        });
        // Time for the running supervisor to notice the record and subscribe, as events published
        // earlier would not reach it. It stays inside the scope so that what the supervisor sets
        // up then counts as lasting too.
        advance(1100);
    }
    run([&] {
        MatterEvent other = {};
        // An event of another type goes first, to show that the supervisor looks at the type and
        // not just at the arrival.
        other.type = MatterEventTypeFabricCountChanged;
        mivo_pubsub_publish(channel, &other);
    });
    wait_idle();
    EXPECT_EQ(shown(GuiDisplayIdFront), "");
    run([&] {
        MatterEvent event = {};
        event.type = MatterEventTypeWillReboot;
        mivo_pubsub_publish(channel, &event);
    });
    wait_idle();
    EXPECT_EQ(shown(GuiDisplayIdFront), "Restarting device...");
}

/* A link error: when it reboots the device, and the warning it always leaves. */
struct IntercomCase {
    IntercomStatus status;
    // Ticks since boot, not since the supervisor started.
    uint32_t at_ms;
    bool debug;
    bool reboots;
    // False only for a status that is not an error; a reboot does not take the warning away.
    bool warns;
};

class SupervisorIntercomTest : public SupervisorTest, public ::testing::WithParamInterface<IntercomCase> {};

TEST_P(SupervisorIntercomTest, ALinkErrorRebootsOnlyWhenLateAndNotInDebugAndNotSync) {
    const IntercomCase& c = GetParam();
    // Set before the start, so the supervisor has it whenever it looks.
    if(c.debug) run([] { mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug); });
    start_supervisor();
    // The link is good first, so that the status under test arrives as a change.
    set_intercom_status(IntercomStatusOk);
    advance_to(c.at_ms);
    set_intercom_status(c.status);
    // Time to handle the status and, where due, to ask for the reboot.
    advance(200);
    EXPECT_EQ(fake_power_service::reboots(), c.reboots ? 1u : 0u);
    if(c.reboots) {
        EXPECT_EQ(fake_power_service::last_reboot_mode(), PowerRebootNormal);
    }
    EXPECT_EQ(shown(GuiDisplayIdFront), c.warns ? kIntercomFront : "");
    if(c.warns) {
        EXPECT_NE(log->text().find("Intercom error received: 0x"), std::string::npos);
    }
    // Cleared again so that debug mode does not carry over into another test.
    if(c.debug) run([] { mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug); });
}

// The first two rows differ only in time: a framing error at 10 s just warns, at 31 s it also
// reboots. The next rows keep the late time and change one thing each: a timeout reboots too, a
// sync error or debug mode does not, and an unknown status does not even warn.
INSTANTIATE_TEST_SUITE_P(Table, SupervisorIntercomTest,
    ::testing::Values(IntercomCase{IntercomStatusErrorFraming, 10000, false, false, true},
        IntercomCase{IntercomStatusErrorFraming, 31000, false, true, true},
        IntercomCase{IntercomStatusErrorTimeout, 31000, false, true, true},
        IntercomCase{IntercomStatusErrorSync, 31000, false, false, true},
        IntercomCase{IntercomStatusErrorFraming, 31000, true, false, true},
        IntercomCase{IntercomStatusUnknown, 31000, false, false, false}),
    [](const auto& info) {
        const IntercomCase& c = info.param;
        // Test names must be unique. The framing error at 31000 stands in the table twice, and
        // only the Debug ending tells the two apart.
        return "Status" + std::to_string(c.status) + "At" + std::to_string(c.at_ms) + (c.debug ? "Debug" : "");
    });

TEST_F(SupervisorTest, ALockingWarningSwallowsEveryKeyAndAnOtherOneLetsThemThrough) {
    start_supervisor();
    locked([&] { gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), main_layer_callback, nullptr); });
    // The rows build on each other on one running supervisor: the missing battery reported in the
    // second row still stands in the next two, until BatteryPresent lifts the lock.
    const struct {
        PowerEventType event;
        InputKey key;
        bool reaches_main;
    } cases[] = {
        {PowerEventBatteryLowStart, InputKeyOk, true},
        {PowerEventBatteryNotPresent, InputKeyOk, false},
        {PowerEventBatteryNotPresent, InputKeyBack, false},
        {PowerEventBatteryNotPresent, InputKeyUp, false},
        {PowerEventBatteryPresent, InputKeyBack, true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.event) + " " + std::to_string(c.key));
        run([&] { fake_power_service::publish(c.event); });
        wait_idle();
        // Reset after the event has been handled, so that only this row's stroke counts.
        main_layer_keys = 0;
        stroke(c.key);
        EXPECT_EQ(main_layer_keys.load() > 0, c.reaches_main);
    }
    locked([&] { gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), main_layer_callback); });
}

/* The callbacks of other threads never wait for the supervisor: with the supervisor held up on
 * the GUI lock, a burst of battery events returns at once, and the supervisor then shows what
 * the burst left standing. */
TEST_F(SupervisorTest, ABusySupervisorNeverHoldsUpThePowerThread) {
    start_supervisor();
    {
        // Holds the GUI lock for 5000 ms on a thread of its own, which stops the supervisor as
        // soon as it wants to draw.
        mivo_test::Job holder = mivo_test::spawn([this] {
            gui_lock(gui);
            mivo_delay_ms(5000);
            gui_unlock(gui);
        });
        ASSERT_TRUE(mivo_test::run(
            [] {
                // With the one after the loop these are 61 events, and all must be taken within
                // 1000 ticks, long before the lock is free.
                for(int i = 0; i < 20; i++) {
                    fake_power_service::publish(PowerEventBatteryLowStart);
                    fake_power_service::publish(PowerEventBatteryNotPresent);
                    fake_power_service::publish(PowerEventBatteryPresent);
                }
                // The last word on the battery: it is missing, on top of the low warning from the
                // loop.
                fake_power_service::publish(PowerEventBatteryNotPresent);
            },
            {.max_ticks = 1000}))
            << "the power thread waited for the supervisor";
        ASSERT_TRUE(holder.wait(10000));
    }
    wait_idle();
    EXPECT_EQ(shown(GuiDisplayIdFront), kNotReadyFront);
    run([] { fake_power_service::publish(PowerEventBatteryPresent); });
    wait_idle();
    // The low battery start from the burst was not lost; it only stood beneath the other warning.
    EXPECT_EQ(shown(GuiDisplayIdFront), kLowFront);
}

/* The GUI thread, dispatching under the GUI lock, never waits for the supervisor, which waits
 * for that lock to draw: a flood of OK presses on a storage warning is all taken in. */
TEST_F(SupervisorTest, AFloodOfOkPressesNeverHoldsUpTheGuiThread) {
    // Unmounted before the start, so that the supervisor finds the volume missing and shows the
    // warning that answers to OK.
    run([this] { EXPECT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK); });
    start_supervisor();
    ASSERT_EQ(shown(GuiDisplayIdFront), kNoExternalFront);
    ASSERT_TRUE(mivo_test::run(
        [this] {
            // Only presses, without Short or Release. If one of the 40 waited for the supervisor,
            // the run would exceed its 2000 ticks and fail.
            for(int i = 0; i < 40; i++) {
                InputEvent event = {InputKeyOk, InputTypePress, 0, uint32_t(i)};
                mivo_pubsub_publish(input_events, &event);
            }
        },
        {.max_ticks = 2000}))
        << "the GUI thread waited for the supervisor";
}

/* The card repairs: the first OK press asks, the second one formats the volume, which is not
 * mounted, then the device reboots with a fresh NVM record. */
struct RepairCase {
    const char* volume;
    const char* warning;
    // Part of the log line that reports the finished format.
    const char* success;
};

class SupervisorRepairTest : public SupervisorTest, public ::testing::WithParamInterface<RepairCase> {};

TEST_P(SupervisorRepairTest, AMissingVolumeIsFormattedAfterAConfirmationAndTheDeviceReboots) {
    const RepairCase& c = GetParam();
    const std::string old_file = std::string(c.volume) + "/old.txt";
    // Written while the volume is still mounted. It must outlive the first OK and be gone after
    // the format.
    put_host_file(old_file, "old");
    run([&] {
        /* A backup volume that did not mount is not protected. */
        storage_backup_set_readonly(storage, false);
        EXPECT_EQ(storage_sd_unmount(storage, c.volume), FSE_OK);
        // A marker: it is set here only to see later whether the NVM record was reset.
        mivo_hal_nvm_set_flag(MivoHalNvmFlagDetailedFilename);
    });
    start_supervisor();
    ASSERT_EQ(shown(GuiDisplayIdFront), c.warning);
    // A whole stroke, with its Press, Short and Release, must count as one OK, or this one would
    // already confirm.
    stroke(InputKeyOk);
    EXPECT_EQ(shown(GuiDisplayIdFront), kConfirmFront);
    EXPECT_EQ(fake_power_service::reboots(), 0u) << "nothing happens before the confirmation";
    EXPECT_TRUE(host_exists(old_file));
    stroke(InputKeyOk);
    advance(200);
    EXPECT_NE(log->text().find(c.success), std::string::npos) << log->text();
    EXPECT_EQ(fake_power_service::reboots(), 1u);
    EXPECT_FALSE(host_exists(old_file));
    // Starts as true, so the check below passes only if the flag was really read as cleared.
    bool flag = true;
    run([&] { flag = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDetailedFilename); });
    EXPECT_FALSE(flag) << "the NVM record is reset before the reboot";
}

// Both volumes go through the same steps and differ only in path, warning and log line.
INSTANTIATE_TEST_SUITE_P(Table, SupervisorRepairTest,
    ::testing::Values(RepairCase{"/ext", "Partition corrupted\nPress OK to format",
                          "External partition formatted successfully"},
        RepairCase{"/bkp", "Backup corrupted\nPress OK to format", "Backup partition formatted successfully"}));

TEST_F(SupervisorTest, BackCallsOffAFormatThatWasAskedFor) {
    put_host_file("/ext/old.txt", "old");
    run([this] { EXPECT_EQ(storage_sd_unmount(storage, "/ext"), FSE_OK); });
    start_supervisor();
    stroke(InputKeyOk);
    ASSERT_EQ(shown(GuiDisplayIdFront), kConfirmFront);
    stroke(InputKeyBack);
    EXPECT_EQ(shown(GuiDisplayIdFront), kNoExternalFront);
    // Had Back left the confirmation standing, this OK would format the volume. It must ask again
    // instead.
    stroke(InputKeyOk);
    EXPECT_EQ(shown(GuiDisplayIdFront), kConfirmFront) << "asks again";
    // Time for a format or a reboot to show itself, had one been started.
    advance(1000);
    EXPECT_EQ(fake_power_service::reboots(), 0u);
    EXPECT_TRUE(host_exists("/ext/old.txt"));
}

// Changes only the card that the fixture prepares, so the supervisor meets one without partitions
// when it starts.
class SupervisorBlankCardTest : public SupervisorTest {
protected:
    const char* card_condition() const override { return "unformatted"; }
};

TEST_F(SupervisorBlankCardTest, ACardWithoutPartitionsIsRepartitionedAfterAConfirmation) {
    start_supervisor();
    ASSERT_EQ(shown(GuiDisplayIdFront), "No partitions\nPress OK to format");
    EXPECT_NE(log->text().find("No partitions found"), std::string::npos);
    // The first OK asks and the second confirms, as for a single volume.
    stroke(InputKeyOk);
    stroke(InputKeyOk);
    advance(200);
    EXPECT_NE(log->text().find("Filesystem was successfully created"), std::string::npos) << log->text();
    EXPECT_EQ(fake_power_service::reboots(), 1u);
}

} // namespace
} // namespace supervisor_test
