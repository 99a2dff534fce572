/*
 * Composite scenes against reviewed reference pictures (tests/graphics_core/reference). A frame
 * that differs is written next to the test's output as a PNG for a person to compare; the
 * compare itself is checked here too.
 */
#include "graphics_test.h"
#include "reference.h"
#include "scenes.h"

#include <gmock/gmock.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// build returns the object that toggle_small changes later, which is how one test can dirty a
// small part of any scene.
struct SceneCase {
    const char* name;
    int32_t w, h;
    lv_color_format_t cf;
    lv_obj_t* (*build)(lv_display_t*);
};

// The name is both the file name of the reference and the suffix of the test name, so it must be
// unique and hold just letters, digits and underscores.
const SceneCase kScenes[] = {
    {"front_scene", 72, 16, LV_COLOR_FORMAT_RGB888, scenes::build_front},
    {"back_scene", 160, 80, LV_COLOR_FORMAT_L8, scenes::build_back},
};

class GfxSceneTest : public GraphicsTest, public ::testing::WithParamInterface<SceneCase> {};

} // namespace

TEST_P(GfxSceneTest, MatchesTheReviewedReference) {
    const SceneCase& c = GetParam();
    gfx_test::Display* d = gfx_test::make_display(c.w, c.h, c.cf);
    c.build(d->disp);
    gfx_test::refresh(d);
    EXPECT_TRUE(graphics_png::matches_reference(lv_display_get_buf_active(d->disp), GRAPHICS_REFERENCE_DIR,
                                                GRAPHICS_OUTPUT_DIR, c.name));
}

// One display draws the scene and then redraws what the toggle made dirty; the other draws the
// toggled scene from the start. Equal buffers mean that the partial redraw left nothing stale
// behind.
TEST_P(GfxSceneTest, RedrawingADirtyAreaGivesTheSameFrameAsDrawingItAll) {
    const SceneCase& c = GetParam();
    gfx_test::Display* partial = gfx_test::make_display(c.w, c.h, c.cf);
    lv_obj_t* small = c.build(partial->disp);
    gfx_test::refresh(partial);
    scenes::toggle_small(small);
    gfx_test::refresh(partial);
    lv_area_t dirty = partial->last_area;
    // The limit is 1152 / 8 = 144 pixels for the front scene and 12800 / 8 = 1600 for the back
    // one. Without it the test would also pass if the second refresh redrew everything.
    EXPECT_LT(lv_area_get_size(&dirty), static_cast<uint32_t>(c.w * c.h) / 8) << "only a small area was redrawn";

    gfx_test::Display* full = gfx_test::make_display(c.w, c.h, c.cf);
    lv_display_set_default(full->disp);
    scenes::toggle_small(c.build(full->disp));
    gfx_test::redraw_all(full);
    EXPECT_EQ(partial->buf, full->buf);
}

INSTANTIATE_TEST_SUITE_P(Scenes, GfxSceneTest, ::testing::ValuesIn(kScenes),
                         [](const ::testing::TestParamInfo<SceneCase>& info) { return std::string(info.param.name); });

namespace {

using GfxReferenceCompareTest = GraphicsTest;

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

} // namespace

TEST_F(GfxReferenceCompareTest, AFrameThatDiffersIsWrittenToTheOutputAndTheReferenceIsLeftAlone) {
    namespace fs = std::filesystem;
    const fs::path refs = fs::path(GRAPHICS_OUTPUT_DIR) / "compare_refs";
    const fs::path out = fs::path(GRAPHICS_OUTPUT_DIR) / "compare_out";
    // Files left by an earlier run would upset the checks below that a file is absent or has been
    // written.
    fs::remove_all(refs);
    fs::remove_all(out);
    fs::create_directories(refs);
    fs::create_directories(out);

    lv_draw_buf_t* frame = lv_draw_buf_create(6, 4, LV_COLOR_FORMAT_L8, 0);
    // Padding bytes are filled as well. The values wrap at 256, so byte 29 becomes 261 - 256 = 5.
    for(uint32_t i = 0; i < frame->header.stride * 4; i++) frame->data[i] = static_cast<uint8_t>(i * 9);
    ASSERT_TRUE(graphics_png::save((refs / "tiny.png").string(), frame));
    const std::string reference_before = file_bytes(refs / "tiny.png");

    EXPECT_TRUE(graphics_png::matches_reference(frame, refs.string(), out.string(), "tiny"));
    EXPECT_TRUE(fs::is_empty(out)) << "a frame that matches writes nothing";

    // Flipping all bits is sure to change the value. The pixels are (5, 2) and (1, 3), so the
    // first one reported must be the one in the higher row, although its x is larger.
    frame->data[2 * frame->header.stride + 5] ^= 0xFF;
    frame->data[3 * frame->header.stride + 1] ^= 0xFF;
    ::testing::AssertionResult result = graphics_png::matches_reference(frame, refs.string(), out.string(), "tiny");
    EXPECT_FALSE(result);
    EXPECT_THAT(result.message(), ::testing::HasSubstr("2 pixels differ, the first at (5, 2)"));
    // Compares the bytes of the file, so even rewriting it with equal pixels but another encoding
    // would show.
    EXPECT_EQ(file_bytes(refs / "tiny.png"), reference_before) << "the reference is never rewritten";
    graphics_png::Image written;
    ASSERT_TRUE(graphics_png::load((out / "tiny_actual.png").string(), &written));
    EXPECT_EQ(written.pixels, graphics_png::from_buf(frame).pixels);
    EXPECT_TRUE(fs::exists(out / "tiny_actual_x4.png"));

    // The name has no file in refs, so load fails and the frame still has to be written.
    EXPECT_FALSE(graphics_png::matches_reference(frame, refs.string(), out.string(), "missing"));
    EXPECT_TRUE(fs::exists(out / "missing_actual.png")) << "a new scene's first frame is there to review";
    lv_draw_buf_destroy(frame);
}
