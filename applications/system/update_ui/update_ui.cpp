/* The update screen's start-up hook and its screen thread. */
#include "update_ui.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "update_ui_i.h"

namespace {

constexpr const char kAppId[] = "update_ui";

// Each row holds a scene's enter, exit and event handlers and the size of its own data. Scenes are
// chosen by UpdateUiSceneIdx, so the rows must keep the order of that enum, and the pointer table
// below must have an entry for each row.
const Scene kScenes[UpdateUiSceneIdxCount] = {
    {update_ui_scene_download_on_enter, update_ui_scene_download_on_exit, update_ui_scene_download_on_event,
        sizeof(UpdateUiSceneDownload)},
    {update_ui_scene_prepare_on_enter, update_ui_scene_prepare_on_exit, update_ui_scene_prepare_on_event,
        sizeof(UpdateUiScenePrepare)},
    {update_ui_scene_failure_on_enter, update_ui_scene_failure_on_exit, update_ui_scene_failure_on_event,
        sizeof(UpdateUiSceneFailure)},
};
const Scene* const kScenePointers[UpdateUiSceneIdxCount] = {&kScenes[0], &kScenes[1], &kScenes[2]};

/* ---- The screen thread ---- */

/* GUI thread, GUI lock held. The screen thread may itself be waiting for that lock, so a full
 * queue drops the event rather than waiting: only a short Back means anything here. Consumed
 * either way, so no layer below sees input while the screen is up. */
bool on_gui_input(const InputEvent* event, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    if(mivo_message_queue_put(ui->input_queue, event, 0) != MivoStatusOk) {
        MIVO_LOG_E(UPDATE_UI_TAG, "Failed to put an item into input queue.");
    }
    return true;
}

// Runs on the screen thread, so it may call the scene manager without the GUI callback's limits.
// The current scene is offered Back first; the screen closes only if no scene handles it.
void on_input_queue(MivoEventLoopObject object, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    InputEvent event;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) != MivoStatusOk) return;
    if(event.key != InputKeyBack || event.type != InputTypeShort) return;
    if(!scene_manager_handle_back_event(ui->scene_manager)) update_ui_close(ui);
}

void on_event_queue(MivoEventLoopObject object, void* context) {
    auto* ui = static_cast<UpdateUi*>(context);
    uint32_t event = 0;
    if(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) != MivoStatusOk) return;
    /* Cleared before the scene reads the state: a change from now on posts again. */
    if(event == UpdateUiCustomEventUpdateStateChange) ui->state_change_pending = false;
    scene_manager_handle_custom_event(ui->scene_manager, event);
}

// Takes the token so that it does not stay behind as a second request, then stops the loop.
void on_exit_request(MivoEventLoopObject object, void* context) {
    mivo_semaphore_acquire(static_cast<MivoSemaphore*>(object), 0);
    update_ui_close(static_cast<UpdateUi*>(context));
}

// One opaque black window for a display, on the system layer. update_ui_alloc makes one for each
// display and update_ui_free frees both.
Widget* black_window(Gui* gui, GuiDisplayId display) {
    Widget* window = widget_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display));
    widget_set_background_color(window, Color{0x00, 0x00, 0x00, 0xff});
    return window;
}

// Builds everything a scene may touch before it enters the first one: records, queues, failure
// texts and windows. Runs on the screen thread, and update_ui_free undoes it on the same thread.
UpdateUi* update_ui_alloc(UpdateUiStartup* startup) {
    auto* ui = new UpdateUi{};
    ui->startup = startup;
    ui->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    ui->updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    ui->event_loop = mivo_event_loop_alloc();
    ui->input_queue = mivo_message_queue_alloc(UPDATE_UI_INPUT_QUEUE_LENGTH, sizeof(InputEvent));
    ui->event_queue = mivo_message_queue_alloc(UPDATE_UI_EVENT_QUEUE_LENGTH, sizeof(uint32_t));
    ui->scene_manager = scene_manager_alloc(kScenePointers, UpdateUiSceneIdxCount, ui);
    ui->failure.front_text = mivo_string_alloc();
    ui->failure.back_primary_text = mivo_string_alloc();
    ui->failure.back_detail_text = mivo_string_alloc();
    // Outside the 0 to 100 that update_ui_download_percent returns, so the first real value
    // differs from it.
    ui->download_percent = -1;

    gui_lock(ui->gui);
    // From here on the GUI thread may put events, so the input queue had to exist already.
    gui_layer_add_input_callback(gui_get_layer(ui->gui, GuiLayerIdSystem), on_gui_input, ui);
    ui->front_window = black_window(ui->gui, GuiDisplayIdFront);
    ui->back_window = black_window(ui->gui, GuiDisplayIdBack);
    gui_unlock(ui->gui);

    mivo_event_loop_subscribe_message_queue(ui->event_loop, ui->input_queue, MivoEventLoopEventIn, on_input_queue, ui);
    mivo_event_loop_subscribe_message_queue(ui->event_loop, ui->event_queue, MivoEventLoopEventIn, on_event_queue, ui);
    mivo_event_loop_subscribe_semaphore(ui->event_loop, startup->exit_thread_semaphore, MivoEventLoopEventIn,
        on_exit_request, ui);
    /* A request meant for the screen before this one. */
    mivo_semaphore_acquire(startup->exit_thread_semaphore, 0);
    // Comes last: entering a scene may post events or draw, and the queues and windows are ready
    // by now.
    scene_manager_next_scene(ui->scene_manager, startup->startup_scene_idx);
    return ui;
}

