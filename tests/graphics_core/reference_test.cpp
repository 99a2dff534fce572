/*
 * Composite scenes against reviewed reference pictures (tests/graphics_core/reference). A frame
 * that differs is written next to the test's output as a PNG for a person to compare. With
 * GRAPHICS_UPDATE_REFERENCE=1 the references are written instead (review them before keeping).
 */
#include "graphics_png.h"
#include "graphics_test.h"
#include "scenes.h"

#include <cstdlib>

namespace {

struct SceneCase {
    const char* name;
    int32_t w, h;
    lv_color_format_t cf;
    lv_obj_t* (*build)(lv_display_t*);
};

const SceneCase kScenes[] = {
    {"front_scene", 72, 16, LV_COLOR_FORMAT_RGB888, scenes::build_front},
    {"back_scene", 160, 80, LV_COLOR_FORMAT_L8, scenes::build_back},
};

class GfxSceneTest : public GraphicsTest, public ::testing::WithParamInterface<SceneCase> {};

std::string reference_path(const char* name) { return std::string(GRAPHICS_REFERENCE_DIR) + "/" + name + ".png"; }

} // namespace

TEST_P(GfxSceneTest, MatchesTheReviewedReference) {
    const SceneCase& c = GetParam();
    gfx_test::Display* d = gfx_test::make_display(c.w, c.h, c.cf);
    c.build(d->disp);
    gfx_test::refresh(d);
    lv_draw_buf_t* buf = lv_display_get_buf_active(d->disp);
    if(const char* update = std::getenv("GRAPHICS_UPDATE_REFERENCE"); update != nullptr && update[0] == '1') {
        ASSERT_TRUE(graphics_png::save(reference_path(c.name), buf));
        GTEST_SKIP() << "reference written: " << reference_path(c.name);
    }
    graphics_png::Image expected;
    ASSERT_TRUE(graphics_png::load(reference_path(c.name), &expected)) << "missing " << reference_path(c.name);
    graphics_png::Image actual = graphics_png::from_buf(buf);
    bool same = expected.width == actual.width && expected.height == actual.height &&
                expected.channels == actual.channels && expected.pixels == actual.pixels;
    if(!same) {
        std::string out = std::string(GRAPHICS_OUTPUT_DIR) + "/" + c.name + "_actual.png";
        graphics_png::save(out, buf);
        FAIL() << c.name << " differs from its reference; this frame is in " << out;
    }
}

TEST_P(GfxSceneTest, RedrawingADirtyAreaGivesTheSameFrameAsDrawingItAll) {
    const SceneCase& c = GetParam();
    gfx_test::Display* partial = gfx_test::make_display(c.w, c.h, c.cf);
    lv_obj_t* small = c.build(partial->disp);
    gfx_test::refresh(partial);
    scenes::toggle_small(small);
    gfx_test::refresh(partial);
    lv_area_t dirty = partial->last_area;
    EXPECT_LT(lv_area_get_size(&dirty), static_cast<uint32_t>(c.w * c.h) / 8) << "only a small area was redrawn";

    gfx_test::Display* full = gfx_test::make_display(c.w, c.h, c.cf);
    lv_display_set_default(full->disp);
    scenes::toggle_small(c.build(full->disp));
    gfx_test::redraw_all(full);
    EXPECT_EQ(partial->buf, full->buf);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GfxSceneTest, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });
