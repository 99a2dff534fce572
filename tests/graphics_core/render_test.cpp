/*
 * The software renderer: rectangles (radius, gradients with per-stop opacity, borders),
 * opacity, the five blend modes, the three target formats, and clipping of children to rounded
 * corners. Pixel probes on small buffers.
 */
#include "graphics_test.h"

#include <array>
#include <cstring>
#include <functional>

namespace {

/* A 20 x 10 draw buffer of the format, every byte set to fill, and a layer over it. */
struct Target {
    // Released by the destructor while the layer draws into it, so a Target is used where it is
    // made and not copied.
    lv_draw_buf_t* buf;
    lv_layer_t layer;
    Target(lv_color_format_t cf, uint8_t fill = 0) {
        buf = lv_draw_buf_create(20, 10, cf, 0);
        std::memset(buf->data, fill, buf->data_size);
        lv_layer_init_from_buf(&layer, buf, nullptr);
    }
    ~Target() { lv_draw_buf_destroy(buf); }
    std::vector<uint8_t> px(int32_t x, int32_t y) const {
        // The result has one byte for L8, three for RGB888 and four for the premultiplied format,
        // in memory order. Expected values are therefore written blue first, with alpha last.
        uint32_t n = lv_color_format_get_size(static_cast<lv_color_format_t>(buf->header.cf));
        const uint8_t* p = static_cast<const uint8_t*>(lv_draw_buf_goto_xy(buf, x, y));
        return std::vector<uint8_t>(p, p + n);
    }
};

using Bytes = std::vector<uint8_t>;
/* RGB888 pixels are stored blue, green, red. */
Bytes bgr(uint8_t r, uint8_t g, uint8_t b) { return {b, g, r}; }

struct Probe {
    int32_t x, y;
    Bytes expected;
};

// style gets a descriptor that already holds LVGL's defaults, so each case sets just the
// properties it is about. The probes read a target that starts as zeros, so 0 in L8 also stands
// for a pixel that was not drawn.
struct RectCase {
    const char* name;
    lv_color_format_t cf;
    std::function<void(lv_draw_rect_dsc_t&)> style;
    std::vector<Probe> probes;
};

// Area coordinates are inclusive: 0 to 19 and 0 to 9 cover the whole 20 x 10 target.
const lv_area_t kFull{0, 0, 19, 9};

const RectCase kRects[] = {
    {"solid", LV_COLOR_FORMAT_RGB888, [](lv_draw_rect_dsc_t& d) { d.bg_color = lv_color_hex(0xFF8000); },
     {{0, 0, bgr(255, 128, 0)}, {19, 9, bgr(255, 128, 0)}}},
    {"half opacity", LV_COLOR_FORMAT_RGB888,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_color = lv_color_white();
         // White over zeros leaves the opacity itself: 255 x 127 / 255 = 127 in each channel.
         d.bg_opa = 127;
     },
     {{5, 5, bgr(127, 127, 127)}}},
    {"opacity 51 in L8", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_color = lv_color_white();
         d.bg_opa = 51;
     },
     {{5, 5, {51}}}},
    {"L8 takes the luminance", LV_COLOR_FORMAT_L8, [](lv_draw_rect_dsc_t& d) { d.bg_color = lv_color_hex(0x16A34A); },
     {{5, 5, {lv_color_luminance(lv_color_hex(0x16A34A))}}}},
    {"radius 4 cuts the corners", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         // Edges are not smoothed, so the probes are 0 or 255. The corner loses (0, 0), (1, 0) and
         // (0, 1). The probes at the other end are mirror images: (17, 9), (18, 8) and (19, 7)
         // answer to (2, 0), (1, 1) and (0, 2).
         d.bg_color = lv_color_white();
         d.radius = 4;
     },
     {{0, 0, {0}}, {1, 0, {0}}, {2, 0, {255}}, {0, 1, {0}}, {1, 1, {255}}, {0, 2, {255}}, {19, 9, {0}},
      {17, 9, {255}}, {18, 8, {255}}, {19, 7, {255}}, {10, 0, {255}}}},
    {"radius 3 only the corner pixel", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_color = lv_color_white();
         d.radius = 3;
     },
     {{0, 0, {0}}, {1, 0, {255}}, {0, 1, {255}}, {19, 0, {0}}}},
    {"a circle radius is limited to half the short side", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_color = lv_color_white();
         // The short side is 10, so the radius becomes 5: the top row is still cut at x = 2 and
         // filled at x = 5, and the left edge is filled at y = 4.
         d.radius = LV_RADIUS_CIRCLE;
     },
     {{0, 4, {255}}, {0, 0, {0}}, {2, 0, {0}}, {5, 0, {255}}}},
    {"horizontal gradient", LV_COLOR_FORMAT_RGB888,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_grad.dir = LV_GRAD_DIR_HOR;
         // A stop is colour, opacity and position, with 255 as the far edge. At x = 10 the
         // position is 10 x 255 / 19 = 134, which is the share of blue, and red keeps 255 - 134 =
         // 121. The probe at y = 9 checks that rows do not differ.
         d.bg_grad.stops[0] = {lv_color_hex(0xFF0000), 255, 0};
         d.bg_grad.stops[1] = {lv_color_hex(0x0000FF), 255, 255};
     },
     /* x = 10 of 0..19: 134/255 of the way */
     {{0, 3, bgr(255, 0, 0)}, {19, 3, bgr(0, 0, 255)}, {10, 3, bgr(121, 0, 134)}, {10, 9, bgr(121, 0, 134)}}},
    {"vertical gradient with per-stop opacity", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_grad.dir = LV_GRAD_DIR_VER;
         // The colour stays white while the opacity falls. Row 4 of 0 to 9 lies at 4 x 255 / 9 =
         // 113, so the opacity there is 255 - 113 = 142, and over zeros that is also the pixel.
         d.bg_grad.stops[0] = {lv_color_white(), 255, 0};
         d.bg_grad.stops[1] = {lv_color_white(), 0, 255};
     },
     {{3, 0, {255}}, {3, 9, {0}}, {3, 4, {142}}}},
    {"gradient stops hold their colours outside", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_grad.dir = LV_GRAD_DIR_HOR;
         // The stops lie at 128 and 192. x = 9 is at position 120, before the first, and takes its
         // black; x = 16 is at 214, past the second, and takes its white.
         d.bg_grad.stops[0] = {lv_color_black(), 255, 128};
         d.bg_grad.stops[1] = {lv_color_white(), 255, 192};
     },
     {{9, 0, {0}}, {16, 0, {255}}, {19, 0, {255}}}},
    {"gradient opacity times bg opacity", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         // Both stops are opaque white, so the only thing left to see is the background opacity:
         // 255 x 127 / 255 = 127 at either end.
         d.bg_opa = 127;
         d.bg_grad.dir = LV_GRAD_DIR_HOR;
         d.bg_grad.stops[0] = {lv_color_white(), 255, 0};
         d.bg_grad.stops[1] = {lv_color_white(), 255, 255};
     },
     {{0, 0, {127}}, {19, 0, {127}}}},
    {"border inside the rectangle", LV_COLOR_FORMAT_RGB888,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_color = lv_color_white();
         d.border_color = lv_color_hex(0xFF0000);
         // The border takes columns 0 and 1 on the left and rows 8 and 9 at the bottom. The probes
         // at x = 2 and y = 7 are the first background pixels inside it.
         d.border_width = 2;
     },
     {{0, 5, bgr(255, 0, 0)}, {1, 5, bgr(255, 0, 0)}, {2, 5, bgr(255, 255, 255)}, {10, 0, bgr(255, 0, 0)},
      {10, 8, bgr(255, 0, 0)}, {10, 7, bgr(255, 255, 255)}, {19, 4, bgr(255, 0, 0)}}},
    {"rounded border", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         // Without a background, what is drawn comes from the border alone. It follows the rounded
         // outline through (2, 0), (1, 1) and (0, 2), and (2, 2) already lies inside it.
         d.bg_opa = 0;
         d.border_color = lv_color_white();
         d.border_width = 1;
         d.radius = 4;
     },
     {{0, 0, {0}}, {2, 0, {255}}, {0, 2, {255}}, {1, 1, {255}}, {2, 2, {0}}, {5, 5, {0}}}},
    {"border on the bottom only, half transparent", LV_COLOR_FORMAT_L8,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_opa = 0;
         d.border_color = lv_color_white();
         d.border_opa = 127;
         d.border_width = 1;
         // The probes at (0, 5) and (5, 0) check that the left and top sides stay empty, while (0,
         // 9) checks that the bottom line reaches the corner.
         d.border_side = LV_BORDER_SIDE_BOTTOM;
     },
     {{5, 9, {127}}, {0, 9, {127}}, {5, 8, {0}}, {0, 5, {0}}, {5, 0, {0}}}},
    {"premultiplied target over transparency", LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED,
     [](lv_draw_rect_dsc_t& d) {
         d.bg_color = lv_color_hex(0xFF0000);
         // Colour is stored already multiplied by alpha: red is 255 x 128 / 255 = 128 and alpha is
         // 128.
         d.bg_opa = 128;
     },
     {{5, 5, {0, 0, 128, 128}}}},
};

