/*
 * Image, bar, canvas, QR code and span group widgets on the device's displays.
 */
#include "image_writer.h"
#include "png_bytes.h"
#include "test_fonts.h"
#include "widget_fixture.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

namespace {

/* The firmware's load-error picture: a 9 x 9 magenta outline with a cross, one bit a pixel. */
struct LoadErrorPicture {
    // Two palette entries of four bytes, then nine rows of two bytes, 26 bytes in all. The
    // descriptor points into this array, so the picture has to be used where it was built: a
    // copy's descriptor would still point at the first one's pixels.
    uint8_t data[8 + 9 * 2];
    lv_image_dsc_t dsc{};
    LoadErrorPicture() {
        // Entries are blue, green, red, alpha: index 0 is fully transparent and index 1 is opaque
        // magenta.
        const uint8_t palette[8] = {0, 0, 0, 0, 0xFF, 0x00, 0xFF, 0xFF};
        std::memcpy(data, palette, 8);
        for(int y = 0; y < 9; y++) {
            // Bit 8 is the leftmost pixel. The top and bottom rows are full; the others have both
            // edges and the two diagonals. Row 1 gives 0x101 | 0x80 | 0x02 = 0x183, which sets
            // columns 0, 1, 7 and 8; in row 4 the diagonals meet at column 4.
            uint16_t row = (y == 0 || y == 8) ? 0x1FF : static_cast<uint16_t>(0x101 | (1 << (8 - y)) | (1 << y));
            // The nine bits are moved to the top of the two bytes, since the first pixel is a
            // byte's highest bit: 0x1FF becomes 0xFF, 0x80 and 0x183 becomes 0xC1, 0x80.
            data[8 + y * 2] = static_cast<uint8_t>(row >> 1);
            data[8 + y * 2 + 1] = static_cast<uint8_t>(row << 7);
        }
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_I1;
        dsc.header.w = 9;
        dsc.header.h = 9;
        dsc.header.stride = 2;
        dsc.data = data;
        dsc.data_size = sizeof data;
    }
};

std::vector<uint8_t> solid_png(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
    std::vector<uint8_t> rgba;
    for(uint32_t i = 0; i < w * h; i++) rgba.insert(rgba.end(), {r, g, b, 255});
    return png_from_rgba(w, h, rgba);
}

using ImageTest = WidgetTest;

TEST_F(ImageTest, PathSourcesAreReadThroughTheDriverAndDrawn) {
    drive_.put("/ext/images/red.png", solid_png(3, 2, 255, 0, 0));
    lv_obj_t* img = lv_image_create(front_screen());
    // At (4, 5) the 3 x 2 picture covers x 4 to 6 and y 5 to 6. The checks below take two opposite
    // corners and then one pixel past the right and one past the bottom edge.
    lv_obj_set_pos(img, 4, 5);
    lv_image_set_src(img, "/ext/images/red.png");
    ASSERT_NE(lv_image_get_src(img), nullptr);
    render();
    EXPECT_EQ(lv_obj_get_width(img), 3);
    EXPECT_EQ(lv_obj_get_height(img), 2);
    EXPECT_EQ(front_px(4, 5), 0xFF0000u);
    EXPECT_EQ(front_px(6, 6), 0xFF0000u);
    EXPECT_EQ(front_px(7, 6), 0x000000u);
    EXPECT_EQ(front_px(4, 7), 0x000000u);
}

TEST_F(ImageTest, ImageFilesAreDrawnOnBothDisplaysAndOnlyByTheirOwnExtension) {
    /* 3 x 2, I1: red, see-through, red / see-through, red, see-through. */
    imagegen::Picture picture{3, 2, {255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0}};
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(imagegen::encode(picture, *imagegen::find_format("I1"), false, &bytes, &error)) << error;
    drive_.put("/ext/images/dots.image", bytes);
    // The same bytes under another extension, so a refusal of this file can come from its name
    // alone.
    drive_.put("/ext/images/dots.bin", bytes);
    std::vector<uint8_t> compressed = bytes;
    // Byte 2 of the file is the low byte of the header's flags. The pixels stay uncompressed; the
    // flag alone makes the file claim otherwise.
    compressed[2] |= LV_IMAGE_FLAGS_COMPRESSED;
    drive_.put("/ext/images/packed.image", compressed);

    lv_obj_t* front = lv_image_create(front_screen());
    lv_obj_set_pos(front, 4, 5);
    lv_image_set_src(front, "/ext/images/dots.image");
    lv_obj_t* back = lv_image_create(back_screen());
    lv_obj_set_pos(back, 10, 20);
    lv_image_set_src(back, "/ext/images/dots.image");
    render();
    const bool red[2][3] = {{true, false, true}, {false, true, false}};
    for(int32_t y = 0; y < 2; y++)
        for(int32_t x = 0; x < 3; x++) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_EQ(front_px(4 + x, 5 + y), red[y][x] ? 0xFF0000u : 0x000000u);
            EXPECT_EQ(back_px(10 + x, 20 + y), red[y][x] ? 77 : 0) << "red's luminance";
        }

    // Drops what earlier steps logged, so that the message searched for below comes from the two
    // sources set from here on.
    warnings_.clear();
    lv_image_set_src(front, "/ext/images/dots.bin");
    // The widget was showing dots.image until now: a refused source also takes the earlier one
    // away.
    EXPECT_EQ(lv_image_get_src(front), nullptr) << "the stock extension is not ours";
    lv_image_set_src(back, "/ext/images/packed.image");
    render();
    for(int32_t x = 0; x < 3; x++) EXPECT_EQ(back_px(10 + x, 20), 0) << "a compressed file is never drawn";
    bool said = false;
    for(const std::string& w : warnings_) said = said || w.find("Decompress failed") != std::string::npos;
    EXPECT_TRUE(said);
}

TEST_F(ImageTest, AFailedSourceIsDetectedAndLeavesNothing) {
    lv_obj_t* img = lv_image_create(front_screen());
    drive_.put("/ext/images/junk.png", "not a png at all, really");
    // Four ways to fail: no such file, a known extension with contents that do not decode, a drive
    // letter other than the RAM drive's C, and an extension that is not a PNG's or an image
    // file's. Of these paths only junk.png exists on the drive.
    for(const char* path : {"/ext/images/missing.png", "/ext/images/junk.png", "Q:/ext/images/red.png", "/ext/images/pic.gif"}) {
        SCOPED_TRACE(path);
        // Cleared for each path, so that one failure's message cannot pass for the next one's.
        warnings_.clear();
        lv_image_set_src(img, path);
        EXPECT_EQ(lv_image_get_src(img), nullptr);
        EXPECT_FALSE(warnings_.empty()) << "the failure is logged";
        // The width is read without a render, so the layout has to be brought up to date first.
        lv_obj_update_layout(img);
        EXPECT_EQ(lv_obj_get_width(img), 0);
    }
    lv_image_set_src(img, nullptr);
    EXPECT_EQ(lv_image_get_src(img), nullptr);
}

TEST_F(ImageTest, DescriptorsRecolourAndOpacityApply) {
    LoadErrorPicture picture;
    lv_obj_t* img = lv_image_create(front_screen());
    lv_obj_set_pos(img, 0, 0);
    lv_image_set_src(img, &picture.dsc);
    render();
    EXPECT_EQ(front_px(0, 0), 0xFF00FFu) << "outline";
    EXPECT_EQ(front_px(4, 4), 0xFF00FFu) << "the cross's middle";
    EXPECT_EQ(front_px(2, 1), 0x000000u) << "transparent index";

    lv_obj_set_style_image_recolor(img, lv_color_hex(0x00FF00), LV_PART_MAIN);
    // At 255 the recolour replaces the picture's colour completely, so magenta turns into pure
    // green with no mix of the two.
    lv_obj_set_style_image_recolor_opa(img, 255, LV_PART_MAIN);
    render();
    EXPECT_EQ(front_px(0, 0), 0x00FF00u);
    EXPECT_EQ(front_px(2, 1), 0x000000u) << "recolour keeps transparency";

    // The green stays set but has no weight now, so the magenta returns. Drawn at opacity 128 over
    // the black screen, each 0xFF channel comes out as 0x80.
    lv_obj_set_style_image_recolor_opa(img, 0, LV_PART_MAIN);
    lv_obj_set_style_image_opa(img, 128, LV_PART_MAIN);
    render();
    EXPECT_EQ(front_px(0, 0), 0x800080u);
}

