/* The transition overlay in stepped time: the frozen copy, the colour's way in and out, the mask
 * animation blended over the copy and then the live screen, the press effect, and the misuse of
 * presets. */
#include <gtest/gtest.h>

#include <algorithm>

#include "graphics/graphics.h"
#include "menu_modules_fixture.h"
#include "mivo_test.h"
#include "solid_anim.h"
#include "transition_overlay.h"

namespace gui_test {
namespace {

using mivo_test::advance;
using TransitionOverlayTest = ModulesTest;

/* Animations step every 16 ms, from the GUI's 8 ms loop: a change shows at most this late. */
constexpr uint32_t kAnimLate = 24;

/* A white box of 10 x 10 at x on the back Main root. */
Widget* box(Widget* parent, int32_t x) {
    Widget* w = widget_alloc(parent);
    widget_set_width(w, 10);
    widget_set_height(w, 10);
    widget_set_pos(w, x, 0);
    widget_set_background_color(w, Color{255, 255, 255, 255});
    return w;
}

TransitionOverlayPreset color_preset(uint32_t in_ms, uint32_t out_ms, TransitionOverlayEffect effect) {
    TransitionOverlayPreset p{};
    p.type = TransitionOverlayTypeColor;
    p.blend_mode = TransitionOverlayBlendModeNormal;
    p.timings = {in_ms, out_ms};
    p.effect = effect;
    p.mask.color = Color{0x40, 0x40, 0x40, 255};
    return p;
}

TEST_F(TransitionOverlayTest, AColourTransitionHidesTheChangeAndEndsAfterBothTimes) {
    Widget* old_screen = nullptr;
    TransitionOverlay* overlay = nullptr;
    locked([&] { old_screen = box(root(GuiDisplayIdBack), 0); });
    advance(40);
    locked([&] {
        overlay = transition_overlay_alloc(root(GuiDisplayIdBack));
        EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay))) << "starts hidden";
        TransitionOverlayPreset preset = color_preset(200, 300, TransitionOverlayEffectNone);
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_show(overlay);
        /* The app rebuilds its screen beneath the frozen copy. */
        widget_free(old_screen);
        lv_obj_t* fresh = box(root(GuiDisplayIdBack), 30);
        lv_obj_move_background(fresh);
    });
    std::vector<uint8_t> frozen = frame(GuiDisplayIdBack);
    EXPECT_EQ(back_at(frozen, 5, 5), 255) << "the copy still shows the old screen";
    EXPECT_EQ(back_at(frozen, 35, 5), 0) << "and hides the new one";

    lv_obj_t* snap = nullptr;
    locked([&] {
        snap = lv_obj_get_child(transition_overlay_get_base(overlay), 0);
        transition_overlay_start(overlay);
    });
    /* Stepped through in 10 ms steps: the copy goes at the peak (200 ms) and the overlay at the
     * end (500 ms). */
    uint32_t snap_gone_at = 0, overlay_gone_at = 0;
    for(uint32_t t = 10; t <= 600; t += 10) {
        advance(10);
        locked([&] {
            if(snap_gone_at == 0 && lv_obj_has_flag(snap, LV_OBJ_FLAG_HIDDEN)) snap_gone_at = t;
            if(overlay_gone_at == 0 && !widget_is_visible(transition_overlay_get_base(overlay))) overlay_gone_at = t;
        });
        if(t == 230) {
            std::vector<uint8_t> peak = frame(GuiDisplayIdBack, 0);
            /* Nearly opaque grey over everything, old and new box barely showing. */
            EXPECT_NEAR(back_at(peak, 5, 5), 0x40, 12);
            EXPECT_NEAR(back_at(peak, 35, 5), 0x40, 12);
        }
    }
    EXPECT_GE(snap_gone_at, 200u);
    EXPECT_LE(snap_gone_at, 200u + kAnimLate);
    EXPECT_GE(overlay_gone_at, 500u);
    EXPECT_LE(overlay_gone_at, 500u + kAnimLate);
    std::vector<uint8_t> after = frame(GuiDisplayIdBack);
    EXPECT_EQ(back_at(after, 5, 5), 0);
    EXPECT_EQ(back_at(after, 35, 5), 255) << "the new screen, the overlay gone";
    locked([&] {
        EXPECT_FALSE(lv_obj_has_flag(snap, LV_OBJ_FLAG_HIDDEN)) << "the copy is ready for the next time";
        transition_overlay_free(overlay);
    });
}

