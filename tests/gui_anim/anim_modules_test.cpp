/* The animation modules on a running GUI: the ".anim" player (frames at the file's rate, the
 * load-error picture, a section that ends, frame rate 0), the animated menu, the title card's
 * bobbing, and the Lottie widget fed from the Lottie service's thread. Frames are checked in
 * the front display's frame buffer after the GUI's refresh. */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "anim_menu.h"
#include "anim_player_i.h"
#include "anim_title_card.h"
#include "anim_writer.h"
#include "graphics/graphics.h"
#include "gui_fixture.h"
#include "heap_leak_check.h"
#include "reference.h"
#include "solid_anim.h"
#include "lottie_animation.h"
#include "lottie_fixture.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace {

// Each test writes a small generated animation to a host file, builds a module on a display's Main
// root and lets time pass, then checks what is shown. Modules are touched inside locked(), while
// front_pixel() advances time outside it so that the GUI can draw. The frames of the test files
// mostly have one colour each, so a single pixel tells which frame is on. Callbacks fill counters
// and lists on the test's stack, which must live until the module is freed.
constexpr uint32_t kFrontWidth = 72;

using solid_anim::kColours;
using solid_anim::Rgb;
using solid_anim::solid_anim;

// What a front pixel shows where nothing is drawn.
constexpr Rgb kBlack{0, 0, 0};
// The colour of the load-error picture, which no test frame may share if the two are to be told
// apart.
constexpr Rgb kMagenta{255, 0, 255};

class AnimModulesTest : public gui_test::GuiTest {
protected:
    // Adds the Lottie service to the running GUI. It starts before any test body, since the Lottie
    // widget gets its frames from that thread.
    void SetUp() override {
        GuiTest::SetUp();
        mivo_test::LastingSetUp lasting;
        run([] {
            MivoThread* thread = mivo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
            mivo_thread_set_appid(thread, "lottie");
            mivo_thread_start(thread);
            /* Opening waits until the service has made its record. */
            mivo_record_open(RECORD_LOTTIE);
            // Opening served only as a wait, so the record is given back at once.
            mivo_record_close(RECORD_LOTTIE);
        });
    }

    Widget* front_root() { return gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront); }

    /* The front frame's pixel, after the GUI has drawn what is due. */
    Rgb front_pixel(int32_t x, int32_t y) {
        // Must stay outside locked(), or the GUI could not draw. Each call also costs 40 ms of
        // animation time, less than half of a 100 ms frame, so one call after a step still sees
        // that step's frame.
        mivo_test::advance(40);
        Rgb c{};
        locked([&] {
            const uint8_t* p = gui_display_get_frame_buffer(gui, GuiDisplayIdFront) + (size_t(y) * kFrontWidth + size_t(x)) * 3;
            // The buffer holds blue, green, red, so the bytes are swapped into Rgb order.
            c = Rgb{p[2], p[1], p[0]};
        });
        return c;
    }
};

