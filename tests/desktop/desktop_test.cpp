/* The desktop over the loader with test apps, the GUI and the input service, in stepped time: the
 * boot, the switch, explicit requests, the cover of a change, and apps that will not leave. */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "anim_writer.h"
#include "command_run.h"
#include "desktop_i.h"
#include "gui_fixture.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "test_apps.h"

namespace {

using mivo_test::advance;
using mivo_test::advance_until;
using Journal = std::vector<std::string>;

// Tests drive the desktop through the input service's switch keys or through direct requests, and
// read the outcome from the journal the test apps write. The fixture brings up the GUI and the
// loader before a test starts the desktop itself.
class DesktopTest : public gui_test::GuiTest {
protected:
    bool with_input_service() const override { return true; }
    void SetUp() override {
        GuiTest::SetUp();
        test_apps::start_loader();
    }
    void start_desktop() {
        mivo_test::LastingSetUp set_up;
        run([this] {
            MivoThread* thread = mivo_thread_alloc_service("DesktopSrv", 8192, desktop_srv, nullptr);
            mivo_thread_set_appid(thread, "desktop");
            mivo_thread_start(thread);
            // The record is opened after the service thread has been started, and the handle then
            // serves the whole test.
            desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
        });
    }
    /* The desktop up, Power On replaced by the app of `position`. */
    void boot_to(InputSwitchPosition position, const std::string& first_app_entry) {
        // The switch is moved right after the start, so the app waited for is the one of that
        // position. The further 300 ms let the change finish, and clearing the journal last leaves
        // a test with its own entries alone.
        start_desktop();
        move_switch(position);
        ASSERT_TRUE(wait_for(first_app_entry));
        advance(300);
        test_apps::clear_journal();
    }
    void move_switch(uint8_t position) {
        // The position is used as an offset from InputKeyZolt, so the switch keys must stay in the
        // same order as the positions.
        run([this, position] { input_key_toggle(input, InputKey(InputKeyZolt + position)); });
    }
    bool replace(const char* name, const char* args = nullptr) {
        // The answer tells whether the request was accepted, not whether the app started: a
        // request for an unknown app is accepted too.
        bool taken = false;
        run([&] { taken = desktop_replace_current_app(desktop, name, args); });
        return taken;
    }
    bool wait_for(const std::string& entry, KernelTick max_ticks = 5000) {
        return advance_until(
            [&] {
                // The whole journal is searched, so an entry from an earlier change also satisfies
                // the wait. Clear the journal first when the same app may start twice.
                Journal journal = test_apps::journal();
                return std::find(journal.begin(), journal.end(), entry) != journal.end();
            },
            max_ticks);
    }
    bool fade_shown() {
        bool shown = false;
        locked([&] { shown = widget_is_visible(desktop->overlay.fade_out_widget); });
        return shown;
    }
    std::vector<uint8_t> front() { return fake_displays::last_front(); }