/* A mask's frames blend over what lies beneath: the frozen copy until the peak, the live screen
 * after it; showing again starts the mask from its first frame. */
TEST_F(TransitionOverlayTest, AMaskTransitionBlendsItsFramesOverTheCopyAndThenTheNewScreen) {
    using solid_anim::kColours;
    /* Red, green, blue over the whole front, a fifth of a second each, played once. */
    put_host_file("/ext/mask.anim", solid_anim::solid_anim({1, 1, 1}, 5, {}, 72, 16));
    auto hex = [](const solid_anim::Rgb& c) { return uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b; };
    const struct {
        TransitionOverlayBlendMode mode;
        uint32_t (*blend)(uint32_t under, uint32_t mask);
    } cases[] = {
        {TransitionOverlayBlendModeMultiply, [](uint32_t under, uint32_t mask) { return under & mask; }},
        {TransitionOverlayBlendModeAdd, [](uint32_t under, uint32_t mask) { return under | mask; }},
    };
    constexpr uint32_t kWhite = 0xFFFFFF;
    for(const auto& c : cases) {
        SCOPED_TRACE(int(c.mode));
        Widget* screen = nullptr;
        TransitionOverlay* overlay = nullptr;
        locked([&] {
            screen = box(root(GuiDisplayIdFront), 0);
            overlay = transition_overlay_alloc(root(GuiDisplayIdFront));
            TransitionOverlayPreset preset{};
            preset.type = TransitionOverlayTypeMask;
            preset.blend_mode = c.mode;
            preset.timings = {300, 300};
            preset.mask.file_path = "/ext/mask.anim";
            transition_overlay_set_preset(overlay, &preset);
        });
        advance(40);
        /* Twice, the box moving from x_old to x_new beneath the copy each time. */
        for(const auto& [x_old, x_new] : {std::pair{0, 30}, std::pair{30, 0}}) {
            SCOPED_TRACE(x_old);
            locked([&] {
                transition_overlay_show(overlay);
                widget_free(screen);
                screen = box(root(GuiDisplayIdFront), x_new);
                lv_obj_move_background(screen);
                transition_overlay_start(overlay);
            });
            /* Frame steps at 0, 200 and 400 ms; the copy goes at 300 ms, the overlay at 600 ms; the
             * display shows a change up to 40 ms late. */
            const struct {
                uint32_t at_ms;
                size_t mask_frame;
                bool copy;
            } probes[] = {{100, 0, true}, {260, 1, true}, {360, 1, false}, {480, 2, false}};
            uint32_t now = 0;
            /* Until its first frame is drawn the mask stays away: the copy shows as it is. */
            for(; now < 100; now += 4) {
                advance(4);
                const uint32_t at_box = front_at(frame(GuiDisplayIdFront, 0), uint32_t(x_old) + 5, 5);
                EXPECT_TRUE(at_box == kWhite || at_box == c.blend(kWhite, hex(kColours[0])))
                    << std::hex << at_box << " at " << std::dec << now + 4 << " ms";
            }
            for(const auto& p : probes) {
                SCOPED_TRACE(p.at_ms);
                advance(p.at_ms - now);
                now = p.at_ms;
                const std::vector<uint8_t> f = frame(GuiDisplayIdFront, 0);
                const uint32_t mask = hex(kColours[p.mask_frame]);
                EXPECT_EQ(front_at(f, uint32_t(x_old) + 5, 5), c.blend(p.copy ? kWhite : 0, mask));
                EXPECT_EQ(front_at(f, uint32_t(x_new) + 5, 5), c.blend(p.copy ? 0 : kWhite, mask));
                EXPECT_EQ(front_at(f, 60, 5), c.blend(0, mask));
            }
            advance(680 - now);
            const std::vector<uint8_t> after = frame(GuiDisplayIdFront, 0);
            EXPECT_EQ(front_at(after, uint32_t(x_old) + 5, 5), 0u) << "the overlay is gone";
            EXPECT_EQ(front_at(after, uint32_t(x_new) + 5, 5), kWhite);
            EXPECT_EQ(front_at(after, 60, 5), 0u);
        }
        locked([&] {
            transition_overlay_free(overlay);
            widget_free(screen);
        });
    }
}