TEST_F(ImageTest, StretchDoublesTheFrontFrameOnTheBack) {
    /* The display mirror's set-up: the front frame buffer as an RGB888 descriptor, 144 x 32. */
    for(int32_t x = 0; x < kFrontW; x++) {
        for(int32_t y = 0; y < kFrontH; y++) {
            uint8_t* p = &front_buf_[static_cast<size_t>((y * kFrontW + x) * 3)];
            // Each column adds 3 and each row 1, so a shift by one pixel either way changes the
            // value. The largest is 71 * 3 + 15 = 228, so nothing wraps. Equal channels make a
            // grey, whose luminance on the L8 back display is the same number.
            p[0] = p[1] = p[2] = static_cast<uint8_t>((x * 3 + y) & 0xFF);
        }
    }
    lv_image_dsc_t frame{};
    frame.header.magic = LV_IMAGE_HEADER_MAGIC;
    frame.header.cf = LV_COLOR_FORMAT_RGB888;
    frame.header.w = kFrontW;
    frame.header.h = kFrontH;
    frame.header.stride = kFrontW * 3;
    frame.data_size = static_cast<uint32_t>(front_buf_.size());
    std::vector<uint8_t> copy = front_buf_; /* the front display redraws its own buffer */
    frame.data = copy.data();
    lv_obj_t* mirror = lv_image_create(back_screen());
    lv_obj_set_size(mirror, 144, 32);
    lv_obj_align(mirror, LV_ALIGN_CENTER, 0, 0);
    lv_image_set_inner_align(mirror, LV_IMAGE_ALIGN_STRETCH);
    // Without smoothing each source pixel becomes an exact 2 x 2 block; blended edges would break
    // the exact comparison below.
    lv_image_set_antialias(mirror, false);
    lv_image_set_src(mirror, &frame);
    render();
    // The centred object starts at (8, 24). Its pixel (5, 3) must show source pixel (2, 1), which
    // is 2 * 3 + 1 = 7.
    const int32_t x0 = (kBackW - 144) / 2, y0 = (kBackH - 32) / 2;
    int mismatches = 0;
    for(int32_t y = 0; y < 32; y++)
        for(int32_t x = 0; x < 144; x++)
            if(back_px(x0 + x, y0 + y) != (((x / 2) * 3 + y / 2) & 0xFF)) mismatches++;
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(back_px(x0 - 1, y0), 0) << "nothing outside the object";
}

TEST_F(ImageTest, DroppingACachedFileShowsItsNewContents) {
    /* What "without the cache" means for a path whose file changed on the card. */
    drive_.put("/ext/p.png", solid_png(2, 2, 255, 0, 0));
    lv_obj_t* img = lv_image_create(front_screen());
    lv_obj_set_pos(img, 0, 0);
    lv_image_set_src(img, "/ext/p.png");
    render();
    ASSERT_EQ(front_px(0, 0), 0xFF0000u);
    drive_.put("/ext/p.png", solid_png(2, 2, 0, 0, 255));
    lv_image_set_src(img, "/ext/p.png");
    // Forces a real redraw. Otherwise the red read below could be left from the first frame and
    // would prove nothing about the cache.
    lv_obj_invalidate(img);
    render();
    EXPECT_EQ(front_px(0, 0), 0xFF0000u) << "the cached pixels are still shown";
    // The drop has to come before the source is set again: as the step above shows, setting the
    // same path alone still finds the old pixels.
    lv_image_cache_drop("/ext/p.png");
    lv_image_set_src(img, nullptr);
    lv_image_set_src(img, "/ext/p.png");
    render();
    EXPECT_EQ(front_px(0, 0), 0x0000FFu);
}

using BarTest = WidgetTest;