    Desktop* desktop = nullptr;
};

TEST_F(DesktopTest, BootRunsPowerOnThenTheAppOfTheFirstKnownPosition) {
    mivo_test::LogCapture log;
    start_desktop();
    ASSERT_TRUE(wait_for("start power_on - 10"));
    /* Nothing is reported by the switch: the input service assumes Zolt after 1500 ms. */
    advance(1000);
    EXPECT_EQ(test_apps::journal(), Journal{"start power_on - 10"});
    // Together with the 1000 ms already passed this allows up to 3000 ms, well beyond the 1500 ms
    // after which Zolt is assumed.
    ASSERT_TRUE(wait_for("start zolt - 10", 2000));
    EXPECT_EQ(test_apps::journal(), (Journal{"start power_on - 10", "end power_on", "start zolt - 10"}));
    advance(300);
    EXPECT_FALSE(fade_shown());
    EXPECT_EQ(log.text().find("Failed to run startup app"), std::string::npos);
}

struct MoveCase {
    std::vector<uint8_t> positions; /* each 30 ms after the last */
    const char* started;            /* journal entry of the app that follows */
};

TEST_F(DesktopTest, TheSwitchStartsOneAppForThePositionItSettlesIn) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    // The cases share one boot, so each leaves from the app the one before it started: the last
    // goes from soft_off back to zolt. Reordering them changes which app is told to exit.
    for(const MoveCase& c : {
            MoveCase{{InputSwitchPositionApps}, "start apps_menu - 10"},
            MoveCase{{InputSwitchPositionStatus}, "start zolt custom 10"},
            MoveCase{{InputSwitchPositionSettings, InputSwitchPositionOff, InputSwitchPositionApps},
                "start apps_menu - 10"},
            MoveCase{{InputSwitchPositionOff}, "start soft_off - 10"},
            MoveCase{{InputSwitchPositionZolt}, "start zolt - 10"},
        }) {
        SCOPED_TRACE(c.started);
        test_apps::clear_journal();
        for(uint8_t position : c.positions) {
            move_switch(position);
            /* Covered at once, while the old app is told what is coming. */
            EXPECT_TRUE(fade_shown());
            advance(30);
        }
        ASSERT_TRUE(wait_for(c.started));
        advance(300);
        Journal journal = test_apps::journal();
        // Three entries exactly: the old app is told once and ends once, even after three
        // movements, and the positions passed on the way start nothing.
        ASSERT_EQ(journal.size(), 3u) << ::testing::PrintToString(journal);
        // Searching backwards from index 0 is a test for a prefix. The name after it is left open
        // because the old app differs from case to case.
        EXPECT_EQ(journal[0].rfind("about_to_exit ", 0), 0u);
        EXPECT_EQ(journal[1].rfind("end ", 0), 0u);
        EXPECT_EQ(journal[2], c.started);
        EXPECT_FALSE(fade_shown());
    }
}

TEST_F(DesktopTest, AnAppThatCannotStartIsReportedByTheMessageApp) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    // The request is accepted although no such app exists. The failure shows up later, once zolt
    // has already ended, which is why the message app takes its place.
    ASSERT_TRUE(replace("nope", "x"));
    ASSERT_TRUE(wait_for("start message Application \"nope\" not found 10"));
    advance(300);
    EXPECT_EQ(test_apps::journal(), (Journal{"about_to_exit zolt", "end zolt",
                                        "start message Application \"nope\" not found 10"}));
    EXPECT_FALSE(fade_shown());
}

TEST_F(DesktopTest, ThreeRequestsWaitWhileTheDesktopIsBusyAndTheLastOneWins) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    std::vector<bool> taken;
    /* Above the desktop's priority, so that it takes none of them meanwhile. */
    mivo_test::RunOptions high;
    high.priority = MivoThreadPriorityHigh;
    ASSERT_TRUE(mivo_test::run(
        [&] {
            // Four requests are made in one go to overfill the room for waiting ones. The fourth
            // is refused, so the last accepted is "calm"; the two before it must leave no trace in
            // the journal.
            for(const char* name : {"apps_menu", "settings_menu", "calm", "soft_off"}) {
                taken.push_back(desktop_replace_current_app(desktop, name, nullptr));
            }
        },
        high));
    EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false}));
    ASSERT_TRUE(wait_for("start calm - 10"));
    advance(300);
    EXPECT_EQ(test_apps::journal(), (Journal{"about_to_exit zolt", "end zolt", "start calm - 10"}));
}