TEST_F(AnimModulesTest, PlayerShowsFramesAtTheFilesRateAndLoops) {
    // The list gives how long each picture stays, in display frames: one, one and two, so a loop
    // takes four steps at 10 frames per second.
    put_host_file("/ext/three.anim", solid_anim({1, 1, 2}, 10));
    AnimPlayer* player = nullptr;
    // Atomic because the callback counts on the GUI's side while the test polls it.
    std::atomic<int> steps{0};
    locked([&] {
        player = anim_player_alloc(front_root());
        // Set before the source, so that the first frame cannot be missed.
        anim_player_set_frame_callback(player, [](AnimPlayer*, AnimFileFrameInfo, void* context) {
            (*static_cast<std::atomic<int>*>(context))++;
        }, &steps);
        EXPECT_TRUE(anim_player_set_source(player, "/ext/three.anim"));
        EXPECT_EQ(lv_timer_get_period(player->timer), 100u) << "1000 / fps ms";
    });
    /* Step by step: red, green, blue twice, red again. */
    const Rgb expected[] = {kColours[0], kColours[1], kColours[2], kColours[2], kColours[0], kColours[1]};
    for(size_t step = 0; step < std::size(expected); step++) {
        // Step n is reached with n + 1 callbacks. The 200 ms allow two frame periods for it.
        ASSERT_TRUE(mivo_test::advance_until([&] { return steps > int(step); }, 200)) << "step " << step;
        EXPECT_EQ(front_pixel(1, 1), expected[step]) << "step " << step;
    }
    /* The same path again neither restarts nor stops it. */
    const int before = steps;
    locked([&] { EXPECT_TRUE(anim_player_set_source(player, "/ext/three.anim")); });
    // Still green, the last colour of the loop above. A restart would show red here.
    EXPECT_EQ(front_pixel(1, 1), kColours[1]);
    ASSERT_TRUE(mivo_test::advance_until([&] { return steps > before; }, 200));
    // Blue follows green, so the player went on from where it was.
    EXPECT_EQ(front_pixel(1, 1), kColours[2]);
    locked([&] { anim_player_free(player); });
}

TEST_F(AnimModulesTest, MissingFileShowsTheLoadErrorPictureUntilAValidOneReplacesIt) {
    put_host_file("/ext/one.anim", solid_anim({1}, 10));
    AnimPlayer* player = nullptr;
    locked([&] {
        player = anim_player_alloc(front_root());
        // The call reports failure but still leaves something to see: the widget takes the 9 by 9
        // size of the error picture.
        EXPECT_FALSE(anim_player_set_source(player, "/ext/missing.anim"));
        // Without a valid source there is nothing to play, so starting is refused too.
        EXPECT_FALSE(anim_player_start(player));
        lv_obj_update_layout(anim_player_get_base(player));
        EXPECT_EQ(lv_obj_get_width(anim_player_get_base(player)), 9);
        EXPECT_EQ(lv_obj_get_height(anim_player_get_base(player)), 9);
    });
    /* Outline, cross and the transparent pixels between. */
    EXPECT_EQ(front_pixel(0, 0), kMagenta);
    EXPECT_EQ(front_pixel(8, 0), kMagenta);
    EXPECT_EQ(front_pixel(4, 4), kMagenta);
    // Lies between the top edge and the diagonal of the cross, so the background shows through.
    EXPECT_EQ(front_pixel(2, 1), kBlack);
    EXPECT_EQ(front_pixel(4, 8), kMagenta);
    // The same player recovers without being made anew, and both picture and size are replaced.
    locked([&] { EXPECT_TRUE(anim_player_set_source(player, "/ext/one.anim")); });
    EXPECT_EQ(front_pixel(0, 0), kColours[0]);
    EXPECT_EQ(front_pixel(8, 0), kBlack) << "the picture is 4 pixels wide now";
    locked([&] { anim_player_free(player); });
}