TEST_F(BarTest, TheIndicatorFillsThePaddedAreaByValue) {
    lv_obj_t* bar = lv_bar_create(back_screen());
    lv_obj_set_pos(bar, 10, 10);
    lv_obj_set_size(bar, 104, 10);
    lv_obj_set_style_pad_all(bar, 2, LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, 255, LV_PART_MAIN);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x333333), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(bar, 255, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    // The indicator's area is worked out from the bar's coordinates, which are not valid until the
    // layout has run.
    lv_obj_update_layout(bar);
    struct Case {
        int32_t value;
        int32_t x2; /* indicator's right edge; x1 is 12 */
    };
    // The bar spans x 10 to 113; less the padding of 2 that leaves 12 to 111, 100 pixels for the
    // range 0 to 100. Value 50 ends at 12 + 50 - 1 = 61. Value 0 ends at 11, one before x1, which
    // is an empty area. 130 and -5 are held to the ends of the range.
    for(const Case& tc : {Case{0, 11}, Case{50, 61}, Case{100, 111}, Case{130, 111}, Case{-5, 11}}) {
        SCOPED_TRACE(tc.value);
        lv_bar_set_value(bar, tc.value, LV_ANIM_OFF);
        lv_area_t area;
        lv_bar_get_indicator_area(bar, &area);
        EXPECT_EQ(area.x1, 12);
        EXPECT_EQ(area.x2, tc.x2);
        EXPECT_EQ(area.y1, 12);
        EXPECT_EQ(area.y2, 17);
    }
    // The last case left the bar at 0, so the value is set again for the pixel checks.
    lv_bar_set_value(bar, 50, LV_ANIM_OFF);
    EXPECT_EQ(lv_bar_get_value(bar), 50);
    render();
    EXPECT_EQ(back_px(12, 12), 255);
    EXPECT_EQ(back_px(61, 17), 255);
    EXPECT_EQ(back_px(62, 12), 0x33) << "the main part's background after the indicator";
    EXPECT_EQ(back_px(11, 12), 0x33) << "the padding";

    // The value stays 50 when the range changes, and the indicator then ends at 12 + 25 - 1 = 36.
    lv_bar_set_range(bar, 0, 200);
    lv_area_t area;
    lv_bar_get_indicator_area(bar, &area);
    EXPECT_EQ(area.x2, 36) << "50 of 200 is a quarter of 100 pixels";
}

TEST_F(BarTest, DisabledStateRestylesTheIndicator) {
    lv_obj_t* bar = lv_bar_create(back_screen());
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_size(bar, 20, 4);
    lv_obj_set_style_bg_opa(bar, 255, LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_white(), LV_PART_INDICATOR);
    lv_obj_set_style_bg_color(bar, lv_color_hex(0x444444), LV_PART_INDICATOR | LV_STATE_DISABLED);
    // A full bar keeps (5, 1) inside the indicator in both frames, so only the state's colour can
    // change that pixel.
    lv_bar_set_value(bar, 100, LV_ANIM_OFF);
    render();
    EXPECT_EQ(back_px(5, 1), 255);
    lv_obj_add_state(bar, LV_STATE_DISABLED);
    render();
    EXPECT_EQ(back_px(5, 1), 0x44);
}

TEST_F(BarTest, TallBarsFillFromTheBottom) {
    lv_obj_t* bar = lv_bar_create(back_screen());
    lv_obj_set_pos(bar, 0, 0);
    lv_obj_set_size(bar, 4, 20);
    // A bar taller than it is wide runs vertically, with no orientation set. 25 of 100 is 5 of its
    // 20 rows, counted up from the bottom: 15 to 19.
    lv_bar_set_value(bar, 25, LV_ANIM_OFF);
    lv_obj_update_layout(bar);
    lv_area_t area;
    lv_bar_get_indicator_area(bar, &area);
    EXPECT_EQ(area.y1, 15);
    EXPECT_EQ(area.y2, 19);
}

using CanvasTest = WidgetTest;

