/* The dummy app: the smallest app with screens, a sound and an exit, for trying the loader. */
#include "dummy_app.h"

#include <string>

#include "audio.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/record.h"

// Shows one text on every display and reacts to two keys until its event loop stops. on_input only
// sets an event flag, and on_custom_event does the work from the event loop, so the input callback
// never waits for the audio or the shutdown. Whether a message was given decides both the text and
// whether Back may end the app.
#define DUMMY_SOUND "/ext/audio/test.snd"

namespace {

// Each event is a bit of its own, so that both can be pending in one call of on_custom_event.
constexpr uint32_t kEventExit = 1;
constexpr uint32_t kEventPlay = 2;

typedef struct {
    MivoEventLoop* event_loop;
    Gui* gui;
    Audio* audio;
    Label* labels[GuiDisplayIdMax];
    bool has_message;
} DummyApp;

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<DummyApp*>(context);
    if(event->type != InputTypeShort) return false;
    if(event->key == InputKeyStart) {
        mivo_event_loop_set_custom_event(app->event_loop, kEventPlay);
        return true;
    }
    if(event->key == InputKeyBack) {
        /* With a message the app stays until the loader stops it. */
        if(!app->has_message) mivo_event_loop_set_custom_event(app->event_loop, kEventExit);
        // Back is claimed even when it does nothing.
        return true;
    }
    return false;
}

void on_custom_event(uint32_t events, void* context) {
    auto* app = static_cast<DummyApp*>(context);
    // Exit is tested first, and a sound requested in the same call is then not played.
    if(events & kEventExit) {
        mivo_event_loop_stop(app->event_loop);
        return;
    }
    if(events & kEventPlay) audio_play_file(app->audio, DUMMY_SOUND);
}

} // namespace

int32_t dummy_app(void* arg) {
    const char* message = static_cast<const char*>(arg);
    auto* app = new DummyApp{};
    // An empty argument counts as none: it shows the default text and lets Back leave. This is set
    // before the input callback is added, because on_input reads it.
    app->has_message = message != nullptr && message[0] != '\0';
    std::string text = app->has_message ? message : "Hello There";
    app->event_loop = mivo_event_loop_alloc();
    mivo_event_loop_set_custom_event_callback(app->event_loop, on_custom_event, app);
    app->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
    audio_enable(app->audio);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    for(int display = 0; display < GuiDisplayIdMax; display++) {
        // One label per display, created in the order of the display ids, so the index into
        // `labels` is the id.
        app->labels[display] = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        label_set_text(app->labels[display], text.c_str());
        widget_set_align(label_get_base(app->labels[display]), AlignCenter);
    }
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);

    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // Removed before the event loop and the app are freed, as on_input uses both.
    gui_layer_remove_input_callback(layer, on_input);
    for(auto* label : app->labels) label_free(label);
    gui_unlock(app->gui);
    // Pairs with audio_enable above and needs the audio record still open.
    audio_disable(app->audio);
    mivo_record_close(GUI_RECORD);
    mivo_record_close(RECORD_AUDIO);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
