/* Sound settings: one scene with a slider on each display. Both move with the encoder; only the
 * front one applies the volume, on the app thread, and a short sound confirms each step. */
#include "sound_settings.h"

#include <atomic>

#include "mivo/core/record.h"
#include "settings_frame.h"
#include "settings_helpers/settings_app_descriptor.h"
#include "slider_view.h"

namespace {

#define ICONS "/ext/apps_assets/sound_settings/images/"

// Codes start at 1 because the frame reserves custom event 0 for the coming app switch.
constexpr uint32_t kSceneEventVolumeChanged = 1;
constexpr uint32_t kSceneEventBackPressed = 2;

// Both queues hold 8 entries. The event size and queue callback are left out and so are zero and
// NULL: events are bare 32-bit codes that go to the scene manager.
const SettingsFrameConfig kConfig = {SOUND_SETTINGS_APP_ID, 8, 8, "SETTINGS", "SOUND", true};

typedef struct {
    SliderView* front_slider;
    SliderView* back_slider;
    // Written on the GUI thread and read on the app thread, hence atomic.
    std::atomic<uint8_t> volume;
} SettingsSceneSound;

typedef struct {
    SettingsFrame frame;
    VolumeModel model;
    SettingsSceneSound* scene; /* the open scene's data, for the GUI-thread callbacks */
} SoundSettings;

struct LevelImage {
    int32_t level;
    const char* path;
};

// Ordered from high to low, as the slider takes the first match: the first image shows only at
// 100, the second from 1 to 99 and the mute image at 0.
const LevelImage kFrontImages[] = {
    {100, ICONS "speaker_front_100_8x8.image"},
    {1, ICONS "speaker_front_50_8x8.image"},
    {0, ICONS "speaker_front_mute_8x8.image"},
};
const LevelImage kBackImages[] = {
    {100, ICONS "speaker_back_100_11x11.image"},
    {1, ICONS "speaker_back_50_11x11.image"},
    {0, ICONS "speaker_back_mute_11x11.image"},
};

/* GUI thread: store and post. */
void on_slider(int32_t value, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    // The cast loses nothing, since the slider's range is 0 to 100. The store comes before the
    // post so that the app thread finds the value when the event arrives. The event carries no
    // value: after quick steps from 50 to 55 and 60, both events may read 60.
    app->scene->volume = uint8_t(value);
    settings_frame_post_custom_event(&app->frame, kSceneEventVolumeChanged);
}

/* GUI thread: Ok and Start leave as Back does. */
bool on_scene_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    // Leaving the scene frees the sliders and is the app thread's work, so the press is only
    // posted from here.
    settings_frame_post_custom_event(&static_cast<SoundSettings*>(context)->frame, kSceneEventBackPressed);
    return true;
}

// Sets up what both displays share; the caller must hold the GUI lock. The gradient and callback
// are left to scene_enter, as only the front slider has them.
SliderView* slider(Widget* window, uint8_t volume, const LevelImage* images, size_t count) {
    SliderView* view = slider_view_alloc(window);
    slider_view_set_range(view, 0, 100);
    slider_view_set_step(view, 5);
    slider_view_set_value(view, volume);
    slider_view_set_suffix(view, "%");
    for(size_t i = 0; i < count; i++) slider_view_add_level_image(view, images[i].level, images[i].path);
    return view;
}

void scene_enter(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    // Set before any callback is registered, because on_slider reaches the volume through this
    // pointer.
    app->scene = static_cast<SettingsSceneSound*>(scene_manager_get_scene_data(app->frame.scene_manager, 0));
    SettingsSceneSound* data = app->scene;
    audio_enable(app->model.audio);
    data->volume = volume_model_get(&app->model);
    // One lock spans the input callback and both sliders, so the GUI thread cannot handle a key
    // while the scene is half built.
    gui_lock(app->frame.gui);
    gui_layer_add_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), on_scene_input, app);
    data->front_slider = slider(app->frame.front_scene_window, data->volume, kFrontImages, std::size(kFrontImages));
    slider_view_set_bar_gradient(data->front_slider, 0x104224, 0x16A34A);
    // Only the front slider reports its steps; a callback on the back one as well would apply each
    // step twice.
    slider_view_set_callback(data->front_slider, on_slider, app);
    data->back_slider = slider(app->frame.back_scene_window, data->volume, kBackImages, std::size(kBackImages));
    gui_unlock(app->frame.gui);
}

bool scene_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    if(event->type == SceneManagerEventTypeBack) {
        settings_frame_return_to_menu(&app->frame);
        return false;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    if(event->event == kSceneEventVolumeChanged) {
        // The volume is set before the sound starts, so the step is heard at the new level.
        volume_model_set(&app->model, app->scene->volume);
        audio_play_file(app->model.audio, SOUND_SETTINGS_STEP_SOUND);
        return true;
    }
    if(event->event == kSceneEventBackPressed) {
        // Ok and Start go through the scene manager's Back handling, so there is one way out of
        // the scene.
        scene_manager_handle_back_event(app->frame.scene_manager);
        return true;
    }
    return false;
}

// Undoes scene_enter. The input callback and both sliders go under one lock, and the audio is
// disabled only after that, once no slider is left to report a step.
void scene_exit(void* context) {
    auto* app = static_cast<SoundSettings*>(context);
    SettingsSceneSound* data = app->scene;
    gui_lock(app->frame.gui);
    gui_layer_remove_input_callback(gui_get_layer(app->frame.gui, GuiLayerIdMain), on_scene_input);
    slider_view_free(data->front_slider);
    slider_view_free(data->back_slider);
    gui_unlock(app->frame.gui);
    audio_disable(app->model.audio);
}

// The size tells the scene manager how much data the scene needs; scene_enter fetches it by index
// 0, the scene's place in kScenes.
const Scene kMain = {scene_enter, scene_exit, scene_event, sizeof(SettingsSceneSound)};
const Scene* const kScenes[] = {&kMain};

} // namespace

// Has two uses. With a descriptor it fills in the menu entry, using a short-lived model to format
// the current volume, and returns without opening any window. With NULL it runs the app until the
// loop exits.
int32_t sound_settings_entry(void* arg) {
    if(arg != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(arg);
        mivo_string_set_str(descriptor->front_title, "Sound");
        mivo_string_set_str(descriptor->back_title, "Sound");
        VolumeModel model = {};
        volume_model_init(&model);
        volume_model_format(&model, descriptor->menu_extra);
        volume_model_deinit(&model);
        mivo_string_set_str(descriptor->front_icon, ICONS "speaker_front_8x8.image");
        mivo_string_set_str(descriptor->back_icon, ICONS "speaker_back_100_11x11.image");
        return 0;
    }
    auto* app = new SoundSettings{};
    volume_model_init(&app->model);
    settings_frame_alloc(&app->frame, &kConfig, kScenes, 1, app);
    // The frame enters no scene by itself, so the first one is opened here, before the loop runs.
    scene_manager_next_scene(app->frame.scene_manager, 0);
    settings_frame_run(&app->frame);
    // Freeing the frame leaves the scene, and scene_exit still uses the model's audio, so the
    // model is released afterwards and the app struct last.
    settings_frame_free(&app->frame);
    volume_model_deinit(&app->model);
    delete app;
    return 0;
}