TEST_F(CanvasTest, PixelsFillsAndLayersInEachFormat) {
    struct Case {
        lv_color_format_t cf;
        uint32_t bytes_per_px;
    };
    for(const Case& tc : {Case{LV_COLOR_FORMAT_RGB888, 3}, Case{LV_COLOR_FORMAT_L8, 1}, Case{LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 4}}) {
        SCOPED_TRACE(tc.cf);
        // Sized with no padding between rows, 10 * 8 * 3 = 240 bytes for RGB888. The 0xAA filling
        // makes sure that the black read later was written by the fill.
        std::vector<uint8_t> buf(10 * 8 * tc.bytes_per_px, 0xAA);
        lv_obj_t* canvas = lv_canvas_create(back_screen());
        lv_canvas_set_buffer(canvas, buf.data(), 10, 8, tc.cf);
        lv_canvas_fill_bg(canvas, lv_color_black(), LV_OPA_COVER);
        lv_canvas_set_px(canvas, 3, 2, lv_color_white(), LV_OPA_COVER);
        lv_canvas_set_px(canvas, -1, 0, lv_color_white(), LV_OPA_COVER); /* outside: ignored */
        lv_canvas_set_px(canvas, 10, 0, lv_color_white(), LV_OPA_COVER);
        lv_color32_t white = lv_canvas_get_px(canvas, 3, 2);
        EXPECT_EQ(white.red, 255);
        EXPECT_EQ(white.alpha, 255);
        EXPECT_EQ(lv_canvas_get_px(canvas, 4, 2).red, 0);

        /* A 6 x 5 rectangle at (2, 1): border 1 of white, fill grey 0x808080. */
        lv_layer_t layer;
        lv_canvas_init_layer(canvas, &layer);
        lv_draw_rect_dsc_t rect;
        lv_draw_rect_dsc_init(&rect);
        rect.bg_color = lv_color_hex(0x808080);
        rect.bg_opa = LV_OPA_COVER;
        rect.border_color = lv_color_white();
        rect.border_width = 1;
        rect.border_opa = LV_OPA_COVER;
        // Both corners belong to the area: 2 to 7 is six columns and 1 to 5 is five rows.
        lv_area_t area{2, 1, 7, 5};
        lv_draw_rect(&layer, &rect, &area);
        // Drawing on the layer may only queue work; finishing it carries the work out, so the
        // pixels must not be read before this.
        lv_canvas_finish_layer(canvas, &layer);
        EXPECT_EQ(lv_canvas_get_px(canvas, 2, 1).red, 255) << "border corner";
        EXPECT_EQ(lv_canvas_get_px(canvas, 7, 5).red, 255);
        EXPECT_EQ(lv_canvas_get_px(canvas, 4, 3).red, 128) << "fill";
        EXPECT_EQ(lv_canvas_get_px(canvas, 8, 3).red, 0) << "outside";

        /* Half-transparent fill: premultiplied buffers store it, opaque ones blend it in. */
        lv_canvas_fill_bg(canvas, lv_color_white(), 128);
        lv_color32_t half = lv_canvas_get_px(canvas, 0, 0);
        if(tc.cf == LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED) {
            // The reader undoes the premultiplication: red is stored as 255 * 128 / 255 = 128 and
            // comes back as 255. buf[2] is the first pixel's red byte, after blue and green.
            EXPECT_EQ(half.alpha, 128);
            EXPECT_EQ(half.red, 255);
            EXPECT_EQ(buf[2], 128) << "stored premultiplied";
        } else {
            // Opaque formats keep no alpha. White at 128 over the black already at (0, 0) leaves
            // 128.
            EXPECT_EQ(half.red, 128);
        }
        // The canvas uses buf, which ends with this pass, so the canvas has to go first.
        lv_obj_delete(canvas);
    }
}

TEST_F(CanvasTest, TheCanvasShowsItsBufferOnTheDisplay) {
    std::vector<uint8_t> buf(4 * 3 * 3, 0);
    lv_obj_t* canvas = lv_canvas_create(front_screen());
    lv_obj_set_pos(canvas, 10, 4);
    lv_canvas_set_buffer(canvas, buf.data(), 4, 3, LV_COLOR_FORMAT_RGB888);
    lv_canvas_set_px(canvas, 1, 1, lv_color_hex(0x123456), LV_OPA_COVER);
    lv_obj_invalidate(canvas);
    render();
    // The canvas lies at (10, 4), so its pixel (1, 1) appears at (11, 5).
    EXPECT_EQ(front_px(11, 5), 0x123456u);
    EXPECT_EQ(lv_obj_get_width(canvas), 4);
    lv_draw_buf_clear(lv_canvas_get_draw_buf(canvas), nullptr);
    // The clear works on the buffer behind the widget's back, so the display has to be told to
    // redraw that area.
    lv_obj_invalidate(canvas);
    render();
    EXPECT_EQ(front_px(11, 5), 0u);
}

