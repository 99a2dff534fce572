/*
 * The software renderer's image and glyph blits, drawn into small buffers through a layer and
 * checked pixel by pixel against values worked out by hand from the formulas in
 * graphics/draw_image.h, graphics/draw_label.h and graphics/draw_sw.h.
 */
#include "graphics/draw_image.h"
#include "graphics/draw_label.h"
#include "graphics/mem.h"
#include "test_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

/* A buffer, its layer and pixel access. */
class Target {
public:
    Target(int32_t w, int32_t h, lv_color_format_t cf) {
        // A stride of 0 lets the library choose the row length, so pixels are reached through
        // lv_draw_buf_goto_xy and not by arithmetic here.
        buf_ = lv_draw_buf_create(static_cast<uint32_t>(w), static_cast<uint32_t>(h), cf, 0);
        lv_layer_init_from_buf(&layer, buf_, nullptr);
    }
    ~Target() { lv_draw_buf_destroy(buf_); }
    // The destructor destroys the buffer, so a copy would destroy it a second time.
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    void fill(lv_color32_t c) {
        for(uint32_t y = 0; y < buf_->header.h; y++)
            for(uint32_t x = 0; x < buf_->header.w; x++) set(x, y, c);
    }
    // Writes the stored bytes directly, past the renderer, its clip area and its blending. For L8
    // only red is kept, so pass equal channels to get the grey you mean.
    void set(uint32_t x, uint32_t y, lv_color32_t c) {
        auto* p = static_cast<uint8_t*>(lv_draw_buf_goto_xy(buf_, x, y));
        switch(buf_->header.cf) {
            case LV_COLOR_FORMAT_L8: p[0] = c.red; break;
            case LV_COLOR_FORMAT_RGB888: p[0] = c.blue; p[1] = c.green; p[2] = c.red; break;
            default: p[0] = c.blue; p[1] = c.green; p[2] = c.red; p[3] = c.alpha; break;
        }
    }
    /* The stored bytes as 0xAARRGGBB (alpha 0xFF for RGB888, grey for L8). */
    uint32_t at(uint32_t x, uint32_t y) const {
        const auto* p = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(buf_, x, y));
        switch(buf_->header.cf) {
            // The multiplication repeats the byte in all three channels: 200 (0xC8) reads back as
            // 0xFFC8C8C8.
            case LV_COLOR_FORMAT_L8: return 0xFF000000u | p[0] * 0x010101u;
            case LV_COLOR_FORMAT_RGB888: return 0xFF000000u | (p[2] << 16) | (p[1] << 8) | p[0];
            // Alpha is widened to unsigned before the shift, because 128 or more shifted by 24
            // does not fit a signed int.
            default: return (static_cast<uint32_t>(p[3]) << 24) | (p[2] << 16) | (p[1] << 8) | p[0];
        }
    }
    // Public so that tests can draw on it directly and narrow its clip area.
    lv_layer_t layer{};

private:
    lv_draw_buf_t* buf_;
};

/* An image descriptor over bytes the test keeps. */
struct TestImage {
    // The descriptor points into this vector, so the bytes must not be resized, and the object
    // should be used in place and not copied.
    std::vector<uint8_t> bytes;
    lv_image_dsc_t dsc{};
    TestImage(lv_color_format_t cf, uint32_t w, uint32_t h, uint32_t stride, std::vector<uint8_t> data, uint16_t flags = 0)
        : bytes(std::move(data)) {
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = cf;
        dsc.header.flags = flags;
        dsc.header.w = w;
        dsc.header.h = h;
        dsc.header.stride = stride;
        dsc.data = bytes.data();
        dsc.data_size = static_cast<uint32_t>(bytes.size());
    }
    // Wraps the same bytes without copying. The result owns nothing, so it must not be destroyed
    // and is valid only while this object lives. The const_cast is needed because the buffer type
    // has a writable pointer; the blit only reads its source.
    lv_draw_buf_t as_buf() const {
        lv_draw_buf_t buf{};
        buf.header = dsc.header;
        buf.data = const_cast<uint8_t*>(bytes.data());
        buf.data_size = dsc.data_size;
        return buf;
    }
};

