/*
 * Composite scenes compared with reviewed reference pictures (the PNGs in reference/): labels in each
 * long mode, a bar styled as the firmware's progress bar, and a grid of images in several
 * colour formats. A scene that differs is written next to the test output for a person to look
 * at.
 */
#include "reference.h"
#include "test_fonts.h"
#include "widget_fixture.h"

#include <cstring>

namespace {

// Runs whole scenes through the renderer and hands the finished frame to the picture comparison.
class ReferenceTest : public WidgetTest {
protected:
    /* Compares a display's frame with reference/<name>.png. */
    void expect_matches_reference(lv_display_t* disp, const std::string& name) {
        // Takes whatever the active buffer holds, so a test has to call render() first.
        EXPECT_TRUE(graphics_png::matches_reference(lv_display_get_buf_active(disp), GRAPHICS_WIDGETS_REFERENCE_DIR,
                                                    GRAPHICS_WIDGETS_OUTPUT_DIR, name));
    }
};

/* Small images of several formats for the grid. */
struct GridImages {
    // An 8-byte palette, then 9 rows of 2 bytes: nine 1-bit pixels do not fit in one.
    uint8_t load_error[8 + 9 * 2];
    uint8_t alpha_ramp[12 * 12 / 2];
    uint8_t stripes_565[12 * 12 * 2];
    uint8_t argb[12 * 12 * 4];
    // The descriptors point into the arrays above, so this object must stay in place and alive
    // while an image widget may still draw from them.
    lv_image_dsc_t dsc[4]{};

    // Stores the data pointer without copying the pixels. The stride is the number of bytes from
    // one row to the next.
    static lv_image_dsc_t make(lv_color_format_t cf, uint32_t w, uint32_t h, uint32_t stride, const uint8_t* data, uint32_t size) {
        lv_image_dsc_t d{};
        d.header.magic = LV_IMAGE_HEADER_MAGIC;
        d.header.cf = cf;
        d.header.w = w;
        d.header.h = h;
        d.header.stride = stride;
        d.data = data;
        d.data_size = size;
        return d;
    }