TEST_F(DesktopTest, GivingUpOnAnAppWithoutSignalsUncoversItAndTheSwitchStillWorks) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    ASSERT_TRUE(replace("deaf"));
    ASSERT_TRUE(wait_for("start deaf - 10"));
    advance(300);

    mivo_test::LogCapture log;
    // The running app has no signal handler, so it cannot be asked to leave and the desktop has to
    // give up on the change.
    move_switch(InputSwitchPositionApps);
    EXPECT_TRUE(fade_shown());
    advance(300);
    /* Two refusals, then the app stays in front, uncovered. */
    EXPECT_TRUE(test_apps::app_running());
    EXPECT_FALSE(fade_shown());
    size_t refusals = 0;
    // Each log write that holds the phrase adds one, so the sum is the number of times the app was
    // asked in vain.
    for(const std::string& write : log.writes()) refusals += write.find("no signal handler installed") != std::string::npos;
    EXPECT_EQ(refusals, 2u);

    /* The next movement is a change of its own, covered again. */
    move_switch(InputSwitchPositionSettings);
    EXPECT_TRUE(fade_shown());
    advance(300);
    EXPECT_FALSE(fade_shown());

    /* When the app ends by itself, the position's app follows. */
    test_apps::clear_journal();
    // The switch last moved to Settings, after Apps. The app that follows must be that of the
    // newest position, not of the first change that was given up.
    test_apps::finish();
    ASSERT_TRUE(wait_for("start settings_menu - 10"));
    // No "about_to_exit" entry here: the app ended on its own and was not told to.
    EXPECT_EQ(test_apps::journal(), (Journal{"end deaf", "start settings_menu - 10"}));
}

TEST_F(DesktopTest, TheFadeCoversTheFrontDisplayDuringAChange) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    /* Something lit beneath the cover, on the Main layer. */
    locked([&] {
        // The widget hangs on the layer's root and not on an app's view, so it is still there
        // after the apps have changed and can be measured again at the end.
        Widget* lit = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
        widget_set_background_color(lit, Color{255, 255, 255, 255});
    });
    advance(100);
    auto lit_pixels = [&] {
        std::vector<uint8_t> frame = front();
        // A byte counts as lit above 200, so a partly faded white drops out of the count before it
        // is fully black. A count equal to the frame size means that the whole display is
        // uncovered.
        return static_cast<size_t>(std::count_if(frame.begin(), frame.end(), [](uint8_t v) { return v > 200; }));
    };
    EXPECT_EQ(lit_pixels(), static_cast<size_t>(fake_displays::kFrontFrameSize));
    move_switch(InputSwitchPositionApps);
    advance(20);
    size_t while_fading = lit_pixels();
    // At 20 ms the fade has begun but must not have blacked out the display in one step.
    EXPECT_GT(while_fading, 0u);
    /* Near black by the end of the fade, just before the switch has rested long enough. */
    advance(70);
    EXPECT_EQ(lit_pixels(), 0u);
    // At 90 ms the old app has been told but has not ended, so the display is dark before the
    // change of apps can be seen.
    EXPECT_EQ(test_apps::journal(), Journal{"about_to_exit zolt"});
    ASSERT_TRUE(wait_for("start apps_menu - 10"));
    advance(100);
    EXPECT_EQ(lit_pixels(), static_cast<size_t>(fake_displays::kFrontFrameSize));
}

TEST_F(DesktopTest, APinnedAppIgnoresTheSwitch) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    run([this] { desktop_pin_current_app(desktop, true); });
    move_switch(InputSwitchPositionApps);
    advance(500);
    // The journal stays empty: a pinned app is not even told that it is about to exit.
    EXPECT_EQ(test_apps::journal(), Journal{});
    EXPECT_FALSE(fade_shown());
    run([this] { desktop_pin_current_app(desktop, false); });
    // Settings is a new position after Apps, so this is a real movement for the desktop once the
    // pin is gone.
    move_switch(InputSwitchPositionSettings);
    EXPECT_TRUE(wait_for("start settings_menu - 10"));
}

struct OpenCase {
    const char* args;
    const char* started;
};

TEST_F(DesktopTest, TheLoaderCommandOpensAnAppThroughTheDesktop) {
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    // The second case gives the displayed name in quotes, which starts soft_off. The two spaces
    // before its arguments and the space and line end after them are dropped, leaving "now
    // please". In the third, the first word is the app and "timer" its argument.
    for(OpenCase c : {
            OpenCase{"open calm", "start calm - 10"},
            OpenCase{"open \"Software Power Off\"  now please \r\n", "start soft_off now please 10"},
            OpenCase{"open Zolt timer", "start zolt timer 10"},
        }) {
        SCOPED_TRACE(c.args);
        std::string reply;
        run([&] {
            mivo_test::CommandRun cmd(loader_cli_command, c.args);
            reply = cmd.read();
        });
        // An open that works prints nothing, so text in the reply would be an error.
        EXPECT_EQ(reply, "");
        // The journal is not cleared between the cases. That is harmless because the three entries
        // differ.
        EXPECT_TRUE(wait_for(c.started));
        advance(300);
    }
}

