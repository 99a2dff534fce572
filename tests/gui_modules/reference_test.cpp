/* The modules drawn on both displays, compared with reviewed pictures in reference/. A picture
 * that differs is written next to the test's output for a person to look at. */
#include <gtest/gtest.h>

#include "graphics/graphics.h"
#include "modules/countdown.h"
#include "modules/flex_box.h"
#include "modules/image.h"
#include "modules/label.h"
#include "modules/mirror_card.h"
#include "modules/progress_bar.h"
#include "modules/title_card.h"
#include "modules_fixture.h"
#include "reference.h"

namespace modules_test {
namespace {

// Each test builds its scene under the GUI lock, gives the displays time to refresh with settle()
// between locked blocks, and then compares the rendered frame with a picture of a given name.
// matches() does the comparison for either display, so a test only chooses the display and the
// name. The modules are deleted under the lock again before the test ends.
class ReferenceTest : public ModulesTest {
protected:
    ::testing::AssertionResult matches(GuiDisplayId display, const std::string& name) {
        Frame f = frame(display);
        // The draw buffer borrows the pixels in f, so f has to live until the comparison returns.
        // A stride of 0 lets LVGL work it out from the width and the format.
        lv_draw_buf_t buf;
        lv_draw_buf_init(&buf, f.width, f.height, display == GuiDisplayIdFront ? LV_COLOR_FORMAT_RGB888 : LV_COLOR_FORMAT_L8,
                         0, f.bytes.data(), uint32_t(f.bytes.size()));
        return graphics_png::matches_reference(&buf, GRAPHICS_REFERENCE_DIR, GRAPHICS_OUTPUT_DIR, name);
    }
};

/* A label, a missing image and a progress bar in a column box. */
void text_scene(Widget* root, bool front) {
    FlexBox* box = flex_box_alloc(root);
    flex_box_set_flow(box, FlexBoxFlowColumn);
    flex_box_set_spacing(box, 1);
    Label* label = label_alloc(flex_box_get_base(box));
    label_set_text(label, front ? "Zolt" : "Zolt Bar");
    label_set_text_color(label, rgb(front ? 0x16A34A : 0xFFFFFF));
    Image* image = image_alloc(flex_box_get_base(box));
    image_set_source(image, "/ext/missing.image");
    // The bar is a child of the root, not of the box: the column flow would otherwise place it and
    // the corner alignment would not hold.
    ProgressBar* bar = progress_bar_alloc(root);
    widget_set_width(progress_bar_get_base(bar), front ? 30 : 60);
    widget_set_height(progress_bar_get_base(bar), 3);
    widget_set_align(progress_bar_get_base(bar), AlignBottomRight);
    progress_bar_set_value(bar, 60);
}

TEST_F(ReferenceTest, TextModulesOnBothDisplays) {
    locked([&] {
        text_scene(root(GuiDisplayIdFront), true);
        text_scene(root(GuiDisplayIdBack), false);
    });
    // 40 ms spans at least two refreshes of 16 ms, so the frames hold the finished scene.
    settle();
    EXPECT_TRUE(matches(GuiDisplayIdFront, "front_text_modules"));
    EXPECT_TRUE(matches(GuiDisplayIdBack, "back_text_modules"));
    // text_scene() keeps no handles, so its modules are deleted through their roots.
    locked([&] {
        lv_obj_clean(root(GuiDisplayIdFront));
        lv_obj_clean(root(GuiDisplayIdBack));
    });
}

TEST_F(ReferenceTest, TitleCardOnTheBack) {
    put_card_image("/ext/icon.image", 8, 8, 0xFFFFFF);
    TitleCard* card = nullptr;
    locked([&] {
        card = title_card_alloc(root(GuiDisplayIdBack));
        title_card_set_icon(card, "/ext/icon.image");
        title_card_set_title(card, "Settings");
    });
    settle();
    EXPECT_TRUE(matches(GuiDisplayIdBack, "back_title_card"));
    locked([&] { title_card_free(card); });
}

TEST_F(ReferenceTest, MirrorCardShowsTheFront) {
    MirrorCard* card = nullptr;
    locked([&] {
        Label* front = label_alloc(root(GuiDisplayIdFront));
        label_set_text(front, "12:34");
        label_set_text_color(front, rgb(0xFFFFFF));
        widget_set_align(label_get_base(front), AlignCenter);
        card = mirror_card_alloc(root(GuiDisplayIdBack));
        mirror_card_set_header_text(card, "ZOLT");
        mirror_card_set_footer_primary_text(card, "25:00");
        mirror_card_set_footer_secondary_text(card, "work");
    });
    settle(100);
    EXPECT_TRUE(matches(GuiDisplayIdBack, "back_mirror_card"));
    // The front label has no handle out here either, so cleaning the root deletes it.
    locked([&] {
        mirror_card_free(card);
        lv_obj_clean(root(GuiDisplayIdFront));
    });
}

} // namespace
} // namespace modules_test