class GfxRectTest : public GraphicsTest, public ::testing::WithParamInterface<RectCase> {};

} // namespace

TEST_P(GfxRectTest, DrawsThePixels) {
    const RectCase& c = GetParam();
    Target t(c.cf);
    lv_draw_rect_dsc_t dsc;
    // The defaults go in first, as style overrides a part of them; the other way round they would
    // wipe out the case.
    lv_draw_rect_dsc_init(&dsc);
    c.style(dsc);
    lv_draw_rect(&t.layer, &dsc, &kFull);
    for(const Probe& p : c.probes)
        EXPECT_EQ(t.px(p.x, p.y), p.expected) << c.name << " at " << p.x << "," << p.y;
}

INSTANTIATE_TEST_SUITE_P(Rects, GfxRectTest, ::testing::ValuesIn(kRects));

namespace {

struct BlendCase {
    lv_blend_mode_t mode;
    lv_opa_t opa;
    Bytes rgb888; /* over (100, 150, 200) with (80, 200, 50) */
    uint8_t l8;   /* over 100 with the grey 128 */
};

// At full opacity additive gives 100 + 80 = 180 and limits 150 + 200 to 255, subtractive stops at
// 0, and multiply rounds: 150 x 200 / 255 = 117.6 becomes 118. A lower opacity moves the
// destination part of the way to the full result: additive at 128 gives 100 + 80 x 128 / 255 = 140
// for red, and 100 + 128 x 128 / 255 = 164 in L8.
const BlendCase kBlends[] = {
    {LV_BLEND_MODE_NORMAL, 255, bgr(80, 200, 50), 128},
    {LV_BLEND_MODE_ADDITIVE, 255, bgr(180, 255, 250), 228},
    {LV_BLEND_MODE_SUBTRACTIVE, 255, bgr(20, 0, 150), 0},
    {LV_BLEND_MODE_MULTIPLY, 255, bgr(31, 118, 39), 50},
    {LV_BLEND_MODE_DIFFERENCE, 255, bgr(20, 50, 150), 28},
    {LV_BLEND_MODE_ADDITIVE, 128, bgr(140, 203, 225), 164},
    {LV_BLEND_MODE_NORMAL, 0, bgr(100, 150, 200), 100},
};

class GfxBlendTest : public GraphicsTest, public ::testing::WithParamInterface<BlendCase> {};

} // namespace

