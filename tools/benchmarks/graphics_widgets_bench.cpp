/*
 * Figures of the graphics library's text and image drawing on this machine (not a test):
 * - layout and rendering of a 40-character label on the back display (160 x 80, L8),
 * - a whole back-display frame full of text (eleven lines of 32 characters),
 * - a 72 x 16 RGB888 image blitted with recolour into the front display's format.
 * The library runs on its own here (no firmware): the built-in 5 x 7 font, a stepped tick.
 */
#include "graphics/graphics.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

uint32_t tick = 0;
uint32_t tick_cb() {
    return tick;
}

void flush_cb(lv_display_t* disp, const lv_area_t*, uint8_t*) {
    lv_display_flush_ready(disp);
}

/* The library with one display of the back panel's size and format. */
struct BackDisplay {
    std::vector<uint8_t> buf = std::vector<uint8_t>(160 * 80);
    lv_display_t* disp = nullptr;
    BackDisplay() {
        lv_tick_set_cb(tick_cb);
        lv_init();
        lv_image_decoder_init();
        disp = lv_display_create(160, 80);
        lv_display_set_color_format(disp, LV_COLOR_FORMAT_L8);
        lv_display_set_buffers(disp, buf.data(), nullptr, static_cast<uint32_t>(buf.size()), LV_DISPLAY_RENDER_MODE_DIRECT);
        lv_display_set_flush_cb(disp, flush_cb);
        lv_obj_t* scr = lv_display_get_screen_active(disp);
        lv_obj_set_style_bg_color(scr, lv_color_black(), LV_PART_MAIN);
        lv_obj_set_style_bg_opa(scr, LV_OPA_COVER, LV_PART_MAIN);
        lv_obj_set_style_text_color(scr, lv_color_white(), LV_PART_MAIN);
    }
    ~BackDisplay() {
        lv_image_decoder_deinit();
        lv_deinit();
    }
    lv_obj_t* screen() const { return lv_display_get_screen_active(disp); }
};

void BM_Label40CharsLayoutAndRender(benchmark::State& state) {
    BackDisplay back;
    lv_obj_t* label = lv_label_create(back.screen());
    lv_obj_set_width(label, 156);
    const char* texts[2] = {"Focus 25:00 - next: a 5 minute break \xE2\x96\xB6 ", "Break 05:00 - next: focus for 25 min \xE2\x96\xB6 "};
    int which = 0;
    for(auto _ : state) {
        lv_label_set_text(label, texts[which ^= 1]); /* a new text: measure, break lines, redraw */
        lv_refr_now(back.disp);
    }
    state.SetLabel("us per label update and redraw");
}
BENCHMARK(BM_Label40CharsLayoutAndRender)->Unit(benchmark::kMicrosecond);

void BM_BackFrameFullOfText(benchmark::State& state) {
    BackDisplay back;
    for(int line = 0; line < 11; line++) {
        lv_obj_t* label = lv_label_create(back.screen());
        lv_obj_set_pos(label, 0, line * 7);
        lv_label_set_text(label, "0123456789 abcdefghij KLMNOPQRST");
    }
    lv_refr_now(back.disp);
    for(auto _ : state) {
        lv_obj_invalidate(back.screen());
        lv_refr_now(back.disp);
    }
    state.SetLabel("us per full frame of 352 glyphs");
}
BENCHMARK(BM_BackFrameFullOfText)->Unit(benchmark::kMicrosecond);

void BM_ImageBlit72x16Rgb888Recolour(benchmark::State& state) {
    lv_init();
    std::vector<uint8_t> pixels(72 * 16 * 3);
    for(size_t i = 0; i < pixels.size(); i++) pixels[i] = static_cast<uint8_t>(i * 13);
    lv_draw_buf_t image{};
    lv_draw_buf_init(&image, 72, 16, LV_COLOR_FORMAT_RGB888, 72 * 3, pixels.data(), static_cast<uint32_t>(pixels.size()));
    lv_draw_buf_t* target = lv_draw_buf_create(72, 16, LV_COLOR_FORMAT_RGB888, 0);
    lv_layer_t layer;
    lv_layer_init_from_buf(&layer, target, nullptr);
    lv_draw_image_dsc_t dsc;
    lv_draw_image_dsc_init(&dsc);
    dsc.recolor = lv_color_hex(0x16A34A);
    dsc.recolor_opa = LV_OPA_50;
    const lv_area_t area = {0, 0, 71, 15};
    for(auto _ : state) {
        lv_draw_image_buf(&layer, &dsc, &image, &area);
        benchmark::DoNotOptimize(target->data[0]);
    }
    lv_draw_buf_destroy(target);
    lv_deinit();
    state.SetLabel("us per 72 x 16 blit");
}
BENCHMARK(BM_ImageBlit72x16Rgb888Recolour)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
