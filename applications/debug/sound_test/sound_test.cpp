/* The sound test: one selector per key on the back display; a press of the key plays the chosen
 * sound, a long Back leaves. Every key is the app's while it runs. */
#include "sound_test.h"

#include "audio.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"
#include "var_item_list.h"

#define SOUND_TAG "Sound"
#define SOUND_FOLDER_ROOT "/ext"

namespace {

typedef enum : uint8_t {
    SoundButtonStart = 0,
    SoundButtonBack = 1,
    SoundButtonOk = 2,
    SoundButtonCount = 3,
} SoundButton;

constexpr uint32_t kEventExit = 1;
constexpr uint32_t kEventButton[SoundButtonCount] = {8, 16, 32};

const struct {
    const char* folder; /* below SOUND_FOLDER_ROOT */
    const char* label;
    InputKey key;
} kButtons[SoundButtonCount] = {
    {"sound/START", "START", InputKeyStart},
    {"sound/BACK", "BACK", InputKeyBack},
    {"sound/OK", "OK", InputKeyOk},
};

typedef struct {
    MivoEventLoop* event_loop;
    Audio* audio;
    Gui* gui;
    std::vector<SoundTestEntry> sounds[SoundButtonCount];
    VarItemList* list;
    VarItem* selectors[SoundButtonCount];
    Label* footer;
} SoundApp;

std::string folder_path(SoundButton button) {
    return std::string(SOUND_FOLDER_ROOT) + "/" + kButtons[button].folder;
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<SoundApp*>(context);
    if(event->type == InputTypePress) {
        for(int button = 0; button < SoundButtonCount; button++) {
            if(event->key == kButtons[button].key) mivo_event_loop_set_custom_event(app->event_loop, kEventButton[button]);
        }
    } else if(event->type == InputTypeLong && event->key == InputKeyBack) {
        mivo_event_loop_set_custom_event(app->event_loop, kEventExit);
    }
    return true;
}

void play(SoundApp* app, SoundButton button) {
    gui_lock(app->gui);
    int32_t index = var_item_get_value(app->selectors[button]);
    gui_unlock(app->gui);
    const SoundTestEntry& entry = app->sounds[button].at(size_t(index));
    if(entry.file.empty()) return;
    std::string path = folder_path(button) + "/" + entry.file;
    audio_play_file(app->audio, path.c_str());
}

void on_custom_event(uint32_t events, void* context) {
    auto* app = static_cast<SoundApp*>(context);
    if(events & kEventExit) {
        mivo_event_loop_stop(app->event_loop);
        return;
    }
    for(int button = 0; button < SoundButtonCount; button++) {
        if(events & kEventButton[button]) play(app, SoundButton(button));
    }
}

void build_screen(SoundApp* app, Widget* root) {
    app->list = var_item_list_alloc(root);
    for(int button = 0; button < SoundButtonCount; button++) {
        std::vector<const char*> names;
        for(const auto& entry : app->sounds[button]) names.push_back(entry.name.c_str());
        app->selectors[button] = var_item_list_add_selector(app->list, kButtons[button].label, nullptr, names.data(),
            uint32_t(names.size()), nullptr, nullptr);
    }
    app->footer = label_alloc(root);
    label_set_text(app->footer, "Hold 'Back' to exit");
    widget_set_align(label_get_base(app->footer), AlignBottomRight);
}

} // namespace

int32_t sound_app(void* arg) {
    (void)arg;
    auto* app = new SoundApp{};
    app->event_loop = mivo_event_loop_alloc();
    mivo_event_loop_set_custom_event_callback(app->event_loop, on_custom_event, app);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    for(int button = 0; button < SoundButtonCount; button++) {
        app->sounds[button] = sound_test_list_folder(storage, folder_path(SoundButton(button)).c_str());
    }
    mivo_record_close(RECORD_STORAGE);
    app->audio = static_cast<Audio*>(mivo_record_open(RECORD_AUDIO));
    audio_enable(app->audio);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    build_screen(app, gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);

    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    gui_layer_remove_input_callback(layer, on_input);
    var_item_list_free(app->list);
    label_free(app->footer);
    gui_unlock(app->gui);
    for(auto& sounds : app->sounds) sounds.clear();
    audio_disable(app->audio);
    mivo_record_close(GUI_RECORD);
    mivo_record_close(RECORD_AUDIO);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
