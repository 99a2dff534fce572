/* The front display test: the pattern redrawn every 16 ms (so the animated and random ones
 * move), its name and colour on the back display. */
#include "front_display_test.h"

#include "display_test_loop.h"
#include "flex_layout.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/record.h"
#include "mivo_hal_display_power.h"

namespace {

typedef struct {
    Gui* gui;
    Canvas* canvas;
    FlexLayout* layout;
    Label* pattern_label;
    Label* color_label;
    bool display_off; /* the app switched the matrix's supply off */
} FrontDisplayTestApp;

void redraw(uint32_t pattern_index, uint32_t color_index, void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    const FrontDisplayTestPattern& pattern = front_display_test_pattern[pattern_index];
    const FrontDisplayTestColor& color = front_display_test_color[color_index];
    gui_lock(app->gui);
    canvas_draw_begin(app->canvas);
    canvas_clear(app->canvas);
    pattern.draw(app->canvas, GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT, color.color);
    canvas_draw_end(app->canvas);
    label_set_text_fmt(app->pattern_label, "Pattern: %s", pattern.name);
    label_set_text_fmt(app->color_label, "Color: %s", color.name);
    gui_unlock(app->gui);
}

void switch_display_off(void* context) {
    auto* app = static_cast<FrontDisplayTestApp*>(context);
    mivo_hal_display_power_disable();
    app->display_off = true;
}

} // namespace

int32_t front_display_test_app(void* arg) {
    (void)arg;
    auto* app = new FrontDisplayTestApp{};
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->canvas = canvas_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront), GUI_FRONT_WIDTH, GUI_FRONT_HEIGHT);
    app->layout = flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    Label* help = label_alloc(flex_layout_get_base(app->layout));
    label_set_text(help, "Start/Ok - change pattern\nEncoder - change color");
    app->pattern_label = label_alloc(flex_layout_get_base(app->layout));
    app->color_label = label_alloc(flex_layout_get_base(app->layout));
    gui_unlock(app->gui);

    const DisplayTestLoopConfig config = {"FrontDisplayTest", front_display_test_pattern_count,
        front_display_test_color_count, redraw, switch_display_off};
    display_test_loop_run(app->gui, &config, app);

    /* The matrix is left as it was found: a supply this app switched off is switched on again,
     * or the front display would stay dark after the test. */
    if(app->display_off) mivo_hal_display_power_enable();
    gui_lock(app->gui);
    canvas_free(app->canvas);
    flex_layout_free(app->layout);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    delete app;
    return 0;
}
