/*
 * Runs a two-scene menu on the calling thread, with that thread's event loop as the place where
 * scenes change. GUI callbacks and the signal callback don't touch the scenes: they put a Back
 * press or an event code into one of two queues, or stop the loop. The queue handlers then hand
 * each entry to the scene manager, which passes it to the current scene. Widgets are built,
 * changed and freed under the GUI lock, and each scene frees on exit what it made on entry, while
 * the windows and the navigation bar last for the whole run.
 */
#include "menu_frame.h"

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace {

constexpr uint32_t kEventAboutToExit = 0;
constexpr uint32_t kEventLaunchMain = 1;
constexpr uint32_t kEventChosen = 2;
constexpr uint32_t kSceneStart = 0;
constexpr uint32_t kSceneMain = 1;
constexpr uint32_t kBackgroundFirstMs = 1000;
constexpr uint32_t kBackgroundPeriodMs = 5000;
/* A GUI-side put waits this long for room before the event is dropped. */
constexpr uint32_t kGuiPutTimeoutMs = 100;

void post(MenuFrame* frame, uint32_t event) {
    if(mivo_message_queue_put(frame->event_queue, &event, kGuiPutTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_E(frame->config->tag, "Event queue full, event %lu dropped", (unsigned long)event);
    }
}

// True means the press is used up, and that holds for a Back that found the queue full too. Every
// other key or press type gives false and is left to other callbacks.
bool on_gui_input(const InputEvent* event, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    if(event->key != InputKeyBack || event->type != InputTypeShort) return false;
    if(mivo_message_queue_put(frame->input_queue, event, kGuiPutTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_E(frame->config->tag, "Input queue full, Back dropped");
    }
    return true;
}

// Registered only while Start is shown. It posts a code instead of switching scenes here, because
// leaving Start removes this very callback and frees the cards.
bool on_start_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || (event->key != InputKeyOk && event->key != InputKeyStart)) return false;
    post(static_cast<MenuFrame*>(context), kEventLaunchMain);
    return true;
}

void on_background(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    gui_lock(frame->gui);
    anim_title_card_run_background_anim(frame->front_card);
    gui_unlock(frame->gui);
    // The timer is of the once type, so each run arms the next: the first comes 1000 ms after
    // entry, later ones 5000 ms after the previous run.
    mivo_event_loop_timer_start(frame->background_timer, kBackgroundPeriodMs);
}

void start_enter(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    const MenuFrameConfig* config = frame->config;
    gui_lock(frame->gui);
    gui_layer_add_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), on_start_input, frame);
    frame->front_card = anim_title_card_alloc(frame->front_scene_window);
    anim_title_card_set_icon(frame->front_card, config->front_icon);
    anim_title_card_set_title(frame->front_card, config->title);
    // The entry animation plays once per menu_frame_run; coming back from Main shows the card
    // already settled.
    anim_title_card_run_icon_anim(frame->front_card, frame->entered_before ? "steady" : "enter");
    frame->back_card = title_card_alloc(frame->back_scene_window);
    title_card_set_icon(frame->back_card, config->back_icon);
    title_card_set_title(frame->back_card, config->title);
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), false);
    gui_unlock(frame->gui);
    frame->entered_before = true;
    frame->background_timer =
        mivo_event_loop_timer_alloc(frame->event_loop, on_background, MivoEventLoopTimerTypeOnce, frame);
    mivo_event_loop_timer_start(frame->background_timer, kBackgroundFirstMs);
}

bool start_event(SceneManagerEvent* event, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // True keeps the scene manager from handling Back itself, which would leave the bottom scene.
    if(event->type == SceneManagerEventTypeBack) return true; /* left with the mode switch */
    if(event->event == kEventLaunchMain) {
        scene_manager_next_scene(frame->scene_manager, kSceneMain);
        return true;
    }
    // Main has no branch for this code, so the exit animation is played only while Start, the
    // owner of the front card, is the current scene.
    if(event->event == kEventAboutToExit) {
        gui_lock(frame->gui);
        anim_title_card_run_icon_anim(frame->front_card, "exit");
        gui_unlock(frame->gui);
        return true;
    }
    return false;
}

void start_exit(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // The timer goes before the cards because on_background uses the front card.
    mivo_event_loop_timer_free(frame->background_timer);
    gui_lock(frame->gui);
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), on_start_input);
    anim_title_card_free(frame->front_card);
    title_card_free(frame->back_card);
    gui_unlock(frame->gui);
}

void main_enter(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    gui_lock(frame->gui);
    frame->front_menu = menu_alloc(frame->front_scene_window);
    frame->back_menu = menu_alloc(frame->back_scene_window);
    /* The bar first: it takes height from the back window, and the selection made in `fill`
     * scrolls the back list to keep its line in the window that is left. */
    widget_set_visible(nav_bar_get_base(frame->back_nav_bar), true);
    // `fill` takes the GUI lock itself, so it must be released before the call.
    gui_unlock(frame->gui);
    frame->config->fill(frame, frame->context);
}

bool main_event(SceneManagerEvent* event, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // Codes meant for Start can still arrive here. Two quick Ok presses queue kEventLaunchMain
    // twice: the first opens Main, the second reaches this line and is left unhandled.
    if(event->type != SceneManagerEventTypeCustom || event->event != kEventChosen) return false; /* Back: to Start */
    frame->config->chosen(frame, frame->chosen_item, frame->context);
    return true;
}

void main_exit(void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    gui_lock(frame->gui);
    menu_free(frame->front_menu);
    menu_free(frame->back_menu);
    gui_unlock(frame->gui);
}