void update_ui_free(UpdateUi* ui) {
    /* Leaves the current scene, which ends its state subscription: nothing posts after this. */
    scene_manager_free(ui->scene_manager);
    // The queues leave the loop before they are freed further down; the semaphore only leaves it,
    // as it belongs to `startup` and serves the next screen too.
    mivo_event_loop_unsubscribe(ui->event_loop, ui->startup->exit_thread_semaphore);
    mivo_event_loop_unsubscribe(ui->event_loop, ui->event_queue);
    mivo_event_loop_unsubscribe(ui->event_loop, ui->input_queue);

    gui_lock(ui->gui);
    widget_free(ui->back_window);
    widget_free(ui->front_window);
    // Removed under the GUI lock and before the input queue is freed, as the callback writes to
    // that queue.
    gui_layer_remove_input_callback(gui_get_layer(ui->gui, GuiLayerIdSystem), on_gui_input);
    gui_unlock(ui->gui);

    mivo_string_free(ui->failure.back_detail_text);
    mivo_string_free(ui->failure.back_primary_text);
    mivo_string_free(ui->failure.front_text);
    mivo_message_queue_free(ui->event_queue);
    mivo_message_queue_free(ui->input_queue);
    mivo_event_loop_free(ui->event_loop);
    mivo_record_close(RECORD_UPDATER);
    mivo_record_close(GUI_RECORD);
    delete ui;
}

// One screen from start to end: the loop runs until update_ui_close stops it, by Back, by a scene
// or by an exit request.
int32_t update_ui_thread(void* context) {
    MIVO_LOG_T(UPDATE_UI_TAG, "UI thread is running...");
    UpdateUi* ui = update_ui_alloc(static_cast<UpdateUiStartup*>(context));
    mivo_event_loop_run(ui->event_loop);
    update_ui_free(ui);
    MIVO_LOG_T(UPDATE_UI_TAG, "UI thread is exiting...");
    return 0;
}

/* On the scrubber, once the thread's task is gone. */
void on_thread_state(MivoThread* thread, MivoThreadState state, void* context) {
    if(state != MivoThreadStateStopped) return;
    auto* startup = static_cast<UpdateUiStartup*>(context);
    mivo_thread_free(thread);
    // Given back only after the thread is freed, so whoever takes this semaphore knows that no
    // screen is left.
    mivo_semaphore_release(startup->join_thread_semaphore);
}

/* ---- The hook ---- */

/* On whatever thread changed the update state (the updater's, a download's, an install's),
 * under the state's lock: so every call here runs alone, in the order of the changes. */
void on_update_state(const void* value, void* context) {
    auto* startup = static_cast<UpdateUiStartup*>(context);
    const auto* state = static_cast<const UpdaterUpdateState*>(value);
    /* Before a new screen starts, so that its first scene reads this session's state. */
    mivo_state_set(startup->update_state, state);
    if(state->event == UpdaterUpdateEventSessionStop) {
        // Ends only the session mark, so that the next action may open a new screen. A screen
        // still open, for example on a failure, is left alone.
        startup->is_updater_session_active = false;
        return;
    }
    // Later actions of a session open nothing: after a download has opened the screen, the begin
    // of the unpack returns here, and the running screen learns of it through the copied state.
    if(state->event != UpdaterUpdateEventActionBegin || startup->is_updater_session_active) return;
    UpdateUiSceneIdx scene;
    switch(state->action) {
    case UpdaterUpdateActionDownload: scene = UpdateUiSceneIdxDownload; break;
    case UpdaterUpdateActionShaVerification:
    case UpdaterUpdateActionUnpack: scene = UpdateUiSceneIdxPrepare; break;
    default: return;
    }
    MIVO_LOG_T(UPDATE_UI_TAG, "Preparing to spawn UI thread...");
    // With no screen running, the join semaphore still holds its 1 and is taken at once; the
    // unused exit token is then drained by update_ui_alloc. With a screen running, the token stops
    // its loop, and the join waits until on_thread_state has freed the thread.
    mivo_semaphore_release(startup->exit_thread_semaphore);
    if(mivo_semaphore_acquire(startup->join_thread_semaphore, UPDATE_UI_JOIN_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_E(UPDATE_UI_TAG, "Failed to join running UI thread.");
        // The session is not marked active, so its next action tries again.
        return;
    }
    startup->is_updater_session_active = true;
    // Set before the thread starts, because update_ui_alloc reads it from there.
    startup->startup_scene_idx = scene;
    MIVO_LOG_T(UPDATE_UI_TAG, "Spawning UI thread...");
    MivoThread* thread = mivo_thread_alloc_ex(UPDATE_UI_THREAD_NAME, UPDATE_UI_THREAD_STACK_SIZE, update_ui_thread, startup);
    mivo_thread_set_appid(thread, kAppId);
    mivo_thread_set_state_callback(thread, on_thread_state);
    // `startup` is never freed, so both the thread and its state callback may use it at any time.
    mivo_thread_set_state_context(thread, startup);
    mivo_thread_start(thread);
}

} // namespace