TEST_F(TransitionOverlayTest, ThePressEffectMovesTheCopyAndThePressedWidgetDownAndBack) {
    TransitionOverlay* overlay = nullptr;
    Widget* pressed = nullptr;
    lv_obj_t* snap = nullptr;
    locked([&] {
        pressed = box(root(GuiDisplayIdFront), 0);
        overlay = transition_overlay_alloc(root(GuiDisplayIdFront));
        snap = lv_obj_get_child(transition_overlay_get_base(overlay), 0);
        TransitionOverlayPreset preset = color_preset(100, 100, TransitionOverlayEffectPress);
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_set_pressed_widget(overlay, pressed);
        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
    });
    /* Down over in_ms with the ease-in path, and back over in_ms again. */
    auto offsets = [&] {
        int32_t a = 0, b = 0;
        locked([&] {
            a = lv_obj_get_style_translate_y(snap, LV_PART_MAIN);
            b = lv_obj_get_style_translate_y(pressed, LV_PART_MAIN);
        });
        EXPECT_EQ(a, b) << "the copy and the pressed widget move together";
        return a;
    };
    int32_t deepest = 0;
    for(int i = 0; i < 12; i++) {
        advance(10);
        deepest = std::max(deepest, offsets());
    }
    EXPECT_GE(deepest, 2) << "near the full 3 pixels at the turn";
    EXPECT_LE(deepest, 3);
    advance(30);
    EXPECT_GT(offsets(), 0) << "on the way back";
    advance(50 + kAnimLate);
    EXPECT_EQ(offsets(), 0) << "back after twice in_ms";
    /* A pressed widget deleted first is forgotten: the next press moves only the copy. */
    locked([&] {
        widget_free(pressed);
        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
    });
    advance(100);
    locked([&] { EXPECT_GT(lv_obj_get_style_translate_y(snap, LV_PART_MAIN), 0); });
    locked([&] {
        /* Showing again stops what runs and puts the copy back. */
        transition_overlay_show(overlay);
        EXPECT_EQ(lv_obj_get_style_translate_y(snap, LV_PART_MAIN), 0);
        transition_overlay_free(overlay);
    });
    advance(300);
}

TEST_F(TransitionOverlayTest, StartBeforeShowDoesNothing) {
    locked([&] {
        TransitionOverlay* overlay = transition_overlay_alloc(root(GuiDisplayIdBack));
        TransitionOverlayPreset preset = color_preset(100, 100, TransitionOverlayEffectNone);
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_start(overlay);
        EXPECT_FALSE(widget_is_visible(transition_overlay_get_base(overlay)));
        EXPECT_EQ(lv_anim_get(overlay, nullptr), nullptr) << "no animation runs";
        transition_overlay_free(overlay);
    });
}

TEST_F(TransitionOverlayTest, AMaskThatBlendsNormallyStopsTheSystemWhenStarted) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MIVO_EXPECT_CRASH(locked([&] {
        TransitionOverlay* overlay = transition_overlay_alloc(root(GuiDisplayIdBack));
        TransitionOverlayPreset preset{};
        preset.type = TransitionOverlayTypeMask;
        preset.blend_mode = TransitionOverlayBlendModeNormal;
        preset.timings = {100, 100};
        preset.mask.file_path = "/ext/mask.anim";
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_show(overlay);
        transition_overlay_start(overlay);
    }),
        "a mask blends by multiply or add");
    MIVO_EXPECT_CRASH(locked([&] { transition_overlay_set_preset(transition_overlay_alloc(root(GuiDisplayIdBack)), nullptr); }),
        "CRASH");
}

} // namespace
} // namespace gui_test