TEST_P(GfxBlendTest, CombinesSourceAndDestination) {
    const BlendCase& c = GetParam();
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // Mode and opacity are set once and serve both targets below; just the colour changes between
    // them.
    dsc.blend_mode = c.mode;
    dsc.bg_opa = c.opa;

    Target rgb(LV_COLOR_FORMAT_RGB888);
    // A second descriptor with default mode and opacity lays down the destination colour, so that
    // the mode under test does not touch it.
    lv_draw_rect_dsc_t under;
    lv_draw_rect_dsc_init(&under);
    under.bg_color = lv_color_make(100, 150, 200);
    lv_draw_rect(&rgb.layer, &under, &kFull);
    dsc.bg_color = lv_color_make(80, 200, 50);
    lv_draw_rect(&rgb.layer, &dsc, &kFull);
    EXPECT_EQ(rgb.px(4, 4), c.rgb888) << "mode " << c.mode << " opa " << int(c.opa);

    Target l8(LV_COLOR_FORMAT_L8, 100);
    // Equal channels give a luminance of 128, the grey the L8 column is worked out for.
    dsc.bg_color = lv_color_make(128, 128, 128);
    lv_draw_rect(&l8.layer, &dsc, &kFull);
    EXPECT_EQ(l8.px(4, 4), Bytes{c.l8}) << "mode " << c.mode << " opa " << int(c.opa);
}

