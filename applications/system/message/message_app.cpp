#include "message_app.h"

#include "graphics/obj.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/record.h"
#include "widget.h"

namespace {

typedef struct {
    MivoEventLoop* event_loop;
    Gui* gui;
    Label* label;
} MessageApp;

/* On the GUI thread, under the GUI lock: only the loop's stop, which any thread may ask for. */
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<MessageApp*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    mivo_event_loop_stop(app->event_loop);
    return true;
}

} // namespace

int32_t message_app(void* args) {
    const char* text = args ? static_cast<const char*>(args) : MESSAGE_APP_DEFAULT_TEXT;
    MessageApp app = {};
    /* The loop stops on Exit by itself (its own signal callback). */
    app.event_loop = mivo_event_loop_alloc();
    app.gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    GuiLayer* layer = gui_get_layer(app.gui, GuiLayerIdMain);

    gui_lock(app.gui);
    /* The module's label, which the display's theme gives its text colour: the library's own
     * default is black, on a black screen. */
    app.label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    label_set_text(app.label, text);
    lv_obj_set_width(label_get_base(app.label), LV_PCT(100));
    label_set_long_content_mode(app.label, LabelLongContentModeScrollCircular, 0);
    lv_obj_center(label_get_base(app.label));
    gui_layer_add_input_callback(layer, on_input, &app);
    gui_unlock(app.gui);

    mivo_event_loop_run(app.event_loop);

    gui_lock(app.gui);
    gui_layer_remove_input_callback(layer, on_input);
    label_free(app.label);
    gui_unlock(app.gui);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_free(app.event_loop);
    return 0;
}
