/*
 * graphics-bench: frame times of the graphics library's software renderer on this machine (not
 * a test). The scenes are those of the reference pictures: nested flex containers, about twenty
 * objects each, gradients, borders, rounded corners, blending. For each display: a full redraw,
 * a full redraw after a layout of the whole screen, and a small dirty-area redraw (one small
 * object changes colour); flushes included. Also the deletion of every child of a container
 * (lv_obj_clean) at several child counts: the time per child should stay flat.
 */
#include "graphics_fixture.h"
#include "scenes.h"

#include <benchmark/benchmark.h>

namespace {

struct Setup {
    int32_t w, h;
    lv_color_format_t cf;
    lv_obj_t* (*build)(lv_display_t*);
};

const Setup kFront{72, 16, LV_COLOR_FORMAT_RGB888, scenes::build_front};
const Setup kBack{160, 80, LV_COLOR_FORMAT_L8, scenes::build_back};

void full_frame(benchmark::State& state, const Setup& s) {
    gfx_test::start();
    gfx_test::Display* d = gfx_test::make_display(s.w, s.h, s.cf);
    s.build(d->disp);
    gfx_test::refresh(d);
    for(auto _ : state) {
        lv_display_invalidate_area(d->disp, nullptr);
        lv_refr_now(d->disp);
        benchmark::DoNotOptimize(d->buf.data());
    }
    gfx_test::stop();
}

/* A full redraw after the whole screen's layout was recomputed (e.g. after a state change). */
void relayout_frame(benchmark::State& state, const Setup& s) {
    gfx_test::start();
    gfx_test::Display* d = gfx_test::make_display(s.w, s.h, s.cf);
    s.build(d->disp);
    gfx_test::refresh(d);
    lv_obj_t* scr = lv_display_get_screen_active(d->disp);
    for(auto _ : state) {
        lv_obj_mark_layout_as_dirty(scr);
        lv_display_invalidate_area(d->disp, nullptr);
        lv_refr_now(d->disp);
        benchmark::DoNotOptimize(d->buf.data());
    }
    gfx_test::stop();
}

void dirty_area(benchmark::State& state, const Setup& s) {
    gfx_test::start();
    gfx_test::Display* d = gfx_test::make_display(s.w, s.h, s.cf);
    lv_obj_t* small = s.build(d->disp);
    gfx_test::refresh(d);
    for(auto _ : state) {
        scenes::toggle_small(small);
        lv_refr_now(d->disp);
        benchmark::DoNotOptimize(d->buf.data());
    }
    state.counters["area_px"] = static_cast<double>(lv_area_get_size(&d->last_area));
    gfx_test::stop();
}

/* Deletes state.range(0) plain children of one container; making them is not timed. */
void clean_children(benchmark::State& state) {
    gfx_test::start();
    gfx_test::Display* d = gfx_test::make_display(kBack.w, kBack.h, kBack.cf);
    lv_obj_t* cont = lv_obj_create(lv_display_get_screen_active(d->disp));
    const auto n = static_cast<int>(state.range(0));
    for(auto _ : state) {
        state.PauseTiming();
        for(int i = 0; i < n; i++) lv_obj_create(cont);
        state.ResumeTiming();
        lv_obj_clean(cont);
    }
    state.SetItemsProcessed(state.iterations() * n);
    gfx_test::stop();
}

} // namespace

BENCHMARK(clean_children)->Arg(100)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(full_frame, front_72x16_rgb888, kFront)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(relayout_frame, front_72x16_rgb888, kFront)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dirty_area, front_72x16_rgb888, kFront)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(full_frame, back_160x80_l8, kBack)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(relayout_frame, back_160x80_l8, kBack)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(dirty_area, back_160x80_l8, kBack)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