    GridImages() {
        const uint8_t palette[8] = {0, 0, 0, 0, 0xFF, 0x00, 0xFF, 0xFF};
        std::memcpy(load_error, palette, 8);
        for(int y = 0; y < 9; y++) {
            // Nine bits a row: the first and last are full, the others have both sides (0x101) and
            // a point of each diagonal, which makes a box with a cross. Row 1 is 0x101 | 0x80 |
            // 0x02 = 0x183.
            uint16_t row = (y == 0 || y == 8) ? 0x1FF : static_cast<uint16_t>(0x101 | (1 << (8 - y)) | (1 << y));
            // Pixels start at the top bit, so the upper eight bits go in the first byte and the
            // ninth becomes bit 7 of the second: 0x183 gives 0xC1, 0x80.
            load_error[8 + y * 2] = static_cast<uint8_t>(row >> 1);
            load_error[8 + y * 2 + 1] = static_cast<uint8_t>(row << 7);
        }
        // Two 4-bit pixels share a byte, the left one in the high half, so a row is 6 bytes. x + y
        // runs from 0 to 22 and is scaled to 0..15: at y 11 the last byte holds 21 x 15 / 22 = 14
        // and 22 x 15 / 22 = 15, that is 0xEF.
        for(int y = 0; y < 12; y++)
            for(int x = 0; x < 12; x += 2)
                alpha_ramp[y * 6 + x / 2] = static_cast<uint8_t>(((x + y) * 15 / 22) << 4 | ((x + 1 + y) * 15 / 22));
        for(int y = 0; y < 12; y++) {
            for(int x = 0; x < 12; x++) {
                // Bands of three rows: 0x07FF for rows 0 to 2, 0xF800 for 3 to 5, and so on. The
                // low byte is stored first.
                uint16_t v = (y / 3) % 2 ? 0xF800 : 0x07FF;
                stripes_565[(y * 12 + x) * 2] = static_cast<uint8_t>(v);
                stripes_565[(y * 12 + x) * 2 + 1] = static_cast<uint8_t>(v >> 8);
            }
        }
        for(int y = 0; y < 12; y++) {
            for(int x = 0; x < 12; x++) {
                uint8_t* p = &argb[(y * 12 + x) * 4];
                p[0] = 255;
                p[1] = static_cast<uint8_t>(x * 20);
                p[2] = static_cast<uint8_t>(y * 20);
                // The left half is opaque and the right half about half transparent, so the
                // background shows through there.
                p[3] = static_cast<uint8_t>(x < 6 ? 255 : 128);
            }
        }
        dsc[0] = make(LV_COLOR_FORMAT_I1, 9, 9, 2, load_error, sizeof load_error);
        dsc[1] = make(LV_COLOR_FORMAT_A4, 12, 12, 6, alpha_ramp, sizeof alpha_ramp);
        dsc[2] = make(LV_COLOR_FORMAT_RGB565, 12, 12, 24, stripes_565, sizeof stripes_565);
        dsc[3] = make(LV_COLOR_FORMAT_ARGB8888, 12, 12, 48, argb, sizeof argb);
    }
};

// Makes a label 50 px wide, ten letters of the test font, so that the scene's longer texts have to
// wrap, be cut or scroll. The label is returned for callers that change it further.
lv_obj_t* mode_label(lv_obj_t* parent, const char* text, lv_label_long_mode_t mode, int32_t y) {
    lv_obj_t* l = lv_label_create(parent);
    lv_obj_set_pos(l, 2, y);
    lv_obj_set_width(l, 50);
    if(mode == LV_LABEL_LONG_DOT) lv_obj_set_height(l, LV_SIZE_CONTENT);
    lv_obj_set_style_anim_duration(l, 2000, LV_PART_MAIN);
    lv_label_set_long_mode(l, mode);
    lv_label_set_text(l, text);
    return l;
}

TEST_F(ReferenceTest, BackSceneOfLabelsBarAndImages) {
    lv_obj_t* scr = back_screen();
    lv_obj_set_style_bg_color(scr, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(scr, 255, LV_PART_MAIN);
    lv_obj_set_style_text_font(scr, &test_font_5x7_compiled, LV_PART_MAIN);
    lv_obj_set_style_text_color(scr, lv_color_hex(0xAAAAAA), LV_PART_MAIN);
    // Needs three lines at 50 px ("wrap: two", "lines of", "it"), 21 px from y 1, which ends above
    // the next label at y 24.
    mode_label(scr, "wrap: two lines of it", LV_LABEL_LONG_WRAP, 1);
    mode_label(scr, "dots: far too long", LV_LABEL_LONG_DOT, 24);
    mode_label(scr, "scroll: to and fro", LV_LABEL_LONG_SCROLL, 33);
    mode_label(scr, "circular: round", LV_LABEL_LONG_SCROLL_CIRCULAR, 42);
    lv_obj_t* clip = mode_label(scr, "clip: cut off here", LV_LABEL_LONG_CLIP, 51);
    lv_label_set_recolor(clip, true);
    // Replaces the text given to mode_label, now that recolouring is on.
    lv_label_set_text(clip, "#ffffff clip:# cut off");

    /* The progress bar of the back theme: background opa 51, radius 3; fill white, radius 3. */
    lv_obj_t* bar = lv_bar_create(scr);
    lv_obj_set_pos(bar, 2, 64);
    lv_obj_set_size(bar, 60, 7);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, 51, LV_PART_MAIN);
    lv_obj_set_style_radius(bar, 3, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_opa(bar, 255, LV_PART_INDICATOR);
    lv_obj_set_style_radius(bar, 3, LV_PART_INDICATOR);
    // Without animation the bar stands at its value at once: 65 in the default range of 0 to 100
    // fills 39 of its 60 px.
    lv_bar_set_value(bar, 65, LV_ANIM_OFF);

    // Declared in the test body so that the pixels are still there when render() draws the
    // widgets.
    GridImages images;
    for(int i = 0; i < 4; i++) {
        lv_obj_t* img = lv_image_create(scr);
        // Two columns and two rows, 30 px apart: image 3 is at (100, 34).
        lv_obj_set_pos(img, 70 + (i % 2) * 30, 4 + (i / 2) * 30);
        lv_obj_set_size(img, 24, 24);
        // The 9x9 image keeps its size in the middle of its 24x24 widget; the 12x12 ones are
        // stretched to double size.
        lv_image_set_inner_align(img, i == 0 ? LV_IMAGE_ALIGN_CENTER : LV_IMAGE_ALIGN_STRETCH);
        // An A4 image holds only opacity, so its colour has to come from the style.
        if(i == 1) {
            lv_obj_set_style_image_recolor(img, lv_color_hex(0x40C0FF), LV_PART_MAIN);
            lv_obj_set_style_image_recolor_opa(img, 255, LV_PART_MAIN);
        }
        lv_image_set_src(img, &images.dsc[i]);
    }
    step(700); /* the scrolling labels part of the way */
    render();
    expect_matches_reference(back_, "back_scene");
}

TEST_F(ReferenceTest, FrontSceneOfRecolouredAndScrollingText) {
    lv_obj_t* scr = front_screen();
    lv_obj_set_style_bg_color(scr, lv_color_black(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(scr, 255, LV_PART_MAIN);
    lv_obj_set_style_text_font(scr, &test_font_5x7_compiled, LV_PART_MAIN);
    lv_obj_set_style_text_color(scr, lv_color_hex(0x666666), LV_PART_MAIN);
    lv_obj_t* top = lv_label_create(scr);
    lv_obj_set_pos(top, 1, 0);
    lv_label_set_recolor(top, true);
    lv_label_set_text(top, "#16A34A 25:00# #FFFFFF work#");
    lv_obj_t* ticker = lv_label_create(scr);
    lv_obj_set_pos(ticker, 0, 8);
    lv_obj_set_width(ticker, 72);
    lv_obj_set_style_text_color(ticker, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_anim_duration(ticker, 3000, LV_PART_MAIN);
    lv_label_set_long_mode(ticker, LV_LABEL_LONG_SCROLL_CIRCULAR);
    lv_label_set_text(ticker, "\xE2\x96\xB6 next: a break of 5 minutes \xE2\x80\xB9\xE2\x80\xBA");
    // The ticker has 31 letters, 155 px, and a gap of 15. A period of 170 px in 3000 ms puts it
    // about 70 px along after 1250 ms, in the first round.
    step(1250);
    render();
    expect_matches_reference(front_, "front_scene");
}

} // namespace