INSTANTIATE_TEST_SUITE_P(Modes, GfxBlendTest, ::testing::ValuesIn(kBlends));

namespace {

/* How the blender is fed: a solid colour, a colour through a coverage mask, or a buffer of
 * colours with alpha. */
enum class Feed { Solid, Mask, Source };

// The blend mode is not part of a case: the test goes through the five modes itself.
struct SpanCase {
    lv_color_format_t cf;
    Feed feed;
    lv_opa_t opa;
};

// Gives 3 formats x (4 solid + 2 x 2 mask and source) = 24 cases.
std::vector<SpanCase> span_cases() {
    std::vector<SpanCase> cases;
    for(lv_color_format_t cf : {LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_L8, LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED}) {
        for(lv_opa_t opa : {LV_OPA_MIN, 127, 254, 255}) cases.push_back({cf, Feed::Solid, lv_opa_t(opa)});
        for(lv_opa_t opa : {127, 255}) {
            cases.push_back({cf, Feed::Mask, lv_opa_t(opa)});
            cases.push_back({cf, Feed::Source, lv_opa_t(opa)});
        }
    }
    return cases;
}

std::string span_case_name(const ::testing::TestParamInfo<SpanCase>& info) {
    // Indexed by the value of Feed, so the order has to be that of the enum. Format, feed and
    // opacity together keep the test names unique, as GoogleTest requires.
    static const char* const kFeeds[] = {"Solid", "Mask", "Source"};
    return "Format" + std::to_string(info.param.cf) + kFeeds[int(info.param.feed)] + "Opa" + std::to_string(info.param.opa);
}

class GfxSpanTest : public GraphicsTest, public ::testing::WithParamInterface<SpanCase> {};

} // namespace

/* A whole blend, in every mode, leaves each pixel of its area as the one-pixel blend of the same
 * colour and coverage (the blend's opacity times the mask's or the source's) would, over
 * destinations of every value, and nothing outside it. */