lv_draw_image_dsc_t image_dsc(lv_opa_t opa = LV_OPA_COVER) {
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.opa = opa;
    return dsc;
}

// Goes straight to the buffer blit and skips the decoders and the image cache. The area is
// inclusive at both ends, so {0, 0, 1, 0} covers two pixels, and an area of another size than the
// image stretches it.
void blit(Target& t, const TestImage& img, const lv_draw_image_dsc_t& dsc, lv_area_t area) {
    lv_draw_buf_t buf = img.as_buf();
    lv_draw_image_buf(&t.layer, &dsc, &buf, &area);
}

// The same colour as lv_color32_make(0x20, 0x40, 0x60, 0xFF), which tests fill their target with;
// change both together.
constexpr uint32_t kBackground = 0xFF204060;
constexpr uint32_t kMagenta = 0xFFFF00FF;

/* (c a + d (255 - a)) / 255 rounded, per channel, as the blend formula says. */
uint32_t mix_rgb(uint32_t c, uint32_t d, uint32_t a) {
    // The result is opaque and the top byte of c and d is ignored, so colours can be passed with
    // or without 0xFF in front.
    uint32_t out = 0xFF000000u;
    for(int shift = 0; shift <= 16; shift += 8) {
        uint32_t cc = (c >> shift) & 0xFF, dd = (d >> shift) & 0xFF;
        // Adding 127 before the division rounds to the nearest value. For 50 over 96 at alpha 128:
        // (50 x 128 + 96 x 127 + 127) / 255 = 73.
        out |= ((cc * a + dd * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

struct FormatCase {
    const char* name;
    lv_color_format_t cf;
    uint32_t stride;
    std::vector<uint8_t> data; /* a 2 x 1 image (palette first for indexed formats) */
    uint32_t expected[2];      /* the two target pixels after the blit */
};

TEST(ImageBlitTest, EverySourceFormatLandsAsItsColourAndAlpha) {
    /* Alpha formats take the recolour colour; the palette has transparent, magenta, and for the
     * wider indexed formats a green third entry. */
    const uint32_t green = 0xFF00FF00;
    // Blue, green, red, alpha for each entry: clear, magenta, green, clear.
    const std::vector<uint8_t> palette4 = {0, 0, 0, 0, 0xFF, 0, 0xFF, 0xFF, 0, 0xFF, 0, 0xFF, 0, 0, 0, 0};
    auto with_palette = [](std::vector<uint8_t> palette, size_t entries, std::vector<uint8_t> pixels) {
        // Cuts the palette to two entries for I1 and pads it with transparent ones for I4 and I8,
        // because the pixels are expected right after the full palette of the format.
        palette.resize(entries * 4, 0);
        palette.insert(palette.end(), pixels.begin(), pixels.end());
        return palette;
    };
    // Some values worked out. RGB565 0x8410 has red 16, green 32, blue 16; repeating the top bits
    // gives 132, 130, 132, or 0x848284. Premultiplied 100 at alpha 128 stands for 100 x 255 / 128
    // = 199 (0xC7), not the 200 of the case above it. I2 0x90 is binary 10 01, entries 2 and 1. A2
    // 0xD0 is 11 01, so alpha 255 and 85. A4 0xF3 is 15 and 3, so 255 and 51.
    const FormatCase cases[] = {
        {"RGB888", LV_COLOR_FORMAT_RGB888, 6, {30, 20, 10, 50, 100, 200}, {0xFF0A141E, 0xFFC86432}},
        {"XRGB8888 ignores its X byte", LV_COLOR_FORMAT_XRGB8888, 8, {30, 20, 10, 0, 50, 100, 200, 7}, {0xFF0A141E, 0xFFC86432}},
        {"ARGB8888 opaque and clear", LV_COLOR_FORMAT_ARGB8888, 8, {30, 20, 10, 255, 50, 100, 200, 0}, {0xFF0A141E, kBackground}},
        {"ARGB8888 half", LV_COLOR_FORMAT_ARGB8888, 8, {50, 100, 200, 128, 0, 0, 0, 0},
         {mix_rgb(0xC86432, kBackground, 128), kBackground}},
        {"ARGB8888 premultiplied half", LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED, 8, {25, 50, 100, 128, 0, 0, 0, 0},
         {mix_rgb(0xC76432, kBackground, 128), kBackground}},
        {"RGB565 widens by repeating top bits", LV_COLOR_FORMAT_RGB565, 4, {0x00, 0xF8, 0x10, 0x84}, {0xFFFF0000, 0xFF848284}},
        {"ARGB8565", LV_COLOR_FORMAT_ARGB8565, 6, {0xE0, 0x07, 255, 0x1F, 0x00, 0}, {green, kBackground}},
        {"RGB565A8: colour plane then alpha plane", LV_COLOR_FORMAT_RGB565A8, 4, {0xE0, 0x07, 0x1F, 0x00, 255, 0},
         {green, kBackground}},
        {"I1", LV_COLOR_FORMAT_I1, 1, with_palette(palette4, 2, {0x40}), {kBackground, kMagenta}},
        {"I2", LV_COLOR_FORMAT_I2, 1, with_palette(palette4, 4, {0x90}), {green, kMagenta}},
        {"I4", LV_COLOR_FORMAT_I4, 1, with_palette(palette4, 16, {0x21}), {green, kMagenta}},
        {"I8", LV_COLOR_FORMAT_I8, 2, with_palette(palette4, 256, {1, 0}), {kMagenta, kBackground}},
        {"A1", LV_COLOR_FORMAT_A1, 1, {0x80}, {green, kBackground}},
        {"A2 steps of 85", LV_COLOR_FORMAT_A2, 1, {0xD0}, {green, mix_rgb(0x00FF00, kBackground, 85)}},
        {"A4 steps of 17", LV_COLOR_FORMAT_A4, 1, {0xF3}, {green, mix_rgb(0x00FF00, kBackground, 51)}},
        {"A8", LV_COLOR_FORMAT_A8, 2, {255, 64}, {green, mix_rgb(0x00FF00, kBackground, 64)}},
        {"L8 is grey", LV_COLOR_FORMAT_L8, 2, {0, 200}, {0xFF000000, 0xFFC8C8C8}},
    };
    for(const FormatCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        Target t(2, 1, LV_COLOR_FORMAT_RGB888);
        t.fill(lv_color32_make(0x20, 0x40, 0x60, 0xFF));
        TestImage img(tc.cf, 2, 1, tc.stride, tc.data);
        lv_draw_image_dsc_t dsc = image_dsc();
        // Set for every format but with the recolour opacity left at its default, so only the
        // alpha formats, which have no colour of their own, turn green.
        dsc.recolor = lv_color_hex(0x00FF00);
        blit(t, img, dsc, {0, 0, 1, 0});
        EXPECT_EQ(t.at(0, 0), tc.expected[0]) << std::hex << t.at(0, 0);
        EXPECT_EQ(t.at(1, 0), tc.expected[1]) << std::hex << t.at(1, 0);
    }
}

TEST(ImageBlitTest, OpacityAndRecolourMixAsSpecified) {
    struct Case {
        const char* name;
        lv_opa_t opa;
        uint32_t recolor;
        lv_opa_t recolor_opa;
        uint32_t expected;
    };
    const uint32_t src = 0xC86432;
    // Recolouring comes first and opacity second, which is why the fifth case nests its mixes.
    // Half red over the source gives (255 x 128 + 200 x 127 + 127) / 255 = 228 for red, and 50 and
    // 25 for green and blue; that colour is then mixed with the background.
    const Case cases[] = {
        {"opaque", 255, 0, 0, 0xFF000000u | src},
        {"half opacity", 128, 0, 0, mix_rgb(src, kBackground, 128)},
        {"full recolour", 255, 0xFF0000, 255, 0xFFFF0000},
        {"half recolour", 255, 0xFF0000, 128, mix_rgb(0xFF0000, src, 128)},
        {"half recolour at half opacity", 128, 0xFF0000, 128, mix_rgb(mix_rgb(0xFF0000, src, 128), kBackground, 128)},
        {"below the minimum opacity nothing is drawn", 1, 0, 0, kBackground},
    };
    for(const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Target t(1, 1, LV_COLOR_FORMAT_RGB888);
        t.fill(lv_color32_make(0x20, 0x40, 0x60, 0xFF));
        // The same colour as src, stored blue first.
        TestImage img(LV_COLOR_FORMAT_RGB888, 1, 1, 3, {0x32, 0x64, 0xC8});
        lv_draw_image_dsc_t dsc = image_dsc(tc.opa);
        dsc.recolor = lv_color_hex(tc.recolor);
        dsc.recolor_opa = tc.recolor_opa;
        blit(t, img, dsc, {0, 0, 0, 0});
        EXPECT_EQ(t.at(0, 0), tc.expected) << std::hex << t.at(0, 0);
    }
}

TEST(ImageBlitTest, TargetsInL8AndPremultipliedArgb) {
    /* L8: the luminance (77 R + 150 G + 29 B + 128) >> 8. */
    Target grey(3, 1, LV_COLOR_FORMAT_L8);
    grey.fill(lv_color32_make(0, 0, 0, 255));
    // Bytes are blue, green, red, so the three pixels are pure red, green and blue.
    TestImage rgb(LV_COLOR_FORMAT_RGB888, 3, 1, 9, {0, 0, 255, 0, 255, 0, 255, 0, 0});
    blit(grey, rgb, image_dsc(), {0, 0, 2, 0});
    EXPECT_EQ(grey.at(0, 0) & 0xFF, 77u);
    // Green gives (150 x 255 + 128) >> 8 = 38378 >> 8 = 149, not 150, because the shift cuts off
    // the fraction. Red and blue come out at exactly their weights.
    EXPECT_EQ(grey.at(1, 0) & 0xFF, 149u);
    EXPECT_EQ(grey.at(2, 0) & 0xFF, 29u);

    /* Premultiplied ARGB over transparent: colour x alpha, alpha as drawn. */
    Target argb(2, 1, LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
    argb.fill(lv_color32_make(0, 0, 0, 0));
    TestImage half(LV_COLOR_FORMAT_ARGB8888, 2, 1, 8, {50, 100, 200, 255, 50, 100, 200, 128});
    blit(argb, half, image_dsc(), {0, 0, 1, 0});
    EXPECT_EQ(argb.at(0, 0), 0xFFC86432u);
    // Green and blue follow as 100 x 128 / 255 = 50 (0x32) and 50 x 128 / 255 = 25 (0x19), with
    // 0x80 as the alpha.
    EXPECT_EQ(argb.at(1, 0), 0x80643219u) << std::hex << argb.at(1, 0); /* 200x128/255 = 100 ... */
}

TEST(ImageBlitTest, BlendModesCombineWithTheDestination) {
    struct Case {
        lv_blend_mode_t mode;
        uint32_t expected;
    };
    /* Destination 0x646464, source 0x64C832 (100, 200, 50). */
    const Case cases[] = {
        {LV_BLEND_MODE_ADDITIVE, 0xFFC8FF96},
        {LV_BLEND_MODE_SUBTRACTIVE, 0xFF000032},
        {LV_BLEND_MODE_MULTIPLY, 0xFF274E14},
        {LV_BLEND_MODE_DIFFERENCE, 0xFF006432},
    };
    for(const Case& tc : cases) {
        SCOPED_TRACE(tc.mode);
        Target t(1, 1, LV_COLOR_FORMAT_RGB888);
        t.fill(lv_color32_make(100, 100, 100, 255));
        TestImage img(LV_COLOR_FORMAT_RGB888, 1, 1, 3, {50, 200, 100});
        lv_draw_image_dsc_t dsc = image_dsc();
        dsc.blend_mode = tc.mode;
        blit(t, img, dsc, {0, 0, 0, 0});
        EXPECT_EQ(t.at(0, 0), tc.expected) << std::hex << t.at(0, 0);
    }
}

TEST(ImageBlitTest, StretchingPicksTheNearestSourcePixel) {
    /* A 3 x 2 L8 image with values 10 * (index + 1). */
    TestImage img(LV_COLOR_FORMAT_L8, 3, 2, 3, {10, 20, 30, 40, 50, 60});
    struct Case {
        const char* name;
        lv_area_t area;
        std::vector<std::string> rows; /* target rows, one letter a pixel: '.' untouched, 'a'.. = 10.. */
    };
    // Target column x takes source column x x 3 / 4 rounded down when 3 pixels become 4: 0, 0, 1,
    // 2, hence "aabc". Rows work the same: 2 to 3 high takes rows 0, 0, 1. At 1 x 1 only the first
    // pixel is left.
    const Case cases[] = {
        {"1:1", {0, 0, 2, 1}, {"abc...", "def...", "......", "......"}},
        {"2x", {0, 0, 5, 3}, {"aabbcc", "aabbcc", "ddeeff", "ddeeff"}},
        {"3 to 4 wide, 2 to 3 high", {1, 0, 4, 2}, {".aabc.", ".aabc.", ".ddef.", "......"}},
        {"shrunk to 1 x 1", {5, 3, 5, 3}, {"......", "......", "......", ".....a"}},
    };
    for(const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Target t(6, 4, LV_COLOR_FORMAT_L8);
        t.fill(lv_color32_make(0, 0, 0, 255));
        blit(t, img, image_dsc(), tc.area);
        std::vector<std::string> rows;
        for(uint32_t y = 0; y < 4; y++) {
            std::string row;
            for(uint32_t x = 0; x < 6; x++) {
                uint32_t v = t.at(x, y) & 0xFF;
                // Zero stands for untouched, which works because the image has no zero pixel. A
                // value of 40 gives 'a' + 4 - 1 = 'd'.
                row += v == 0 ? '.' : static_cast<char>('a' + v / 10 - 1);
            }
            rows.push_back(row);
        }
        EXPECT_EQ(rows, tc.rows);
    }
}

TEST(ImageBlitTest, ClippingLeavesEverythingOutsideAlone) {
    TestImage img(LV_COLOR_FORMAT_L8, 4, 4, 4, std::vector<uint8_t>(16, 200));
    Target t(6, 6, LV_COLOR_FORMAT_L8);
    t.fill(lv_color32_make(0, 0, 0, 255));
    // Columns 2 to 3 and rows 2 to 5, ends included.
    t.layer._clip_area = {2, 2, 3, 5};
    blit(t, img, image_dsc(), {-1, -1, 2, 2}); /* also hangs off the buffer's top-left corner */
    blit(t, img, image_dsc(), {3, 4, 6, 7});   /* and off its bottom-right */
    std::string drawn;
    for(uint32_t y = 0; y < 6; y++)
        for(uint32_t x = 0; x < 6; x++)
            if((t.at(x, y) & 0xFF) != 0) drawn += "(" + std::to_string(x) + "," + std::to_string(y) + ")";
    // The first image covers -1 to 2 both ways and meets the clip area only at (2,2). The second
    // starts at (3,4) and is cut at column 3 and row 5, which leaves two pixels. Both areas are 4
    // x 4 like the image, so no stretching is involved.
    EXPECT_EQ(drawn, "(2,2)(3,4)(3,5)");
}

TEST(ImageBlitTest, SourcesAreDecodedThroughTheDecoders) {
    // These tests have no fixture, so each one that needs the decoders sets them up and takes them
    // down itself.
    lv_image_decoder_init();
    TestImage img(LV_COLOR_FORMAT_L8, 1, 1, 1, {99});
    Target t(1, 1, LV_COLOR_FORMAT_L8);
    lv_draw_image_dsc_t dsc = image_dsc();
    // The source is the descriptor itself, so lv_draw_image has to go through the decoders, unlike
    // the blit helper.
    dsc.src = &img.dsc;
    lv_area_t area{0, 0, 0, 0};
    lv_draw_image(&t.layer, &dsc, &area);
    EXPECT_EQ(t.at(0, 0) & 0xFF, 99u);
    dsc.src = "/no/such.png";
    lv_draw_image(&t.layer, &dsc, &area); /* no driver: nothing drawn, nothing breaks */
    lv_image_decoder_deinit();
}

TEST(ImageBlitTest, TheDecoderTakesExactlyTheFormatsTheBlitterDraws) {
    /* A 1 x 1 image of 0xFF bytes shows (white, or black from the recolour for alpha formats)
     * on grey in every format that is drawn; the decoder must take those and no others. */
    lv_image_decoder_init();
    std::string drawn_only, taken_only;
    // Walks all 256 values, including those that name no format; for these, neither drawn nor
    // taken is the right answer.
    for(uint32_t cf = 0; cf <= 0xFF; cf++) {
        // The bytes must suffice for every format: the largest palette, 256 entries of 4 bytes,
        // takes 1024 of the 2048. The stride of 4 holds one pixel of the widest format.
        TestImage img(static_cast<lv_color_format_t>(cf), 1, 1, 4, std::vector<uint8_t>(2048, 0xFF));
        Target t(1, 1, LV_COLOR_FORMAT_RGB888);
        // Mid grey differs from both white and black, so either result counts as drawn.
        t.fill(lv_color32_make(0x80, 0x80, 0x80, 0xFF));
        blit(t, img, image_dsc(), {0, 0, 0, 0});
        const bool drawn = t.at(0, 0) != 0xFF808080u;
        lv_image_header_t header;
        const bool taken = lv_image_decoder_get_info(&img.dsc, &header) == LV_RESULT_OK;
        if(drawn && !taken) drawn_only += " " + std::to_string(cf);
        if(taken && !drawn) taken_only += " " + std::to_string(cf);
    }
    EXPECT_EQ(drawn_only, "") << "formats drawn that no decoder takes";
    EXPECT_EQ(taken_only, "") << "formats taken that draw nothing";
    lv_image_decoder_deinit();
}

/* ---- Glyphs ----------------------------------------------------------------------------- */

lv_draw_label_dsc_t label_dsc(const char* text, const lv_font_t* font = &test_font_5x7_compiled) {
    lv_draw_label_dsc_t dsc;
    lv_draw_label_dsc_init(&dsc);
    dsc.text = text;
    dsc.font = font;
    // White at full opacity, so on a black L8 target a fully covered pixel reads 255, which ink
    // shows as '#'.
    dsc.color = lv_color_white();
    return dsc;
}

/* The buffer as rows of '#' (255), '.' (0) and '+' (anything between). */
std::vector<std::string> ink(const Target& t, uint32_t w, uint32_t h) {
    std::vector<std::string> rows;
    for(uint32_t y = 0; y < h; y++) {
        std::string row;
        for(uint32_t x = 0; x < w; x++) {
            uint32_t v = t.at(x, y) & 0xFF;
            row += v == 255 ? '#' : v == 0 ? '.' : '+';
        }
        rows.push_back(row);
    }
    return rows;
}

TEST(GlyphBlitTest, TextLandsOnItsBaseLineWithSpacingAndAlignment) {
    struct Case {
        const char* name;
        const char* text;
        int32_t letter_space;
        lv_text_align_t align;
        std::vector<std::string> rows;
    };
    // The glyphs here advance 5 pixels. The bar of "H|" is at 5 + 2 = 7, or at 9 with letter
    // spacing 2. Right aligned, the text starts at 12 - 10 = 2. Centred, one H starts at (12 - 5)
    // / 2 = 3, rounded down. The base line lies under row 5, so only the descender reaches row 6.
    const Case cases[] = {
        {"left: '|' sits 2 pixels right of its pen", "H|", 0, LV_TEXT_ALIGN_LEFT,
         {"#..#...#....", "#..#...#....", "####...#....", "#..#...#....", "#..#...#....", "#..#...#....", "............"}},
        {"letter spacing 2", "H|", 2, LV_TEXT_ALIGN_LEFT,
         {"#..#.....#..", "#..#.....#..", "####.....#..", "#..#.....#..", "#..#.....#..", "#..#.....#..", "............"}},
        {"right: the line is two advances, 10 wide", "H|", 0, LV_TEXT_ALIGN_RIGHT,
         {"..#..#...#..", "..#..#...#..", "..####...#..", "..#..#...#..", "..#..#...#..", "..#..#...#..", "............"}},
        {"centre", "H", 0, LV_TEXT_ALIGN_CENTER,
         {"...#..#.....", "...#..#.....", "...####.....", "...#..#.....", "...#..#.....", "...#..#.....", "............"}},
        {"a descender uses the row below the base line", "g", 0, LV_TEXT_ALIGN_LEFT,
         {"............", "............", ".###........", "#..#........", ".##.........", "#...........", ".###........"}},
    };
    for(const Case& tc : cases) {
        SCOPED_TRACE(tc.name);
        Target t(12, 7, LV_COLOR_FORMAT_L8);
        t.fill(lv_color32_make(0, 0, 0, 255));
        lv_draw_label_dsc_t dsc = label_dsc(tc.text);
        dsc.letter_space = tc.letter_space;
        dsc.align = tc.align;
        lv_area_t area{0, 0, 11, 6};
        lv_draw_label(&t.layer, &dsc, &area);
        EXPECT_EQ(ink(t, 12, 7), tc.rows);
    }
}

TEST(GlyphBlitTest, LinesStepByLineHeightPlusLineSpacingAndScrollOffsetsMoveThem) {
    Target t(6, 16, LV_COLOR_FORMAT_L8);
    t.fill(lv_color32_make(0, 0, 0, 255));
    lv_draw_label_dsc_t dsc = label_dsc("|\n|");
    // Negative spacing pulls the lines together until the bars share row 8. The column therefore
    // shows one unbroken run of 11 rows and not two of 6.
    dsc.line_space = -2;
    dsc.ofs_x = 1;
    dsc.ofs_y = 3;
    lv_area_t area{0, 0, 5, 15};
    lv_draw_label(&t.layer, &dsc, &area);
    /* '|' is a 1 x 6 bar 2 pixels right of the pen: column 3 with the offset; line tops at 3
     * and 3 + 7 - 2 = 8, so rows 3..8 and 8..13. */
    std::string column;
    for(uint32_t y = 0; y < 16; y++) column += (t.at(3, y) & 0xFF) == 255 ? '#' : '.';
    EXPECT_EQ(column, "...###########..");
}

TEST(GlyphBlitTest, RecolourSpansAndOpacity) {
    Target t(10, 7, LV_COLOR_FORMAT_RGB888);
    t.fill(lv_color32_make(0, 0, 0, 255));
    // The opening mark, the colour, the space and the closing mark take no width. The two bars are
    // therefore neighbours with pens at 0 and 5, in columns 2 and 7.
    lv_draw_label_dsc_t dsc = label_dsc("#ff0000 |#|");
    dsc.flag = LV_TEXT_FLAG_RECOLOR;
    dsc.opa = 128;
    lv_area_t area{0, 0, 9, 6};
    lv_draw_label(&t.layer, &dsc, &area);
    EXPECT_EQ(t.at(2, 0), 0xFF800000u) << "red at half opacity: (255 x 128 + 127) / 255 = 128";
    EXPECT_EQ(t.at(7, 0), 0xFF808080u) << "after the span: the text colour";
    // The bar is six rows high, so row 6 below it must stay black.
    EXPECT_EQ(t.at(2, 6), 0xFF000000u);
}

TEST(GlyphBlitTest, GreyGlyphsBlendTheirCoverage) {
    /* White on black in L8: a pixel shows its coverage v as v x 255 / (2^bpp - 1). */
    lv_fs_deinit();
    for(const char* path : {TEST_FONT_SANS_A4, TEST_FONT_SANS_A2}) {
        SCOPED_TRACE(path);
        std::vector<uint8_t> file;
        {
            FILE* f = std::fopen(path, "rb");
            ASSERT_NE(f, nullptr);
            // An int and not a char, so that a 0xFF byte in the font is not taken for the end of
            // the file.
            int c;
            while((c = std::fgetc(f)) != EOF) file.push_back(static_cast<uint8_t>(c));
            std::fclose(f);
        }
        lv_font_t* font = lv_binfont_create_from_buffer(file.data(), static_cast<uint32_t>(file.size()));
        ASSERT_NE(font, nullptr);
        lv_font_glyph_dsc_t g;
        ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'O', 0));
        const uint8_t* bitmap = lv_font_get_glyph_bitmap(&g);
        Target t(20, 20, LV_COLOR_FORMAT_L8);
        t.fill(lv_color32_make(0, 0, 0, 255));
        lv_draw_label_dsc_t dsc = label_dsc("O", font);
        lv_area_t area{0, 0, 19, 19};
        lv_draw_label(&t.layer, &dsc, &area);
        // The base line is counted from the bottom of the line and ofs_y from the base line up to
        // the bottom of the glyph box. Taking off the box height as well gives the top row of the
        // box.
        const int32_t top = font->line_height - font->base_line - g.ofs_y - g.box_h;
        // The format value is used as bits per pixel: 4 gives a maximum of 15, 2 gives 3.
        const uint32_t max = (1u << g.format) - 1;
        int mismatches = 0;
        for(int y = 0; y < g.box_h; y++) {
            for(int x = 0; x < g.box_w; x++) {
                // Pixels are packed without padding at the end of a row, so the position is
                // counted in bits across the whole glyph. In a box 7 wide at 4 bits, the first
                // pixel of row 1 starts at bit 28, the low half of byte 3.
                uint32_t bit = static_cast<uint32_t>(y * g.box_w + x) * g.format;
                uint32_t v = (bitmap[bit / 8] >> (8 - g.format - bit % 8)) & max;
                // Coverage 7 of 15 must show as 7 x 255 / 15 = 119, and 1 of 3 as 85. Mismatches
                // are counted so that a wrong glyph gives one failure per font and not one per
                // pixel.
                if((t.at(static_cast<uint32_t>(g.ofs_x + x), static_cast<uint32_t>(top + y)) & 0xFF) != v * 255 / max) mismatches++;
            }
        }
        EXPECT_EQ(mismatches, 0);
        // Comes last because g and bitmap were obtained from this font.
        lv_binfont_destroy(font);
    }
}

TEST(GlyphBlitTest, TextIsClippedToTheLayer) {
    Target t(12, 7, LV_COLOR_FORMAT_L8);
    t.fill(lv_color32_make(0, 0, 0, 255));
    t.layer._clip_area = {2, 1, 11, 3};
    lv_draw_label_dsc_t dsc = label_dsc("HH");
    lv_area_t area{0, 0, 11, 6};
    lv_draw_label(&t.layer, &dsc, &area);
    // Rows 1 to 3 and columns from 2 on remain. The first H spans columns 0 to 3, so it keeps its
    // right stem and half of its crossbar; the second, at 5 to 8, loses only rows.
    EXPECT_EQ(ink(t, 12, 7), (std::vector<std::string>{"............", "...#.#..#...", "..##.####...", "...#.#..#...",
                                                          "............", "............", "............"}));
}

} // namespace