/* A mask of four white frames at 10 frames a second, with the sections asked for. */
std::string mask_file(const std::vector<animgen::SectionRange>& sections) {
    animgen::Animation a;
    a.width = GUI_FRONT_WIDTH;
    a.height = GUI_FRONT_HEIGHT;
    a.fps = 10;
    for(int i = 0; i < 4; i++) {
        animgen::Frame frame;
        // Three bytes a pixel, all 255, make the frame fully white.
        frame.rgb.assign(GUI_FRONT_WIDTH * GUI_FRONT_HEIGHT * 3, 255);
        a.frames.push_back(frame);
    }
    a.sections = sections;
    std::vector<uint8_t> bytes;
    std::string error;
    // An expectation and not an assertion, since a fatal assertion of GoogleTest may be used only
    // in functions returning void.
    EXPECT_TRUE(animgen::encode(a, &bytes, &error)) << error;
    return std::string(bytes.begin(), bytes.end());
}

struct MaskCase {
    const char* what;
    bool file;
    std::vector<animgen::SectionRange> sections;
    // Whether the mask is expected on screen at all. A missing file and a file without the section
    // must both end in an ordinary change without a mask.
    bool played;
};

class DesktopMaskTest : public DesktopTest, public ::testing::WithParamInterface<MaskCase> {};

/* The switch moves down (Zolt to Apps): the mask plays "left_to_right", only when it can. */
TEST_P(DesktopMaskTest, TheMaskUncoversTheNextAppOnlyWhenItsFileAndSectionAreThere) {
    const MaskCase& c = GetParam();
    // The file is put in place before the boot, so it is already there when the desktop starts.
    if(c.file) put_host_file(DESKTOP_MASK_PATH, mask_file(c.sections));
    boot_to(InputSwitchPositionZolt, "start zolt - 10");
    auto mask_shown = [&] {
        bool shown = false;
        locked([&] { shown = widget_is_visible(anim_player_get_base(desktop->overlay.mask_anim)); });
        return shown;
    };
    move_switch(InputSwitchPositionApps);
    bool ever_shown = false;
    // The mask appears at some moment within the change and goes away again, so 30 samples 10 ms
    // apart are collected and one sighting is enough.
    for(int step = 0; step < 30; step++) {
        advance(10);
        ever_shown |= mask_shown();
    }
    EXPECT_EQ(ever_shown, c.played);
    /* Played once, then out of the way. */
    advance(1000);
    EXPECT_FALSE(mask_shown());
}

using R = animgen::SectionRange;
// GoogleTest builds the test names from the text in "what", which therefore may hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Files, DesktopMaskTest,
    ::testing::Values(MaskCase{"NoFile", false, {}, false},
        MaskCase{"NoSuchSection", true, {R{"right_to_left", 0, 1}}, false},
        MaskCase{"BothSections", true, {R{"right_to_left", 0, 1}, R{"left_to_right", 2, 3}}, true}),
    [](const ::testing::TestParamInfo<MaskCase>& info) { return std::string(info.param.what); });

/* The GUI thread's callbacks and every holder of the lock would wait on an app that reaches for it. */
TEST_F(DesktopTest, ALoaderRequestUnderTheGuiLockStopsTheSystem) {
    // The loader is called from inside the locked section, and the crash is the expected result.
    // The message checked is that of the failed check, so a hang would not pass for it.
    MIVO_EXPECT_CRASH(locked([&] {
        auto* loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
        loader_get_priority(loader);
    }),
        "check failed");
}

} // namespace