TEST_F(AnimModulesTest, SectionThatEndsStopsTheTimerAndFrameRateZeroShowsTheFirstFrame) {
    // Both cases end with a stopped timer, but on opposite ends of the file: the first plays
    // through to frame 2, the second never leaves frame 0.
    const struct {
        const char* name;
        uint32_t fps;
        const char* section; /* asked for without play flags; NULL: the looping "default" */
        Rgb last;
    } cases[] = {
        {"a section without loop ends on its last frame", 10, "default", kColours[2]},
        {"frame rate 0 shows the first frame and pauses", 0, nullptr, kColours[0]},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_host_file("/ext/end.anim", solid_anim({1, 1, 1}, c.fps));
        AnimPlayer* player = nullptr;
        std::vector<AnimFileFrameInfo> steps;
        locked([&] {
            player = anim_player_alloc(front_root());
            anim_player_set_frame_callback(player, [](AnimPlayer*, AnimFileFrameInfo info, void* context) {
                static_cast<std::vector<AnimFileFrameInfo>*>(context)->push_back(info);
            }, &steps);
            ASSERT_TRUE(anim_player_set_source(player, "/ext/end.anim"));
            // Setting the source began the looping "default" section. Asking for it again without
            // flags takes the loop away, so it has an end.
            if(c.section) {
                EXPECT_TRUE(anim_player_set_section(player, AnimFilePlayFlagNone, c.section));
            }
        });
        // Three frames at 10 per second need 300 ms, so a section that ends is long over by now.
        mivo_test::advance(2000);
        EXPECT_EQ(front_pixel(1, 1), c.last);
        const size_t count = steps.size();
        // A timer still running at 10 frames per second would add about ten callbacks in this
        // time.
        mivo_test::advance(1000);
        EXPECT_EQ(steps.size(), count) << "the timer stopped";
        if(c.fps == 0) {
            // The first frame is reported once, even though no timer tick follows.
            EXPECT_EQ(count, 1u);
        } else {
            // Checked first because back() on an empty vector is undefined.
            ASSERT_FALSE(steps.empty());
            EXPECT_TRUE(steps.back().flags & AnimFileFrameFlagFinished);
        }
        locked([&] { anim_player_free(player); });
    }
}

TEST_F(AnimModulesTest, AnimatedMenuMovesThroughItsTransitionsAndStaysWithoutOne) {
    /* Items 0, 1, 2 loop on one frame each; only 0 -> 1 has a transition (two frames). */
    using R = animgen::SectionRange;
    // Sections name their first and last frame, both included. Frame 0 is item 0, frames 1 and 2
    // are the transition, frames 3 and 4 are items 1 and 2, so the colour index gives the section.
    put_host_file("/ext/menu.anim",
        solid_anim({1, 1, 1, 1, 1}, 10, {R{"item-0", 0, 0}, R{"transition-0-to-1", 1, 2}, R{"item-1", 3, 3}, R{"item-2", 4, 4}}));
    AnimMenu* menu = nullptr;
    std::vector<size_t> chosen;
    locked([&] {
        menu = anim_menu_alloc(front_root());
        ASSERT_TRUE(anim_menu_set_source(menu, "/ext/menu.anim", 3));
        anim_menu_set_callback(menu, [](size_t index, void* context) {
            static_cast<std::vector<size_t>*>(context)->push_back(index);
        }, &chosen);
    });
    // Hands the event straight to the menu's widget instead of through the input queue, so the
    // answer whether it was consumed comes back at once.
    auto press = [&](InputKey key, InputType type = InputTypeShort) {
        bool consumed = false;
        locked([&] {
            InputEvent event = {key, type, 0, 1};
            consumed = widget_input(anim_menu_get_base(menu), &event);
        });
        return consumed;
    };
    EXPECT_EQ(front_pixel(1, 1), kColours[0]);
    EXPECT_TRUE(press(InputKeyDown)) << "at option 0 Down is ignored but consumed";
    mivo_test::advance(300);
    EXPECT_EQ(front_pixel(1, 1), kColours[0]);
    EXPECT_TRUE(press(InputKeyUp));
    // Enough for the two transition frames, 200 ms, and the start of the next item.
    mivo_test::advance(300);
    EXPECT_EQ(front_pixel(1, 1), kColours[3]) << "the transition played and item 1 loops";
    // The selection does move to item 2 here although the picture does not. The indices checked at
    // the end prove it.
    EXPECT_TRUE(press(InputKeyUp));
    mivo_test::advance(300);
    EXPECT_EQ(front_pixel(1, 1), kColours[3]) << "no transition from 1 to 2: the picture stays";
    EXPECT_TRUE(press(InputKeyUp)) << "at the last option Up is consumed too";
    EXPECT_TRUE(press(InputKeyOk));
    // Start chooses just as Ok does, so two entries are expected.
    EXPECT_TRUE(press(InputKeyStart));
    EXPECT_FALSE(press(InputKeyBack));
    EXPECT_FALSE(press(InputKeyRight));
    EXPECT_FALSE(press(InputKeyOk, InputTypeLong));
    // Both report index 2, the option reached without a transition, and the long Ok added none.
    EXPECT_EQ(chosen, (std::vector<size_t>{2, 2}));
    locked([&] { anim_menu_free(menu); });
}

