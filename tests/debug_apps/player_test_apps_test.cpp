/* The animation and Lottie players, the GUI test, the storage benchmark and the dummy app,
 * started from the debug list in stepped time. */
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "animation_player_app.h"
#include "debug_apps_fixture.h"
#include "dummy_app.h"
#include "fake_audio_service.h"
#include "gui_test_app.h"
#include "heap_leak_check.h"
#include "lottie_player_app.h"
#include "lottie_service.h"
#include "mivo/core/record.h"
#include "solid_anim.h"
#include "storage_benchmark.h"

namespace debug_apps_test {

namespace {

// The second column is the name by which the tests start an app, so it must match their strings
// exactly: "Lottie Player" has a blank and "StorageBenchmark" has none.
constexpr VarloInternalApplication kRows[] = {
    {animation_player_app, "AnimationPlayer", "animation_player", 2048, VarloInternalApplicationFlagDefault},
    {lottie_player_app, "Lottie Player", "lottie_player", 4096, VarloInternalApplicationFlagDefault},
    {gui_test_app, "Gui Test", "gui_test", 4096, VarloInternalApplicationFlagDefault},
    {storage_benchmark, "StorageBenchmark", "storage_benchmark", 4096, VarloInternalApplicationFlagDefault},
    {dummy_app, "Dummy", "dummy", 2048, VarloInternalApplicationFlagDefault},
};

} // namespace

// Stands outside the unnamed namespaces to have external linkage. The radio apps' test defines the
// same function with its own table, so the two files belong in separate test programs. The span
// stays valid because kRows has static storage.
std::span<const VarloInternalApplication> rows(void) {
    return kRows;
}

namespace {

class PlayerTestAppsTest : public DebugAppTest {
protected:
    // Must come before the Lottie player is started. The record is opened once and closed again
    // before this returns, so the service has been reached by then. The thread is not joined here,
    // hence the lasting set-up.
    void start_lottie_service() {
        mivo_test::LastingSetUp lasting;
        run([] {
            MivoThread* thread = mivo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
            mivo_thread_set_appid(thread, "lottie");
            mivo_thread_start(thread);
            mivo_record_open(RECORD_LOTTIE);
            mivo_record_close(RECORD_LOTTIE);
        });
    }
    /* The first pixel of the front frame, red, green, blue. */
    uint32_t front_first_pixel() {
        // The frame stores blue first and red third, so the bytes 00 00 FF come out as 0xFF0000,
        // the pure red the test expects.
        std::vector<uint8_t> drawn = frame(GuiDisplayIdFront);
        return uint32_t(drawn[2]) << 16 | uint32_t(drawn[1]) << 8 | drawn[0];
    }
    uint8_t back_first_pixel() { return frame(GuiDisplayIdBack)[0]; }
};

// The text up to the first colon is cut off whatever it says, but it chooses the back display only
// if it is exactly "back". So "backside:/ext/a.anim" plays /ext/a.anim on the front, and
// "back:x:y" keeps the second colon in its path x:y. Without a colon the whole argument is the
// path; a null argument gives the front display and an empty path.
TEST(AnimationPlayerArgument, OnlyTheBackPrefixChoosesTheBackDisplay) {
    const struct {
        const char* arg;
        GuiDisplayId display;
        const char* path;
    } cases[] = {
        {"back:/ext/a.anim", GuiDisplayIdBack, "/ext/a.anim"},
        {"front:/ext/a.anim", GuiDisplayIdFront, "/ext/a.anim"},
        {"backside:/ext/a.anim", GuiDisplayIdFront, "/ext/a.anim"},
        {"/ext/a.anim", GuiDisplayIdFront, "/ext/a.anim"},
        {"back:x:y", GuiDisplayIdBack, "x:y"},
        {nullptr, GuiDisplayIdFront, ""},
    };
    for(const auto& c : cases) {
        AnimationPlayerTarget target = animation_player_parse_argument(c.arg);
        EXPECT_EQ(target.display, c.display) << (c.arg ? c.arg : "NULL");
        EXPECT_EQ(target.path, c.path) << (c.arg ? c.arg : "NULL");
    }
}

TEST_F(PlayerTestAppsTest, AnimationPlayerPlaysOnTheChosenDisplayAndLabelsTheOther) {
    put_host_file("/ext/solid.anim", solid_anim::solid_anim({1}, 10, {}, 160, 80));
    // The same file is played on each display in turn, with the label expected on the other one.
    for(const char* arg : {"back:/ext/solid.anim", "/ext/solid.anim"}) {
        // Enough to tell the two arguments apart: one begins with "back:", the other with a slash.
        bool back = arg[0] == 'b';
        /* The list starts an app without an argument; the desktop passes one when asked to. */
        ASSERT_EQ(start_app("AnimationPlayer", arg), LoaderStatusOk);
        mivo_test::advance(200);
        EXPECT_EQ(texts(back ? GuiDisplayIdFront : GuiDisplayIdBack), "Look at other\nscreen") << arg;
        if(back) {
            EXPECT_NE(back_first_pixel(), 0) << "the red frame in grey";
        } else {
            EXPECT_EQ(front_first_pixel(), 0xFF0000u);
        }
        press(InputKeyBack);
        // The app has to be gone before the next pass, or the start after it, launches it again.
        ASSERT_TRUE(wait_app_end(500));
    }
    ASSERT_TRUE(start_from_list("AnimationPlayer"));
    EXPECT_EQ(texts(GuiDisplayIdBack), "Failed to load animation") << "no argument: an empty path";
    EXPECT_NE(log_text().find("[E][AnimationPlayer] \x1b[0mFailed to load animation"), std::string::npos);
}

TEST(LottiePlayerOffset, TheSlotValueCarriesTheOffset) {
    // The offset goes into the second element of "k", and the first stays 0. Numbers have six
    // decimals, so -0.4 becomes -0.400000. The comparison covers the whole string, blanks
    // included.
    EXPECT_EQ(lottie_player_offset_json("wave_offset", -0.4f),
        "{ \"wave_offset\": {  \"p\": {   \"a\": 0,   \"k\": [     0.000000,     -0.400000   ]}}}");
}

// Has two halves: with the real file no slot override may fail, and with a missing file the same
// key press must log a failure. The second half shows that the message looked for in the first
// does appear when an override is refused.
TEST_F(PlayerTestAppsTest, LottiePlayerPlaysTheWaveAndMovesItsOffset) {
    std::ifstream wave(DEBUG_APPS_WAVE_JSON);
    std::stringstream content;
    content << wave.rdbuf();
    // A wave file that cannot be opened on the host leaves the content empty, so this stops the
    // test here instead of at a confusing failure in the player.
    ASSERT_FALSE(content.str().empty());
    put_host_file(LOTTIE_PLAYER_DEFAULT_PATH, content.str());
    start_lottie_service();
    ASSERT_TRUE(start_from_list("Lottie Player"));
    mivo_test::advance(500);
    EXPECT_EQ(texts(GuiDisplayIdBack), "Playing animation:\n/ext/apps_assets/lottie_player/wave.json");
    /* Each step is a slot the file has: none is refused. */
    for(int i = 0; i < 3; i++) press(InputKeyUp);
    // Five down after three up ends two steps below the start, so offsets on both sides of it are
    // tried.
    for(int i = 0; i < 5; i++) press(InputKeyDown);
    mivo_test::advance(200);
    EXPECT_EQ(log_text().find("Failed to override slot"), std::string::npos) << log_text();
    press(InputKeyBack);
    ASSERT_TRUE(wait_app_end(1000));

    // The app stays open after a failed load and names the path on the back display; it still
    // takes keys, which the next press relies on.
    ASSERT_EQ(start_app("Lottie Player", "/ext/none.json"), LoaderStatusOk);
    mivo_test::advance(200);
    EXPECT_EQ(texts(GuiDisplayIdBack), "Failed to load:\n/ext/none.json");
    press(InputKeyUp);
    EXPECT_NE(log_text().find("[E][LottiePlayer] \x1b[0mFailed to override slot"), std::string::npos);
}

// Up means two things here: between edits it moves along the list, and during an edit it changes
// the value. Ok begins an edit and Back ends it, so each group of presses has to leave its edit
// before the next Up can move on.
TEST_F(PlayerTestAppsTest, GuiTestLogsEveryChange) {
    ASSERT_TRUE(start_from_list("Gui Test"));
    /* Mode: edit, one up, end with Back (which reports the value). */
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyBack);
    /* Power: two entries on, two steps up. */
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyBack);
    /* Time: two entries on, one step up. */
    press(InputKeyUp);
    press(InputKeyUp);
    press(InputKeyOk);
    press(InputKeyUp);
    press(InputKeyBack);
    std::string log = log_text();
    for(const char* line : {"Mode set: Tx", "Power set: 4", "Time set: 0:05"}) {
        EXPECT_NE(log.find(std::string("[I][GuiTest] \x1b[0m") + line), std::string::npos) << line << "\n" << log;
    }
    EXPECT_TRUE(app_running()) << "Back that ends an edit is the list's";
    press(InputKeyBack);
    EXPECT_TRUE(wait_app_end(500));
}

