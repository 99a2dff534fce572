/*
 * Drives the graphics library from a hand-set clock: start() hooks the tick and log callbacks up
 * before lv_init, so start-up already reads `tick` and logs into `logs`. Each display made
 * afterwards is a heap record held in `displays`, and its address is stored as the display's user
 * data, which is how flush_cb finds the record to update. stop() takes the library down first and
 * then drops the records, and its return value is the library's own block count.
 */
#include "graphics_fixture.h"

namespace gfx_test {

namespace {

uint32_t tick = 0;
bool running = false;
std::vector<std::unique_ptr<Display>> displays;
std::vector<LogLine> logs;

uint32_t tick_cb() { return tick; }

void log_cb(lv_log_level_t level, const char* text) { logs.push_back(LogLine{level, text}); }

void flush_cb(lv_display_t* disp, const lv_area_t* area, uint8_t* px_map) {
    auto* d = static_cast<Display*>(lv_display_get_user_data(disp));
    d->flushes++;
    d->last_area = *area;
    d->last_px_map = px_map;
    // With auto_ready off the flush stays pending until the test itself calls
    // lv_display_flush_ready.
    if(d->auto_ready) lv_display_flush_ready(disp);
}

} // namespace

void start(uint32_t start_tick) {
    tick = start_tick;
    logs.clear();
    lv_tick_set_cb(tick_cb);
    lv_log_register_print_cb(log_cb);
    lv_log_set_level(LV_LOG_LEVEL_WARN);
    lv_init();
    running = true;
}

size_t stop() {
    lv_deinit();
    // The records own the frame buffers the library draws into, so they go after lv_deinit.
    displays.clear();
    running = false;
    lv_log_register_print_cb(nullptr);
    lv_tick_set_cb(nullptr);
    return lv_mem_get_block_count();
}

bool started() { return running; }

uint32_t now() { return tick; }

void set_now(uint32_t t) { tick = t; }

void advance(uint32_t ms) {
    for(uint32_t i = 0; i < ms; i++) {
        tick++;
        lv_timer_handler();
    }
}

Display* make_display(int32_t w, int32_t h, lv_color_format_t cf, uint8_t fill) {
    auto d = std::make_unique<Display>();
    d->disp = lv_display_create(w, h);
    lv_display_set_color_format(d->disp, cf);
    uint32_t stride = lv_draw_buf_width_to_stride(static_cast<uint32_t>(w), cf);
    d->buf.assign(static_cast<size_t>(stride) * static_cast<size_t>(h), fill);
    lv_display_set_buffers(d->disp, d->buf.data(), nullptr, static_cast<uint32_t>(d->buf.size()),
                           LV_DISPLAY_RENDER_MODE_DIRECT);
    lv_display_set_user_data(d->disp, d.get());
    lv_display_set_flush_cb(d->disp, flush_cb);
    displays.push_back(std::move(d));
    return displays.back().get();
}

void refresh(Display* d) { lv_refr_now(d->disp); }

void redraw_all(Display* d) {
    lv_display_invalidate_area(d->disp, nullptr);
    lv_refr_now(d->disp);
}

lv_color_t rgb_at(const Display* d, int32_t x, int32_t y) {
    int32_t w = lv_display_get_horizontal_resolution(d->disp);
    // Takes rows as exactly w * 3 bytes: at width 72, pixel (2, 1) starts at byte (72 + 2) * 3 =
    // 222. The bytes lie blue, green, red.
    const uint8_t* p = d->buf.data() + (static_cast<size_t>(y) * w + x) * 3;
    return lv_color_make(p[2], p[1], p[0]);
}

uint8_t l8_at(const Display* d, int32_t x, int32_t y) {
    int32_t w = lv_display_get_horizontal_resolution(d->disp);
    return d->buf[static_cast<size_t>(y) * w + x];
}

std::vector<LogLine>& log_lines() { return logs; }

} // namespace gfx_test
