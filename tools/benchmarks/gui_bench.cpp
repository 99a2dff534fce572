/*
 * The GUI's full cycle on this machine: one input event dispatched through the four layers, whose
 * Main-layer callback changes the widgets of a screen on both displays (labels, bars, a
 * background), then the refresh of both displays and their flush to the display services (test
 * records that copy the frame, as the front service does). Measured on the GUI's own thread
 * context (a firmware thread holding the GUI lock), without the stepped clock's waits. The counter
 * "cycle_us" is one cycle; the time is a batch of 200.
 */
#include <benchmark/benchmark.h>

#include <cstdio>

#include "bench_gui.h"
#include "fake_displays.h"
#include "graphics/graphics.h"
#include "gui_i.h"
#include "kernel/kernel.h"
#include "mivo_test.h"
#include "widget.h"

namespace {

constexpr int kRows = 6;

struct Screen {
    lv_obj_t* back_labels[kRows];
    lv_obj_t* back_bar;
    Widget* back_card;
    lv_obj_t* front_label;
    lv_obj_t* front_bar;
    uint32_t count;
};

Gui* gui = nullptr;
Screen screen;

/* The Main-layer callback: every event changes what both displays show. */
bool on_input(const InputEvent* event, void* context) {
    auto* s = static_cast<Screen*>(context);
    s->count++;
    char text[32];
    for(int i = 0; i < kRows; i++) {
        snprintf(text, sizeof text, "Row %d: %lu", i, static_cast<unsigned long>(s->count + uint32_t(i)));
        lv_label_set_text(s->back_labels[i], text);
    }
    lv_bar_set_value(s->back_bar, int32_t(s->count % 100), LV_ANIM_OFF);
    widget_set_background_color(s->back_card, Color{uint8_t(s->count), 40, 40, 255});
    snprintf(text, sizeof text, "%02lu:%02lu", static_cast<unsigned long>(s->count / 60 % 60),
        static_cast<unsigned long>(s->count % 60));
    lv_label_set_text(s->front_label, text);
    lv_bar_set_value(s->front_bar, int32_t(event->sequence_number % 100), LV_ANIM_OFF);
    return true;
}

void build_screen() {
    Widget* back = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdBack);
    screen.back_card = widget_alloc(back);
    for(int i = 0; i < kRows; i++) {
        Widget* row = widget_alloc(back);
        widget_set_height(row, 10);
        widget_set_pos(row, 2, 2 + i * 11);
        screen.back_labels[i] = lv_label_create(row);
    }
    screen.back_bar = lv_bar_create(back);
    lv_obj_set_size(screen.back_bar, 100, 6);
    lv_obj_set_pos(screen.back_bar, 2, 70);
    Widget* front = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront);
    Widget* box = widget_alloc(front);
    screen.front_label = lv_label_create(box);
    screen.front_bar = lv_bar_create(front);
    lv_obj_set_size(screen.front_bar, 72, 3);
    lv_obj_set_pos(screen.front_bar, 0, 12);
    gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_input, &screen);
}

void start_gui() {
    gui = bench_gui_start(GUI_BENCH_CARD_IMAGE, nullptr);
    mivo_test::run([] {
        gui_lock(gui);
        build_screen();
        lv_refr_now(nullptr);
        gui_unlock(gui);
    });
}

void BM_GuiInputToFlushBothDisplays(benchmark::State& state) {
    if(gui == nullptr) start_gui();
    constexpr int kBatch = 200;
    for(auto _ : state) {
        double seconds = 0;
        uint32_t front_before = fake_displays::front_draws();
        uint32_t back_before = fake_displays::back_draws();
        mivo_test::run([&] {
            uint64_t start = kernel_host_us();
            for(int i = 0; i < kBatch; i++) {
                gui_lock(gui);
                InputEvent event = {InputKeyUp, InputTypeShort, 0, uint32_t(i)};
                gui_input_dispatch(gui, &event);
                lv_refr_now(nullptr);
                gui_unlock(gui);
            }
            seconds = double(kernel_host_us() - start) / 1e6;
        });
        if(fake_displays::front_draws() - front_before != kBatch || fake_displays::back_draws() - back_before != kBatch) {
            state.SkipWithError("a cycle did not flush both displays");
            break;
        }
        state.SetIterationTime(seconds);
        state.counters["cycle_us"] = seconds / kBatch * 1e6;
    }
}
BENCHMARK(BM_GuiInputToFlushBothDisplays)->UseManualTime()->Unit(benchmark::kMicrosecond);

} // namespace