TEST(StorageBenchmarkTiming, SpansAcrossTheCounterWrapAreShort) {
    // Unsigned subtraction carries the span over the wrap: from 0xFFFFFF00 to 0 are 0x100 cycles
    // and another 0x100 follow, giving 0x200. This holds for spans shorter than one full turn of
    // the 32-bit counter.
    const struct {
        uint32_t start, end, cycles;
    } cases[] = {
        {1000, 5000, 4000},
        {0xFFFFFF00u, 0x100u, 0x200u},
        {0xFFFFFFFFu, 0, 1},
    };
    for(const auto& c : cases) EXPECT_EQ(storage_benchmark_elapsed_cycles(c.start, c.end), c.cycles) << c.start;
    /* Ten passes of 1.6 million cycles at 160 cycles a microsecond: 10 ms each. */
    EXPECT_DOUBLE_EQ(storage_benchmark_pass_seconds(16000000, 160, 10), 0.01);
}

TEST_F(PlayerTestAppsTest, StorageBenchmarkLogsTheTreeSpeedsAndNoMismatch) {
    // A nested file and one beside it, so the listing has directories to descend into and count.
    put_host_file("/ext/a/b/one.txt", "1");
    put_host_file("/ext/a/two.txt", "2");
    ASSERT_TRUE(start_from_list("StorageBenchmark"));
    ASSERT_TRUE(wait_app_end(60000));
    std::string log = log_text();
    EXPECT_NE(log.find("SD card is alive"), std::string::npos) << log;
    EXPECT_NE(log.find("Listing /ext directory"), std::string::npos);
    EXPECT_NE(log.find("Total directories: "), std::string::npos);
    // The sizes are logged in bytes, so 1 block is looked up as 512 and 256 blocks as 131072. The
    // words after the number keep 512 from matching 5120.
    for(size_t blocks : {1, 2, 5, 10, 50, 64, 128, 256}) {
        std::string size = std::to_string(blocks * 512);
        EXPECT_NE(log.find("Write " + size + " bytes took "), std::string::npos) << size;
        EXPECT_NE(log.find("Read " + size + " bytes took "), std::string::npos) << size;
    }
    // A read that differs from what was written would be logged as a mismatch, so its absence is
    // the check on the data; the speeds themselves are not judged, since they depend on the run.
    EXPECT_EQ(log.find("mismatch"), std::string::npos) << log;
    EXPECT_EQ(log.find("Failed"), std::string::npos) << log;
    /* The last write pass: ten buffers of 256 blocks. */
    EXPECT_EQ(host_file("/ext/benchmark.bin").size(), 10u * 256 * 512) << "the file stays on the card";
}