using QrTest = WidgetTest;

/* Reads the back display with zbarimg, an independent decoder; "" when it finds no code. */
std::string zbar_read(const std::string& png) {
    std::string cmd = "zbarimg --quiet --raw '" + png + "' 2>/dev/null";
    // The deleter closes the pipe on each way out and is not run for a null pointer.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    // A command that cannot be started gives the same empty text as an unreadable code, so the
    // comparison in the test fails instead of being skipped.
    if(!pipe) return "";
    std::string out;
    char chunk[256];
    while(std::fgets(chunk, sizeof chunk, pipe.get()) != nullptr) out += chunk;
    while(!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    // The tool ends its output with a line break, which is not part of the code's text and has
    // been taken off by now.
    return out;
}

TEST_F(QrTest, ACodeOnTheBackDisplayDecodesToItsText) {
    const std::string text = "https://zolt.example/connect-wifi?lang=en&v=2";
    ASSERT_EQ(text.size(), 45u);
    lv_obj_t* card = lv_obj_create(back_screen());
    lv_obj_set_style_bg_color(card, lv_color_white(), LV_PART_MAIN);
    lv_obj_set_style_bg_opa(card, 255, LV_PART_MAIN);
    // The white padding gives the code a light margin on the otherwise black screen, which a
    // reader needs to find its edges.
    lv_obj_set_style_pad_all(card, 4, LV_PART_MAIN);
    lv_obj_set_style_border_width(card, 0, LV_PART_MAIN);
    lv_obj_set_size(card, LV_SIZE_CONTENT, LV_SIZE_CONTENT);
    lv_obj_align(card, LV_ALIGN_RIGHT_MID, 0, 0);
    lv_obj_t* qr = lv_qrcode_create(card);
    lv_qrcode_set_size(qr, 66);
    ASSERT_EQ(lv_qrcode_update(qr, text.data(), static_cast<uint32_t>(text.size())), LV_RESULT_OK);
    // The smallest QR code has 21 modules a side, so more than 20 means that a code was really
    // made.
    EXPECT_GT(lv_qrcode_get_module_count(qr), 20);
    render();
    // The card shrinks to its content: 66 + 2 * 4 = 74.
    EXPECT_EQ(lv_obj_get_width(card), 74);
    const std::string png = std::string(GRAPHICS_WIDGETS_OUTPUT_DIR) + "/qr_back.png";
    // The frame goes to the file that png names, since save() adds the folder and the extension
    // itself. It has to be written before the decoder runs.
    save(back_, "qr_back");
    EXPECT_EQ(zbar_read(png), text);

    /* Too much data for 66 pixels at one pixel a module. */
    std::string long_text(2000, 'x');
    // Codes grow by 4 modules a side from 21, so 65 is the largest that fits in 66 pixels, and it
    // holds far fewer than 2000 bytes.
    EXPECT_EQ(lv_qrcode_update(qr, long_text.data(), static_cast<uint32_t>(long_text.size())), LV_RESULT_INVALID);
    // A failed update also removes the code that was there before, so no outdated one stays on
    // show.
    EXPECT_EQ(lv_qrcode_get_module_count(qr), 0);
    EXPECT_EQ(lv_qrcode_update(qr, nullptr, 0), LV_RESULT_INVALID);
}

using SpanTest = WidgetTest;

TEST_F(SpanTest, SpansShareABaseLineAndKeepTheirOwnStyles) {
    lv_obj_t* group = lv_spangroup_create(back_screen());
    lv_obj_set_pos(group, 0, 0);
    lv_obj_set_style_text_font(group, &test_font_5x7_compiled, LV_PART_MAIN);
    lv_obj_set_style_text_color(group, lv_color_white(), LV_PART_MAIN);
    const char* parts[] = {"1|", "|", "2|"};
    lv_span_t* spans[3];
    for(int i = 0; i < 3; i++) {
        spans[i] = lv_spangroup_add_span(group);
        lv_span_set_text(spans[i], parts[i]);
    }
    // White at opacity 102 over black reads back as 102, which tells this span from its neighbours
    // at 255.
    lv_style_set_text_opa(lv_span_get_style(spans[1]), 102);
    // The style was changed through a pointer, which the group cannot notice, so it is told to
    // measure and draw again.
    lv_spangroup_refresh(group);
    lv_obj_update_layout(group);
    EXPECT_EQ(lv_spangroup_get_span_count(group), 3u);
    EXPECT_EQ(lv_spangroup_get_child(group, -1), spans[2]);
    // Five characters, each 5 pixels wide. The bar of '|' lies 2 pixels into its cell, so those at
    // 5, 10 and 20 light columns 7, 12 and 22.
    EXPECT_EQ(lv_obj_get_width(group), 25);
    EXPECT_EQ(lv_obj_get_height(group), 7);
    render();
    EXPECT_EQ(back_px(7, 0), 255) << "'|' of the first span";
    EXPECT_EQ(back_px(12, 0), 102) << "the dimmed middle span";
    EXPECT_EQ(back_px(22, 0), 255);

    /* Emptying a span takes its width away. */
    lv_span_set_text(spans[1], "");
    // Setting a text needs just the layout, not a refresh. Four characters remain, 20 pixels;
    // deleting the first span leaves two, 10 pixels.
    lv_obj_update_layout(group);
    EXPECT_EQ(lv_obj_get_width(group), 20);
    lv_spangroup_delete_span(group, spans[0]);
    lv_obj_update_layout(group);
    EXPECT_EQ(lv_obj_get_width(group), 10);
}

TEST_F(SpanTest, ASpanInASmallerFontSitsOnTheSameBaseLine) {
    drive_.put_host_file("/sans.font", TEST_FONT_SANS_A4);
    lv_font_t* big = lv_binfont_create("/sans.font");
    ASSERT_NE(big, nullptr);
    lv_obj_t* group = lv_spangroup_create(back_screen());
    lv_obj_set_pos(group, 0, 0);
    lv_obj_set_style_text_font(group, big, LV_PART_MAIN);
    lv_obj_set_style_text_color(group, lv_color_white(), LV_PART_MAIN);
    lv_span_t* a = lv_spangroup_add_span(group);
    lv_span_set_text(a, "H");
    lv_span_t* b = lv_spangroup_add_span(group);
    lv_span_set_text(b, "|");
    // Only this span takes the small font; the other one inherits the group's.
    lv_style_set_text_font(lv_span_get_style(b), &test_font_5x7_compiled);
    lv_spangroup_refresh(group);
    lv_obj_update_layout(group);
    // base_line counts the rows below the base line, so this is the number of rows above it and
    // also the first row below it.
    const int32_t ascent = big->line_height - big->base_line;
    // The line takes the larger part above the base line and the larger part below it, where the
    // small font needs 1 row.
    EXPECT_EQ(lv_obj_get_height(group), ascent + LV_MAX(big->base_line, 1));
    render();
    /* The small '|' ends on the row above the base line, as the big H does. */
    const int32_t x = lv_font_get_glyph_width(big, 'H', 0) + 2;
    // x is the width of the H plus the bar's 2 pixels into its cell. The small font has 6 rows
    // above the base line, so the bar fills ascent - 6 to ascent - 1 and the rows on either side
    // stay dark.
    EXPECT_EQ(back_px(x, ascent - 1), 255);
    EXPECT_EQ(back_px(x, ascent), 0);
    EXPECT_EQ(back_px(x, ascent - 6), 255);
    EXPECT_EQ(back_px(x, ascent - 7), 0);
    // The group still refers to the loaded font, so it is deleted first. The font must be freed
    // too, or the block count in TearDown would not match.
    lv_obj_delete(group);
    lv_binfont_destroy(big);
}

} // namespace
