/*
 * The Zolt app's busiest screen on this machine: a transition (mask animation) over the timer's
 * indicator (particles, the progress Lottie, its frame) and time label on the front, the mirror
 * card on the back. One frame is: the progress and time move on and both
 * displays are redrawn whole and flushed to their test records. Measured on a firmware thread
 * holding the GUI lock, without the stepped clock's waits. "frame_us" is one frame of both
 * displays (the mean of every batch; the time is a batch of 100), "draw_us" the part of it in the
 * refresh (layout, drawing and flush of both displays), "x_goal" frame_us against the 0.5 ms the
 * frame should take.
 *
 * The clock stands still, so the frames are the same in every run: before measuring, the program
 * prints a CRC-32 of frames 0 to 99 of both displays, which a change that is meant to keep every
 * pixel must keep.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_gui.h"
#include "fake_displays.h"
#include "graphics/graphics.h"
#include "gui_i.h"
#include "kernel/kernel.h"
#include "lottie_service.h"
#include "mirror_card.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"
#include "timer_indicator.h"
#include "timer_label.h"
#include "toolbox/crc32/crc32.h"
#include "transition_overlay.h"

namespace {

Gui* gui = nullptr;
TimerIndicator* indicator = nullptr;
TimerLabel* label = nullptr;
TransitionOverlay* overlay = nullptr;
MirrorCard* card = nullptr;

const TimerIndicatorPreset kWork = {
    {"/ext/apps_assets/zolt/animations/particles_zolt_41x16.anim"},
    {"/ext/apps_assets/zolt/lottie/progress_zolt_41x16.json", TimerIndicatorProgressDirectionHorizontal, 0, 38},
    {"/ext/apps_assets/zolt/images/indicator_zolt_41x16.image"},
};

void start_lottie() {
    MivoThread* lottie = mivo_thread_alloc_service("LottieSrv", 32768, lottie_srv, nullptr);
    mivo_thread_set_appid(lottie, "lottie");
    mivo_thread_start(lottie);
    mivo_record_open(RECORD_LOTTIE);
}

void start() {
    gui = bench_gui_start(ZOLT_BENCH_CARD_IMAGE, start_lottie);
    mivo_test::run([] {
        gui_lock(gui);
        Widget* front = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
        Widget* back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
        Widget* window = widget_alloc(front);
        indicator = timer_indicator_alloc(window);
        timer_indicator_set_preset(indicator, &kWork, nullptr);
        label = timer_label_alloc(window);
        widget_set_align(timer_label_get_base(label), AlignTopRight);
        card = mirror_card_alloc(back);
        mirror_card_set_header_text(card, "ACTIVE");
        mirror_card_set_footer_secondary_text(card, "LEFT");
        overlay = transition_overlay_alloc(front);
        TransitionOverlayPreset preset = {};
        preset.type = TransitionOverlayTypeMask;
        preset.blend_mode = TransitionOverlayBlendModeMultiply;
        preset.timings = {340, 340};
        preset.effect = TransitionOverlayEffectNone;
        preset.mask.file_path = "/ext/apps_assets/zolt/animations/transition_oval_72x16.anim";
        transition_overlay_set_preset(overlay, &preset);
        transition_overlay_show(overlay);
        lv_refr_now(nullptr);
        gui_unlock(gui);
    });
}

constexpr double kGoalUs = 500;
constexpr uint32_t kBatch = 100;

/* Under the GUI lock: frame `frame` of the busiest screen, drawn and flushed; the microseconds
 * spent in the refresh are added to `draw_us`. */
void draw_frame(uint32_t frame, uint64_t* draw_us) {
    /* The overlay replays its reveal, so a mask frame is drawn every time. */
    if(frame % 20 == 0) transition_overlay_start(overlay);
    timer_indicator_set_progress(indicator, float(frame % 1000) / 1000.0f);
    timer_label_set_time(label, 1500 - frame % 1500);
    char footer[8];
    snprintf(footer, sizeof footer, "%02u:%02u", (1500 - frame % 1500) / 60, (1500 - frame % 1500) % 60);
    mirror_card_set_footer_primary_text(card, footer);
    lv_obj_invalidate(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    lv_obj_invalidate(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
    const uint64_t begin = kernel_host_us();
    lv_refr_now(nullptr);
    *draw_us += kernel_host_us() - begin;
}

/* The CRC-32 of the first batch's frames of both displays, each as flushed. */
uint32_t first_batch_crc() {
    uint32_t crc = 0;
    uint64_t ignored = 0;
    for(uint32_t frame = 0; frame < kBatch; frame++) {
        mivo_test::run([&] {
            gui_lock(gui);
            draw_frame(frame, &ignored);
            gui_unlock(gui);
        });
        const std::vector<uint8_t> front = fake_displays::last_front();
        const std::vector<uint8_t> back = fake_displays::last_back();
        crc = crc32_calc_buffer(crc, front.data(), front.size());
        crc = crc32_calc_buffer(crc, back.data(), back.size());
    }
    return crc;
}

void BM_ZoltTransitionFrameBothDisplays(benchmark::State& state) {
    if(gui == nullptr) {
        start();
        std::printf("zolt-bench: frames 0-%u of both displays, CRC-32 %08x\n", kBatch - 1, first_batch_crc());
    }
    uint32_t frame = 0;
    double total_seconds = 0;
    uint64_t total_draw_us = 0;
    uint64_t frames = 0;
    for(auto _ : state) {
        double seconds = 0;
        const uint32_t front_before = fake_displays::front_draws();
        const uint32_t back_before = fake_displays::back_draws();
        mivo_test::run([&] {
            const uint64_t begin = kernel_host_us();
            for(uint32_t i = 0; i < kBatch; i++, frame++) {
                gui_lock(gui);
                draw_frame(frame, &total_draw_us);
                gui_unlock(gui);
            }
            seconds = double(kernel_host_us() - begin) / 1e6;
        });
        if(fake_displays::front_draws() - front_before < kBatch || fake_displays::back_draws() - back_before < kBatch) {
            state.SkipWithError("a frame did not flush both displays");
            break;
        }
        state.SetIterationTime(seconds);
        total_seconds += seconds;
        frames += kBatch;
    }
    if(frames == 0) return;
    const double frame_us = total_seconds / double(frames) * 1e6;
    state.counters["frame_us"] = frame_us;
    state.counters["draw_us"] = double(total_draw_us) / double(frames);
    state.counters["x_goal"] = frame_us / kGoalUs;
}
BENCHMARK(BM_ZoltTransitionFrameBothDisplays)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