const Scene kStart = {start_enter, start_exit, start_event, 0};
const Scene kMain = {main_enter, main_exit, main_event, 0};
// The position is the scene's id: kSceneStart is 0 and kSceneMain is 1, so the order here and
// those constants must change together.
const Scene* const kScenes[] = {&kStart, &kMain};

void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    InputEvent event;
    // Empties the queue without waiting, as several presses may have gathered. The event's content
    // is not looked at: on_gui_input queues nothing but short Back presses.
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk) {
        scene_manager_handle_back_event(frame->scene_manager);
    }
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    uint32_t code = 0;
    while(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &code, 0) == MivoStatusOk) {
        scene_manager_handle_custom_event(frame->scene_manager, code);
    }
}

/* Loader thread: stops the loop or posts only. */
bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    auto* frame = static_cast<MenuFrame*>(context);
    if(signal == MivoSignalExit) {
        mivo_event_loop_stop(frame->event_loop);
        return true;
    }
    if(signal == MivoSignalAboutToExit) {
        post(frame, kEventAboutToExit);
        return true;
    }
    return false;
}

} // namespace

void menu_frame_on_item(uint32_t index, void* context) {
    auto* frame = static_cast<MenuFrame*>(context);
    // Stored before the post, so the app thread finds the index in place when it takes
    // kEventChosen. The field is atomic because the two sides run on different threads.
    frame->chosen_item = index;
    post(frame, kEventChosen);
}

void menu_frame_run(const MenuFrameConfig* config, bool open_on_main, void* context) {
    auto* frame = new MenuFrame{};
    // Only the pointer is kept, and the callbacks read it throughout the run, so the config must
    // outlive this call.
    frame->config = config;
    frame->context = context;
    frame->event_loop = mivo_event_loop_alloc();
    frame->input_queue = mivo_message_queue_alloc(config->queue_depth, sizeof(InputEvent));
    frame->event_queue = mivo_message_queue_alloc(config->queue_depth, sizeof(uint32_t));
    mivo_event_loop_subscribe_message_queue(frame->event_loop, frame->input_queue, MivoEventLoopEventIn,
        on_input_queue, frame);
    mivo_event_loop_subscribe_message_queue(frame->event_loop, frame->event_queue, MivoEventLoopEventIn,
        on_event_queue, frame);
    MivoThread* thread = mivo_thread_get_current();
    // Set once the loop and the event queue exist, since on_signal uses both and may be called
    // from another thread from here on.
    mivo_thread_set_signal_callback(thread, on_signal, frame);
    frame->scene_manager = scene_manager_alloc(kScenes, 2, frame);
    frame->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));

    gui_lock(frame->gui);
    GuiLayer* layer = gui_get_layer(frame->gui, GuiLayerIdMain);
    gui_layer_add_input_callback(layer, on_gui_input, frame);
    frame->front_scene_window = widget_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdFront));
    frame->back_container =
        flex_layout_alloc(gui_layer_get_root_widget(layer, GuiDisplayIdBack), FlexLayoutTypeColumn);
    if(config->back_spacing != 0) flex_layout_set_spacing(frame->back_container, config->back_spacing);
    frame->back_nav_bar = nav_bar_alloc(flex_layout_get_base(frame->back_container));
    nav_bar_set_header_image(frame->back_nav_bar, config->nav_image);
    nav_bar_set_header_text(frame->back_nav_bar, config->title);
    widget_set_height(nav_bar_get_base(frame->back_nav_bar), config->nav_height);
    widget_set_padding(nav_bar_get_base(frame->back_nav_bar), 1, 0, 0, config->nav_padding_bottom);
    frame->back_scene_window = widget_alloc(flex_layout_get_base(frame->back_container));
    // The back window is the child that grows, so it takes the height the bar leaves, and the
    // whole column while Start hides the bar.
    flex_layout_set_child_widget_grow(frame->back_container, frame->back_scene_window, 1);
    gui_unlock(frame->gui);

    // The windows must exist by now: start_enter places its cards in them. It also takes the GUI
    // lock, which is therefore released above.
    scene_manager_next_scene(frame->scene_manager, kSceneStart);
    // Start is entered first even when Main is wanted, so that Back in Main has a scene to return
    // to.
    if(open_on_main) scene_manager_next_scene(frame->scene_manager, kSceneMain);
    mivo_event_loop_run(frame->event_loop);

    // The scenes' exit handlers need the GUI lock, the windows and the loop's timer, so the
    // manager is freed while those exist and before the lock is taken.
    scene_manager_free(frame->scene_manager);
    gui_lock(frame->gui);
    // Removed before the queues are freed, because on_gui_input puts into the input queue from the
    // GUI side.
    gui_layer_remove_input_callback(layer, on_gui_input);
    widget_free(frame->front_scene_window);
    flex_layout_free(frame->back_container);
    gui_unlock(frame->gui);
    // From here no signal can reach the frame, whose loop and event queue are freed next.
    mivo_thread_set_signal_callback(thread, nullptr, nullptr);
    mivo_record_close(GUI_RECORD);
    // Both queues leave the loop before they are freed, so that it never holds a queue that is
    // gone.
    mivo_event_loop_unsubscribe(frame->event_loop, frame->input_queue);
    mivo_event_loop_unsubscribe(frame->event_loop, frame->event_queue);
    mivo_message_queue_free(frame->input_queue);
    mivo_message_queue_free(frame->event_queue);
    mivo_event_loop_free(frame->event_loop);
    delete frame;
}