TEST_F(AnimModulesTest, TitleCardBobsOnTheWaveAndHidesItAtItsEnd) {
    /* A wave of 8 display frames on the card at the path the card loads. */
    put_host_file(ANIM_TITLE_CARD_WAVE_PATH, solid_anim({1, 1, 1, 1, 1, 1, 1, 1}, 10, {}, 72, 16));
    AnimTitleCard* card = nullptr;
    lv_obj_t* icon = nullptr;
    locked([&] {
        card = anim_title_card_alloc(front_root());
        anim_title_card_set_title(card, "APPS");
        lv_obj_t* base = anim_title_card_get_base(card);
        // Children are found by their position in the card: 0 is the icon and 2, used below, the
        // background. Another order of creation in the card would break the test.
        icon = lv_obj_get_child(base, 0);
        anim_title_card_run_background_anim(card);
    });
    /* Offsets by the wave's frame index: 0, 0, 1, 1, 1, 1, 2, 2. */
    std::vector<int32_t> offsets;
    // Nine samples 100 ms apart cover the eight frames of the wave and one step after its end.
    for(int step = 0; step < 9; step++) {
        mivo_test::advance(100);
        locked([&] { offsets.push_back(lv_obj_get_style_translate_y(icon, 0)); });
    }
    // Joins equal neighbours, so 0, 0, 1, 1, 1, 1, 2, 2 becomes 0, 1, 2 and a sample taken one
    // step early or late does not matter. Moving back to 0 within the samples would leave a fourth
    // entry and fail.
    offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
    EXPECT_EQ(offsets, (std::vector<int32_t>{0, 1, 2}));
    locked([&] {
        lv_obj_t* background = lv_obj_get_child(anim_title_card_get_base(card), 2);
        EXPECT_FALSE(widget_is_visible(background)) << "hidden when the wave ended";
        anim_title_card_free(card);
    });
}