// Folds many changes into one event. If three changes come before the screen thread takes the
// event, the first queues it and the other two return here; the scene then reads the newest state.
void update_ui_post_state_change(UpdateUi* ui) {
    if(ui->state_change_pending.exchange(true)) return;
    const uint32_t event = UpdateUiCustomEventUpdateStateChange;
    if(mivo_message_queue_put(ui->event_queue, &event, UPDATE_UI_PUT_TIMEOUT_MS) != MivoStatusOk) {
        MIVO_LOG_E(UPDATE_UI_TAG, "Failed to put an item into event queue.");
        // Without this reset a single full queue would silence all later changes, as no queued
        // event would be there to clear the mark.
        ui->state_change_pending = false;
    }
}

// Returns a copy, so the caller can read several fields that belong together while the updater
// moves on.
UpdaterUpdateState update_ui_get_state(UpdateUi* ui) {
    UpdaterUpdateState state;
    mivo_state_get(ui->startup->update_state, &state);
    return state;
}

// A null `back_detail` clears the detail left by an earlier failure.
void update_ui_set_failure(UpdateUi* ui, const char* front, const char* back_primary, const char* back_detail) {
    mivo_string_set_str(ui->failure.front_text, front);
    mivo_string_set_str(ui->failure.back_primary_text, back_primary);
    mivo_string_set_str(ui->failure.back_detail_text, back_detail != nullptr ? back_detail : "");
}

// Only stops the loop; the freeing follows in update_ui_thread once the loop has returned. That is
// why scenes and loop callbacks may call it while they still use `ui`.
void update_ui_close(UpdateUi* ui) {
    mivo_event_loop_stop(ui->event_loop);
}

Label* update_ui_label(Widget* parent, const char* font, const char* text) {
    Label* label = label_alloc(parent);
    label_set_font(label, font);
    label_set_text(label, text);
    return label;
}

FlexBox* update_ui_front_row(Widget* window) {
    FlexBox* row = flex_box_alloc(window);
    flex_box_set_flow(row, FlexBoxFlowRow);
    flex_box_set_align(row, FlexBoxAlignStart, FlexBoxAlignCenter);
    flex_box_set_spacing(row, UPDATE_UI_FRONT_SPACING);
    widget_set_align(flex_box_get_base(row), AlignLeftMid);
    return row;
}

FlexBox* update_ui_back_column(Widget* window) {
    FlexBox* column = flex_box_alloc(window);
    flex_box_set_flow(column, FlexBoxFlowColumn);
    flex_box_set_align(column, FlexBoxAlignCenter, FlexBoxAlignCenter);
    widget_set_align(flex_box_get_base(column), AlignCenter);
    return column;
}

Label* update_ui_front_text(Widget* row, const char* text) {
    Label* label = update_ui_label(row, UPDATE_UI_FONT_5, text);
    // The text gets what the icon and the gap leave of the row; longer text scrolls within that
    // width.
    widget_set_width(label_get_base(label), GUI_FRONT_WIDTH - UPDATE_UI_FRONT_ICON_WIDTH - UPDATE_UI_FRONT_SPACING);
    label_set_long_content_mode(label, LabelLongContentModeScrollCircular, 0);
    return label;
}

// Whole percent, rounded down: 1,999 of 3,000 gives 66. An unknown total of 0 gives 0 and avoids
// the division, and more bytes than announced still gives 100. The product is 64 bits wide, as
// 50,000,000 times 100 does not fit in 32.
uint8_t update_ui_download_percent(uint32_t received, uint32_t total) {
    if(total == 0) return 0;
    const uint64_t percent = uint64_t(received) * 100u / total;
    return percent > 100u ? 100u : uint8_t(percent);
}

// Sets up the hook once; screens come later, from on_update_state. The subscription is the last
// step, since changes may call the hook from other threads as soon as it stands.
void update_ui_startup(void) {
    auto* startup = new UpdateUiStartup{};
    startup->exit_thread_semaphore = mivo_semaphore_alloc(1, 0);
    // Starts at 1, meaning that no screen is running, so that the first one need not wait for a
    // join that would never come.
    startup->join_thread_semaphore = mivo_semaphore_alloc(1, 1);
    startup->startup_scene_idx = UpdateUiSceneIdxDownload;
    startup->update_state = mivo_state_alloc(sizeof(UpdaterUpdateState));
    // An initial value with no event and no action, so the state can be read before the updater
    // has reported anything.
    UpdaterUpdateState none = {};
    none.event = UpdaterUpdateEventNone;
    none.action = UpdaterUpdateActionNone;
    mivo_state_set(startup->update_state, &none);
    auto* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    /* Kept for the life of the firmware, with the record. */
    mivo_state_subscribe(updater_get_update_state(updater), on_update_state, startup);
}