TEST_P(GfxSpanTest, EveryPixelOfABlendIsTheSinglePixelBlend) {
    const SpanCase& c = GetParam();
    // The area is 14 x 6 = 84 pixels and leaves a margin of the 20 x 10 target on all four sides,
    // where a write outside the area would show.
    const lv_area_t area{3, 2, 16, 7};
    const int32_t w = lv_area_get_width(&area);
    const lv_color_t color = lv_color_make(80, 200, 50);
    std::vector<lv_opa_t> mask;
    std::vector<lv_color32_t> src;
    for(int32_t i = 0; i < int32_t(lv_area_get_size(&area)); i++) {
        // The factors scatter coverages and alphas over the byte range, starting from 0; at i = 9
        // the mask is 261 - 256 = 5.
        mask.push_back(lv_opa_t(i * 29 % 256));
        src.push_back(lv_color32_make(uint8_t(i * 7), uint8_t(255 - i * 3), uint8_t(i * 13), uint8_t(i * 41 % 256)));
    }
    for(lv_blend_mode_t mode : {LV_BLEND_MODE_NORMAL, LV_BLEND_MODE_ADDITIVE, LV_BLEND_MODE_SUBTRACTIVE,
                                LV_BLEND_MODE_MULTIPLY, LV_BLEND_MODE_DIFFERENCE}) {
        Target t(c.cf);
        // 37 is odd, so 256 consecutive bytes take every value once. The same pattern is laid down
        // again for each mode.
        for(uint32_t i = 0; i < t.buf->data_size; i++) t.buf->data[i] = uint8_t(i * 37 + 11);
        // Copied before blending and with the row padding, so bytes that the loops below do not
        // touch must come out of the real blend unchanged.
        std::vector<uint8_t> expected(t.buf->data, t.buf->data + t.buf->data_size);
        const uint32_t px_size = lv_color_format_get_size(c.cf);
        for(int32_t y = area.y1; y <= area.y2; y++) {
            for(int32_t x = area.x1; x <= area.x2; x++) {
                // Index into mask and src, which start at the corner of the area and not of the
                // buffer: pixel (5, 3) is 1 x 14 + 2 = 16.
                const int32_t i = (y - area.y1) * w + (x - area.x1);
                uint8_t* px = expected.data() + y * t.buf->header.stride + x * px_size;
                if(c.feed == Feed::Solid) lv_draw_sw_blend_pixel(px, c.cf, color, c.opa, mode);
                // Opacity and mask are joined into one coverage first. The buffers are compared
                // byte for byte, so the whole blend has to round in the same way.
                if(c.feed == Feed::Mask) lv_draw_sw_blend_pixel(px, c.cf, color, lv_opa_mix(c.opa, mask[i]), mode);
                if(c.feed == Feed::Source)
                    lv_draw_sw_blend_pixel(px, c.cf, lv_color32_to_color(src[i]), lv_opa_mix(c.opa, src[i].alpha), mode);
            }
        }
        // Starts zeroed, so a solid case has neither a mask nor a source buffer; the two blocks
        // below add the one its feed needs.
        lv_draw_sw_blend_dsc_t dsc{};
        dsc.blend_area = &area;
        dsc.color = color;
        dsc.opa = c.opa;
        dsc.blend_mode = mode;
        if(c.feed == Feed::Mask) {
            dsc.mask_buf = mask.data();
            dsc.mask_stride = w;
            dsc.mask_area = &area;
        }
        if(c.feed == Feed::Source) {
            dsc.src_buf = src.data();
            // src holds w colours per row without gaps, and the stride is given as that number of
            // colours, not as bytes.
            dsc.src_stride = w;
            dsc.src_area = &area;
        }
        lv_draw_sw_blend(&t.layer, &dsc);
        EXPECT_EQ(std::vector<uint8_t>(t.buf->data, t.buf->data + t.buf->data_size), expected)
            << "format " << c.cf << " feed " << int(c.feed) << " opa " << int(c.opa) << " mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(Feeds, GfxSpanTest, ::testing::ValuesIn(span_cases()), span_case_name);

TEST_F(GraphicsTest, PremultipliedTargetsComposeColourAndAlpha) {
    Target t(LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    dsc.bg_color = lv_color_hex(0xFF0000);
    dsc.bg_opa = 128;
    lv_draw_rect(&t.layer, &dsc, &kFull);
    // The blue covers the left half. Alpha there grows to 128 + 128 x 127 / 255 = 192, and the red
    // left over is 64. The probe at x = 15 lies outside the half and still shows the first
    // rectangle.
    dsc.bg_color = lv_color_hex(0x0000FF);
    dsc.bg_opa = 128;
    lv_area_t half{0, 0, 9, 9};
    lv_draw_rect(&t.layer, &dsc, &half);
    /* Blue at 128 over premultiplied (128, 0, 0, 128): colour 128 x 127 / 255 of red stays. */
    EXPECT_EQ(t.px(2, 2), (Bytes{128, 0, 64, 192}));
    EXPECT_EQ(t.px(15, 2), (Bytes{0, 0, 128, 128}));
    // Adding opaque blue takes blue from 128 to its limit of 255 and alpha to 255, while the red
    // of 64 stays.
    dsc.blend_mode = LV_BLEND_MODE_ADDITIVE;
    dsc.bg_opa = 255;
    lv_draw_rect(&t.layer, &dsc, &half);
    EXPECT_EQ(t.px(2, 2), (Bytes{255, 0, 64, 255}));
}

TEST_F(GraphicsTest, ClippingFollowsTheLayerClipArea) {
    Target t(LV_COLOR_FORMAT_L8);
    // Inclusive like other areas: columns 5 to 9 and rows 2 to 6. The probes are two opposite
    // corners, the pixel left of the area and the row just below it.
    t.layer._clip_area = lv_area_t{5, 2, 9, 6};
    lv_draw_rect_dsc_t dsc;
    lv_draw_rect_dsc_init(&dsc);
    // No colour or opacity is set, so the expected 255 rests on the descriptor's defaults drawing
    // opaque white.
    lv_draw_rect(&t.layer, &dsc, &kFull);
    EXPECT_EQ(t.px(5, 2), Bytes{255});
    EXPECT_EQ(t.px(9, 6), Bytes{255});
    EXPECT_EQ(t.px(4, 2), Bytes{0});
    EXPECT_EQ(t.px(5, 7), Bytes{0});
}

namespace {

// The position is relative to the parent, and selector 0 means the main part in its default state.
// LVGL draws later siblings over earlier ones and children over their parent, so the order of
// calls decides what ends up on top.
lv_obj_t* filled(lv_obj_t* parent, int32_t x, int32_t y, int32_t w, int32_t h, lv_color_t c) {
    lv_obj_t* o = lv_obj_create(parent);
    lv_obj_set_pos(o, x, y);
    lv_obj_set_size(o, w, h);
    lv_obj_set_style_bg_color(o, c, 0);
    lv_obj_set_style_bg_opa(o, LV_OPA_COVER, 0);
    return o;
}

} // namespace

TEST_F(GraphicsTest, ClipCornerKeepsChildrenInsideTheRoundedParent) {
    gfx_test::Display* d = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    // lv_screen_active belongs to the default display, so a display has to exist before objects
    // are put on it. This box covers x 10 to 29 and y 10 to 19, which makes (10, 10) and (29, 19)
    // its corner pixels.
    lv_obj_t* clipped = filled(lv_screen_active(), 10, 10, 20, 10, lv_color_hex(0x404040));
    lv_obj_set_style_radius(clipped, 4, 0);
    lv_obj_set_style_clip_corner(clipped, true, 0);
    // The child has the parent's size and no radius of its own, so any cut at the corners must
    // come from the parent. The box at x = 40 is the same without clip_corner, for contrast.
    filled(clipped, 0, 0, 20, 10, lv_color_white());
    lv_obj_t* open = filled(lv_screen_active(), 40, 10, 20, 10, lv_color_hex(0x404040));
    lv_obj_set_style_radius(open, 4, 0);
    filled(open, 0, 0, 20, 10, lv_color_white());
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 10, 10), 0) << "outside the rounded corner";
    // Column 2 of the top row, the first pixel a radius of 4 leaves filled.
    EXPECT_EQ(gfx_test::l8_at(d, 12, 10), 255);
    EXPECT_EQ(gfx_test::l8_at(d, 29, 19), 0);
    EXPECT_EQ(gfx_test::l8_at(d, 40, 10), 255) << "without clip_corner the child covers the corner";
    /* Children are always clipped to their parent's box. */
    filled(open, 15, 5, 20, 20, lv_color_white());
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 61, 12), 0);
}