TEST_F(AnimModulesTest, LottieWidgetShowsRenderedFramesAndSkipsThemWhileTheLockIsHeld) {
    put_host_file("/ext/bar.json", lottie_test::bar_json(lottie_test::BarFile{}));
    LottieAnimation* animation = nullptr;
    locked([&] {
        animation = lottie_animation_alloc(front_root());
        EXPECT_TRUE(lottie_animation_set_source(animation, "/ext/bar.json"));
    });
    // The bar covers x = 1 but not x = 6. The override below shifts it by 6, which swaps the two
    // results.
    EXPECT_EQ(front_pixel(1, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(front_pixel(6, 1), kBlack);
    locked([&] { EXPECT_TRUE(lottie_animation_override_slot(animation, R"({"hor_offset":{"p":{"k":[6,0]}}})")); });
    EXPECT_EQ(front_pixel(6, 1), (Rgb{255, 255, 255}));
    EXPECT_EQ(front_pixel(1, 1), kBlack);
    // A null override is refused with false and does not crash.
    locked([&] { EXPECT_FALSE(lottie_animation_override_slot(animation, nullptr)); });

    /* Frames arriving while a thread holds the GUI lock for 300 ms are dropped, and a request
     * made with the lock held (the free) still finishes: nobody waits for ever. */
    mivo_test::RunOptions options;
    // Bounds the whole block, so threads waiting for each other make the test fail instead of
    // hanging it.
    options.max_ticks = 2000;
    EXPECT_TRUE(mivo_test::run([&] {
        // Locked by hand because the override, the delay and the free must all happen under one
        // unbroken hold.
        gui_lock(gui);
        EXPECT_TRUE(lottie_animation_override_slot(animation, R"({"hor_offset":{"p":{"k":[10,0]}}})"));
        mivo_delay_ms(300);
        // The free needs the Lottie service's thread, which may be trying to deliver a frame at
        // that moment. It must give up on the lock for this call to return.
        lottie_animation_free(animation);
        gui_unlock(gui);
    }, options));
}

/* Colour bars on the front and a grey ramp on the back (4-bit grey, run-length coded), each beside
 * a player whose file is missing, against reviewed pictures. */
TEST_F(AnimModulesTest, PlayersDrawOnBothDisplaysAsReviewed) {
    // Encodes a single-frame file, so the pictures do not depend on when they are taken. Grey
    // files use run-length coding and colour files raw pixels, which covers both decoders.
    auto bars = [](uint32_t w, uint32_t h, bool gray) {
        animgen::Animation a;
        a.width = w;
        a.height = h;
        a.fps = 10;
        a.gray = gray;
        a.encoding = gray ? animgen::Encoding::Rle : animgen::Encoding::Raw;
        animgen::Frame f;
        for(uint32_t y = 0; y < h; y++)
            for(uint32_t x = 0; x < w; x++) {
                // Grey rises by 16 per column, up to 240 at x = 15, so a grey picture may be at
                // most 16 wide. In colour each bar is 4 pixels wide, and 24 pixels show all six.
                const Rgb c = gray ? Rgb{uint8_t(x * 16), uint8_t(x * 16), uint8_t(x * 16)} : kColours[(x / 4) % 6];
                // Darkens towards the bottom, from 255 in row 0 to 135 in row 15. It would wrap
                // around in pictures of more than 32 rows.
                const uint8_t fade = uint8_t(255 - y * 8);
                f.rgb.insert(f.rgb.end(), {uint8_t(c.r * fade / 255), uint8_t(c.g * fade / 255), uint8_t(c.b * fade / 255)});
            }
        a.frames.push_back(f);
        std::vector<uint8_t> bytes;
        std::string error;
        EXPECT_TRUE(animgen::encode(a, &bytes, &error)) << error;
        // Built from the byte range and not from a C string, so zero bytes in the file are kept.
        return std::string(bytes.begin(), bytes.end());
    };
    put_host_file("/ext/bars.anim", bars(24, 16, false));
    put_host_file("/ext/ramp.anim", bars(16, 16, true));
    locked([&] {
        const GuiDisplayId displays[] = {GuiDisplayIdFront, GuiDisplayIdBack};
        for(GuiDisplayId display : displays) {
            Widget* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), display);
            AnimPlayer* player = anim_player_alloc(root);
            EXPECT_TRUE(anim_player_set_source(player, display == GuiDisplayIdFront ? "/ext/bars.anim" : "/ext/ramp.anim"));
            // The bars end at x = 26 on the front, well clear of the error picture that starts at
            // 40.
            widget_set_pos(anim_player_get_base(player), 2, 0);
            AnimPlayer* missing = anim_player_alloc(root);
            EXPECT_FALSE(anim_player_set_source(missing, "/ext/missing.anim"));
            widget_set_pos(anim_player_get_base(missing), 40, 3);
        }
    });
    mivo_test::advance(100);
    locked([&] {
        const struct {
            GuiDisplayId display;
            const char* name;
        } pictures[] = {{GuiDisplayIdFront, "anim_front"}, {GuiDisplayIdBack, "anim_back"}};
        for(const auto& p : pictures) {
            lv_display_t* disp = lv_obj_get_display(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), p.display));
            // Compares the buffer under the lock, so no redraw can change it during the
            // comparison.
            EXPECT_TRUE(graphics_png::matches_reference(lv_display_get_buf_active(disp), GUI_ANIM_REFERENCE_DIR,
                GUI_ANIM_OUTPUT_DIR, p.name));
        }
    });
}

} // namespace
