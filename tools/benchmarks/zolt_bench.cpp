/*
 * The Zolt app's busiest screen on this machine: a transition (mask animation) over the timer's
 * indicator (particles, the progress Lottie, its frame) and time label on the front, the mirror
 * card on the back. One frame is: the progress and time move on and both
 * displays are redrawn whole and flushed to their test records. Measured on a firmware thread
 * holding the GUI lock, without the stepped clock's waits. "frame_us" is one frame of both
 * displays; the time is a batch of 100.
 */
#include <benchmark/benchmark.h>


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

void BM_ZoltTransitionFrameBothDisplays(benchmark::State& state) {
    if(gui == nullptr) start();
    constexpr int kBatch = 100;
    uint32_t frame = 0;
    for(auto _ : state) {
        double seconds = 0;
        const uint32_t front_before = fake_displays::front_draws();
        const uint32_t back_before = fake_displays::back_draws();
        mivo_test::run([&] {
            const uint64_t begin = kernel_host_us();
            for(int i = 0; i < kBatch; i++, frame++) {
                gui_lock(gui);
                /* The overlay replays its reveal, so a mask frame is drawn every time. */
                if(frame % 20 == 0) transition_overlay_start(overlay);
                timer_indicator_set_progress(indicator, float(frame % 1000) / 1000.0f);
                timer_label_set_time(label, 1500 - frame % 1500);
                char footer[8];
                snprintf(footer, sizeof footer, "%02u:%02u", (1500 - frame % 1500) / 60, (1500 - frame % 1500) % 60);
                mirror_card_set_footer_primary_text(card, footer);
                lv_obj_invalidate(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
                lv_obj_invalidate(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack));
                lv_refr_now(nullptr);
                gui_unlock(gui);
            }
            seconds = double(kernel_host_us() - begin) / 1e6;
        });
        if(fake_displays::front_draws() - front_before < kBatch || fake_displays::back_draws() - back_before < kBatch) {
            state.SkipWithError("a frame did not flush both displays");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["frame_us"] = seconds / kBatch * 1e6;
    }
}
BENCHMARK(BM_ZoltTransitionFrameBothDisplays)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
