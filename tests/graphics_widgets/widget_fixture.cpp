/*
 * Starts the graphics library afresh for each test, with two displays that draw straight into the
 * test's own vectors, so the pixel readers index memory instead of asking the library. The tick
 * and the log sink are file-level variables because the library takes plain function pointers;
 * SetUp resets them for the running test. The block count taken ahead of lv_init is compared after
 * lv_deinit, so the order of these calls matters.
 */
#include "widget_fixture.h"

#include "graphics_png.h"

namespace {

uint32_t tick_now = 0;
std::vector<std::string>* log_sink = nullptr;

uint32_t test_tick() {
    return tick_now;
}

// Direct mode has already put the pixels in the buffer, so nothing is sent; the display is just
// told that it may go on.
void flush(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

void log_print(lv_log_level_t level, const char* text) {
    if(level >= LV_LOG_LEVEL_WARN && log_sink != nullptr) log_sink->emplace_back(text);
}

lv_display_t* make_display(int32_t w, int32_t h, lv_color_format_t cf, std::vector<uint8_t>* buf) {
    lv_display_t* disp = lv_display_create(w, h);
    lv_display_set_color_format(disp, cf);
    // L8 takes one byte a pixel and RGB888 three: 160 * 80 = 12800 bytes for the back, 72 * 16 * 3
    // = 3456 for the front.
    buf->assign(static_cast<size_t>(w * h) * (cf == LV_COLOR_FORMAT_L8 ? 1 : 3), 0);
    lv_display_set_buffers(disp, buf->data(), nullptr, static_cast<uint32_t>(buf->size()), LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_flush_cb(disp, flush);
    return disp;
}

} // namespace

void WidgetTest::SetUp() {
    lv_fs_deinit();
    blocks_before_ = lv_mem_get_block_count();
    tick_now = 1000;
    log_sink = &warnings_;
    lv_log_register_print_cb(log_print);
    lv_tick_set_cb(test_tick);
    lv_init();
    lv_image_decoder_init();
    drive_.install();
    front_ = make_display(kFrontW, kFrontH, LV_COLOR_FORMAT_RGB888, &front_buf_);
    back_ = make_display(kBackW, kBackH, LV_COLOR_FORMAT_L8, &back_buf_);
}

void WidgetTest::TearDown() {
    lv_image_decoder_deinit();
    lv_deinit();
    lv_fs_deinit();
    lv_log_register_print_cb(nullptr);
    log_sink = nullptr;
    EXPECT_EQ(lv_mem_get_block_count(), blocks_before_) << "the library leaked";
    EXPECT_EQ(drive_.open_files, 0) << "a file was left open";
}

void WidgetTest::step(uint32_t ms) {
    for(uint32_t i = 0; i < ms; i++) {
        tick_now++;
        lv_timer_handler();
    }
}

void WidgetTest::render() {
    lv_refr_now(nullptr);
}

uint8_t WidgetTest::back_px(int32_t x, int32_t y) const {
    return back_buf_[static_cast<size_t>(y * kBackW + x)];
}

uint32_t WidgetTest::front_px(int32_t x, int32_t y) const {
    const uint8_t* p = &front_buf_[static_cast<size_t>((y * kFrontW + x) * 3)];
    // RGB888 lies in memory as blue, green, red, so the bytes are turned round to give 0xRRGGBB.
    return (static_cast<uint32_t>(p[2]) << 16) | (p[1] << 8) | p[0];
}

std::vector<std::string> WidgetTest::back_rows(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t on) const {
    std::vector<std::string> rows;
    for(int32_t r = 0; r < h; r++) {
        std::string row;
        for(int32_t c = 0; c < w; c++) row += back_px(x + c, y + r) >= on ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

void WidgetTest::save(lv_display_t* disp, const std::string& name) const {
    /* Built up in place: GCC 12 misreads the bounds of a chain of temporaries here. */
    std::string path = GRAPHICS_WIDGETS_OUTPUT_DIR;
    path += "/";
    path += name;
    path += ".png";
    graphics_png::save(path, lv_display_get_buf_active(disp), 4);
}