// Differs from its base in the card alone: the fixture asks card_condition() for the state to set
// up, and this override answers with a missing card.
class DeadCardTest : public PlayerTestAppsTest {
protected:
    const char* card_condition() const override { return "absent"; }
};

TEST_F(DeadCardTest, StorageBenchmarkOnADeadCardEndsAtOnce) {
    ASSERT_EQ(start_app("StorageBenchmark"), LoaderStatusOk);
    ASSERT_TRUE(wait_app_end(500));
    EXPECT_NE(log_text().find("[E][StorageBenchmark] \x1b[0mSD card is dead"), std::string::npos) << log_text();
    // Together with the short wait above, this shows that the app left before it touched the file
    // system.
    EXPECT_EQ(log_text().find("Listing"), std::string::npos);
}

TEST_F(PlayerTestAppsTest, DummyGreetsPlaysAndLeavesOnBackOnlyWithoutAMessage) {
    ASSERT_TRUE(start_from_list("Dummy"));
    EXPECT_EQ(texts(GuiDisplayIdFront), "Hello There");
    EXPECT_EQ(texts(GuiDisplayIdBack), "Hello There");
    press(InputKeyStart);
    // The whole list of calls is compared, so the audio has to be enabled before the sound is
    // played, and nothing else may be asked for.
    EXPECT_EQ(fake_audio_service::calls(), (std::vector<std::string>{"enable", "play /ext/audio/test.snd"}));
    press(InputKeyBack);
    ASSERT_TRUE(wait_app_end(500));

    // An argument replaces the greeting and also changes what Back does, as the next steps show.
    ASSERT_EQ(start_app("Dummy", "Lab 4"), LoaderStatusOk);
    EXPECT_EQ(texts(GuiDisplayIdBack), "Lab 4");
    press(InputKeyBack);
    // Gives the app time to end, so that finding it still running means Back was ignored and not
    // merely unprocessed.
    mivo_test::advance(200);
    EXPECT_TRUE(app_running()) << "with a message the loader ends it";
    EXPECT_TRUE(stop_app());
}

} // namespace

} // namespace debug_apps_test