TEST_F(GraphicsTest, ObjectOpacityAndBlendModeReachTheirPixels) {
    gfx_test::Display* d = gfx_test::make_display(72, 16, LV_COLOR_FORMAT_RGB888);
    lv_obj_t* gone = filled(lv_screen_active(), 0, 0, 10, 10, lv_color_white());
    lv_obj_set_style_opa(gone, LV_OPA_TRANSP, 0);
    // White like its parent, so the probe at (2, 2) would show it if the parent's opacity were not
    // passed on.
    filled(gone, 0, 0, 5, 5, lv_color_white());
    lv_obj_t* faded = filled(lv_screen_active(), 20, 0, 10, 10, lv_color_white());
    // White at 127 over the black screen gives 127, which is 0x7F.
    lv_obj_set_style_opa(faded, 127, 0);
    lv_obj_t* base = filled(lv_screen_active(), 40, 0, 10, 10, lv_color_hex(0x204060));
    // Covers base exactly and is added to it channel by channel: 0x20 + 0x10 = 0x30, 0x40 + 0x20 =
    // 0x60, 0x60 + 0x30 = 0x90.
    lv_obj_t* added = filled(base, 0, 0, 10, 10, lv_color_hex(0x102030));
    lv_obj_set_style_blend_mode(added, LV_BLEND_MODE_ADDITIVE, 0);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::rgb_at(d, 2, 2), lv_color_black()) << "a transparent object hides its children";
    EXPECT_EQ(gfx_test::rgb_at(d, 22, 2), lv_color_hex(0x7F7F7F));
    EXPECT_EQ(gfx_test::rgb_at(d, 42, 2), lv_color_hex(0x306090));
}

