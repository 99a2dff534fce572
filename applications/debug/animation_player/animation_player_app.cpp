/* The animation player: the animation on one display, on the other whether it loaded. */
#include "animation_player_app.h"

#include <cstring>

#include "anim_player.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/record.h"

// Plays an animation on the display that the argument names and tells on the other display whether
// the file loaded. The two threads meet in a queue: on_input runs on the GUI thread and only posts
// an exit byte, and on_queue takes it on the app thread and stops the event loop. Widgets are
// touched only under the GUI lock, which is released while the loop runs.
#define ANIMATION_PLAYER_TAG "AnimationPlayer"
#define ANIMATION_PLAYER_QUEUE_LENGTH 16u
#define ANIMATION_PLAYER_EVENT_EXIT 0u
/* The GUI thread drops a key rather than wait long for room. */
#define ANIMATION_PLAYER_POST_TIMEOUT_MS 100u

namespace {

typedef struct {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    Gui* gui;
    AnimPlayer* player;
    Label* label;
} AnimationPlayerApp;

bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<AnimationPlayerApp*>(context);
    // Only a short Back is claimed. Returning false leaves other keys unhandled here, while a
    // claimed Back returns true even if its post timed out.
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    uint8_t exit = ANIMATION_PLAYER_EVENT_EXIT;
    if(mivo_message_queue_put(app->queue, &exit, ANIMATION_PLAYER_POST_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_W(ANIMATION_PLAYER_TAG, "Key dropped: the app is busy");
    }
    return true;
}

void on_queue(MivoEventLoopObject object, void* context) {
    auto* app = static_cast<AnimationPlayerApp*>(context);
    uint8_t event = 0;
    // The zero timeout never blocks the loop. The queue's subscription is what calls this, so an
    // item must be waiting, and an empty queue fails the check.
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    if(event == ANIMATION_PLAYER_EVENT_EXIT) mivo_event_loop_stop(app->event_loop);
}

} // namespace

// "back:/a" gives the back display and "/a", "front:/a" gives the front and "/a", and "/a" has no
// colon and is taken whole. Only the first colon splits, so "back:a:b" keeps "a:b" as its path.
AnimationPlayerTarget animation_player_parse_argument(const char* arg) {
    AnimationPlayerTarget target = {GuiDisplayIdFront, arg ? arg : ""};
    const char* colon = arg ? strchr(arg, ':') : nullptr;
    if(colon != nullptr) {
        if(strncmp(arg, "back:", 5) == 0) target.display = GuiDisplayIdBack;
        target.path = colon + 1;
    }
    return target;
}

int32_t animation_player_app(void* arg) {
    AnimationPlayerTarget target = animation_player_parse_argument(static_cast<const char*>(arg));
    GuiDisplayId other = target.display == GuiDisplayIdFront ? GuiDisplayIdBack : GuiDisplayIdFront;
    auto* app = new AnimationPlayerApp{};
    app->event_loop = mivo_event_loop_alloc();
    app->queue = mivo_message_queue_alloc(ANIMATION_PLAYER_QUEUE_LENGTH, sizeof(uint8_t));
    mivo_event_loop_subscribe_message_queue(app->event_loop, app->queue, MivoEventLoopEventIn, on_queue, app);
    app->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    app->player = anim_player_alloc(gui_layer_get_root_widget(layer, target.display));
    bool loaded = anim_player_set_source(app->player, target.path.c_str());
    app->label = label_alloc(gui_layer_get_root_widget(layer, other));
    // A failed load does not end the app: the message stays up until Back.
    label_set_text(app->label, loaded ? "Look at other\nscreen" : "Failed to load animation");
    label_set_text_align(app->label, TextAlignCenter);
    widget_set_align(label_get_base(app->label), AlignCenter);
    gui_layer_add_input_callback(layer, on_input, app);
    gui_unlock(app->gui);
    if(!loaded) MIVO_LOG_E(ANIMATION_PLAYER_TAG, "Failed to load animation");

    mivo_event_loop_run(app->event_loop);

    gui_lock(app->gui);
    // The callback goes before the queue and the app are freed, because on_input uses both.
    gui_layer_remove_input_callback(layer, on_input);
    anim_player_free(app->player);
    label_free(app->label);
    gui_unlock(app->gui);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_unsubscribe(app->event_loop, app->queue);
    mivo_message_queue_free(app->queue);
    mivo_event_loop_free(app->event_loop);
    delete app;
    return 0;
}
