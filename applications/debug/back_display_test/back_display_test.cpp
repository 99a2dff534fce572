/* The back display test: the pattern on the System layer of the back display, redrawn every
 * 16 ms, and the grey and the pattern's name on the front display. */
#include "back_display_test.h"

#include "display_test_loop.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/record.h"

// Shows test patterns on the back display while the front one names the current pattern and grey.
// The setup builds a canvas on the System layer and a label on the Main layer, then
// display_test_loop_run drives everything and calls redraw with a pattern index and a colour index
// until Back. Both calls take the GUI lock themselves, so it is not held across the loop.
#define BACK_DISPLAY_TEST_WIDTH 160u
#define BACK_DISPLAY_TEST_HEIGHT 80u

namespace {

typedef struct {
    Gui* gui;
    Canvas* canvas;
    Widget* window;
    Label* label;
} BackDisplayTestApp;

void redraw(uint32_t pattern_index, uint32_t color, void* context) {
    auto* app = static_cast<BackDisplayTestApp*>(context);
    const BackDisplayTestPattern& pattern = back_display_test_patterns[pattern_index];
    gui_lock(app->gui);
    canvas_draw_begin(app->canvas);
    canvas_clear(app->canvas);
    // draw_bands leaves the line width at 0, so each frame sets it back to 1 before the pattern
    // draws.
    canvas_set_line_width(app->canvas, 1);
    pattern.draw(app->canvas, BACK_DISPLAY_TEST_WIDTH, BACK_DISPLAY_TEST_HEIGHT, color);
    canvas_draw_end(app->canvas);
    // Index 0 is the brightest grey: 0 shows 100%, 5 shows 10 * 6.67 rounded to 67%, and 15 shows
    // 0%.
    label_set_text_fmt(app->label, "Color: %.0f%%\nPattern: %s", double((15 - color) * 6.6666665f), pattern.name);
    gui_unlock(app->gui);
}

} // namespace

int32_t back_display_test(void* arg) {
    (void)arg;
    auto* app = new BackDisplayTestApp{};
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    gui_lock(app->gui);
    app->canvas = canvas_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdSystem), GuiDisplayIdBack),
        BACK_DISPLAY_TEST_WIDTH, BACK_DISPLAY_TEST_HEIGHT);
    app->window = widget_alloc(gui_layer_get_root_widget(gui_get_layer(app->gui, GuiLayerIdMain), GuiDisplayIdFront));
    app->label = label_alloc(app->window);
    gui_unlock(app->gui);

    const DisplayTestLoopConfig config = {
        "BackDisplayTest", back_display_test_pattern_count, BACK_DISPLAY_TEST_COLOR_COUNT, redraw, nullptr};
    display_test_loop_run(app->gui, &config, app);

    gui_lock(app->gui);
    // Freed only after the loop has returned, since redraw uses the canvas and the label on every
    // tick.
    canvas_free(app->canvas);
    widget_free(app->window);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    delete app;
    return 0;
}
