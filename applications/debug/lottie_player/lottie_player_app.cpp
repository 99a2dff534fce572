/* The Lottie player: the animation on the front, its path on the back, and the wave's offset in
 * steps of 0.2 on the encoder, without limit either way. */
#include "lottie_player_app.h"

#include <cstdio>

#include "gui.h"
#include "label.h"
#include "lottie_animation.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"

#define LOTTIE_PLAYER_TAG "LottiePlayer"
#define LOTTIE_PLAYER_QUEUE_LENGTH 16u
#define LOTTIE_PLAYER_OFFSET_STEP 0.2f
/* The GUI thread drops a key rather than wait long for room. */
#define LOTTIE_PLAYER_POST_TIMEOUT_MS 100u

namespace {

// The values travel through the queue as single bytes, which is why the type is fixed to uint8_t.
typedef enum : uint8_t {
    LottiePlayerEventExit = 0,
    LottiePlayerEventIncOffset = 1,
    LottiePlayerEventDecOffset = 2,
} LottiePlayerEvent;

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    std::string text;
    Gui* gui;
    LottieAnimation* animation;
    Label* label;
    // The sum of all steps so far; starts at 0 and is changed by on_queue() alone.
    float offset;
} LottiePlayerApp;

bool post(LottiePlayerApp* app, LottiePlayerEvent event) {
    // The queue was made for items of one byte, so the event is copied into a variable of exactly
    // that size.
    uint8_t value = event;
    if(mivo_message_queue_put(app->queue, &value, LOTTIE_PLAYER_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(LOTTIE_PLAYER_TAG, "Key dropped: the app is busy");
    }
    return true;
}

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<LottiePlayerApp*>(context);
    // Long presses and other types are left alone, so one turn or press gives one event.
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyBack:
        return post(app, LottiePlayerEventExit);
    case InputKeyUp:
        return post(app, LottiePlayerEventIncOffset);
    case InputKeyDown:
        return post(app, LottiePlayerEventDecOffset);
    default:
        return false;
    }
}

void on_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<LottiePlayerApp*>(context);
    uint8_t event = 0;
    // The loop calls this when a message is waiting and nothing else reads the queue, so the get
    // need not wait and must succeed.
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    if(event == LottiePlayerEventExit) {
        mivo_event_loop_stop(app->event_loop);
        return;
    }
    // The exit has returned above, which leaves the two steps: two Ups and one Down give an offset
    // of about 0.2.
    app->offset += event == LottiePlayerEventIncOffset ? LOTTIE_PLAYER_OFFSET_STEP : -LOTTIE_PLAYER_OFFSET_STEP;
    // The slot gets the whole offset and not the last step, so a failed override is made good by
    // the next one that works.
    std::string json = lottie_player_offset_json(LOTTIE_PLAYER_SLOT, app->offset);
    gui_lock(app->gui);
    // The result is kept so that the error is logged after the lock is released.
    bool overridden = lottie_animation_override_slot(app->animation, json.c_str());
    gui_unlock(app->gui);
    if(!overridden) MIVO_LOG_E(LOTTIE_PLAYER_TAG, "Failed to override slot");
}

} // namespace

// For a slot "x" and an offset of 0.4 this gives, apart from the spacing, {"x": {"p": {"a": 0,
// "k": [0.000000, 0.400000]}}}. In Lottie, "a" of 0 marks a value that is not animated and "k"
// holds the value, here x and y, so the offset moves along y. The slot name goes in as it is: it
// must need no JSON escaping and be short enough for the buffer, or the text is cut off.
std::string lottie_player_offset_json(const char* slot, float offset) {
    char json[160];
    snprintf(json, sizeof(json), "{ \"%s\": {  \"p\": {   \"a\": 0,   \"k\": [     %f,     %f   ]}}}", slot, 0.0,
        double(offset));
    return json;
}

int32_t lottie_player_app(void* arg) {
    // An empty argument counts as none, so both start the default animation.
    const char* path = arg != nullptr && static_cast<const char*>(arg)[0] != '\0' ? static_cast<const char*>(arg)
                                                                                  : LOTTIE_PLAYER_DEFAULT_PATH;
    auto* app = new LottiePlayerApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(LOTTIE_PLAYER_QUEUE_LENGTH, sizeof(uint8_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->animation = lottie_animation_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    // A failed load does not end the app: the label names the path that failed, and Back still
    // leaves.
    bool loaded = lottie_animation_set_source(app->animation, path);
    // The first part is made a std::string because + cannot join two plain C strings.
    app->text = std::string(loaded ? "Playing animation:\n" : "Failed to load:\n") + path;
    app->label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack));
    label_set_text(app->label, app->text.c_str());
    label_set_text_align(app->label, TextAlignCenter);
    label_set_line_spacing(app->label, 4);
    widget_set_align(label_get_base(app->label), AlignCenter);
    // Added last under the same lock, when the animation that the encoder acts on is in place.
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);

    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // Goes before the animation, the queue and app are freed, since on_input() posts through app
    // to the queue.
    gui_layer_remove_input_callback(layer, on_input);
    lottie_animation_free(app->animation);
    label_free(app->label);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    // Detached from the loop while both still exist; then the queue and the loop can be freed in
    // turn.
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