TEST_F(GraphicsTest, AGradientDescriptorStyleTakesThePlaceOfTheSeparateGradientProperties) {
    gfx_test::Display* d = gfx_test::make_display(160, 80, LV_COLOR_FORMAT_L8);
    /* White underneath, and over it a black gradient whose opacity runs from 0 (left) to 255:
     * the left edge shows the white, the right edge is black. The separate properties ask for a
     * red vertical gradient, which the descriptor overrides. */
    filled(lv_screen_active(), 0, 0, 40, 10, lv_color_white());
    lv_obj_t* fader = filled(lv_screen_active(), 0, 0, 40, 10, lv_color_hex(0xFF0000));
    lv_obj_set_style_bg_grad_dir(fader, LV_GRAD_DIR_VER, 0);
    lv_obj_set_style_bg_grad_color(fader, lv_color_hex(0xFF0000), 0);
    lv_grad_dsc_t grad{};
    grad.dir = LV_GRAD_DIR_HOR;
    // The descriptor starts zeroed, so the number of stops has to be given, unlike in the
    // rectangle cases above, which leave it to lv_draw_rect_dsc_init.
    grad.stops_count = 2;
    grad.stops[0] = {lv_color_black(), LV_OPA_TRANSP, 0};
    grad.stops[1] = {lv_color_black(), LV_OPA_COVER, 255};
    // The style holds the address of grad and not a copy, as the next check shows, so grad must
    // outlive the drawing that uses it.
    lv_obj_set_style_bg_grad(fader, &grad, 0);
    EXPECT_EQ(lv_obj_get_style_bg_grad(fader, LV_PART_MAIN), &grad);
    gfx_test::refresh(d);
    EXPECT_EQ(gfx_test::l8_at(d, 0, 5), 255);
    EXPECT_EQ(gfx_test::l8_at(d, 39, 5), 0);
    uint8_t middle = gfx_test::l8_at(d, 20, 5);
    // Column 20 of 0 to 39 is at 20 x 255 / 39 = 130, so about 125 of the white shows through; the
    // bounds leave room for rounding.
    EXPECT_GT(middle, 100);
    EXPECT_LT(middle, 155);
    // Two ends of one column: the overridden vertical gradient would be free to make them differ.
    EXPECT_EQ(gfx_test::l8_at(d, 20, 0), gfx_test::l8_at(d, 20, 9)) << "no vertical gradient left";

    /* Taken away, the separate properties hold again: red at the top, red at the bottom too. */
    lv_obj_set_style_bg_grad(fader, nullptr, 0);
    gfx_test::redraw_all(d);
    // Red's share of the luminance is 77 of 256, and adding 128 rounds: 19763 >> 8 = 77. Both ends
    // of the vertical gradient are the same red, so opposite corners match.
    uint8_t red = static_cast<uint8_t>((77 * 255 + 128) >> 8);
    EXPECT_EQ(gfx_test::l8_at(d, 0, 0), red);
    EXPECT_EQ(gfx_test::l8_at(d, 39, 9), red);
}
