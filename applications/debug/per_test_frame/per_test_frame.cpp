/*
 * Runs the screens of a packet-error-rate test as a small state machine. on_input sees the keys,
 * decides from the current state and posts event bits to the loop; on_custom_event then calls the
 * app's callbacks, swaps list and status label and moves the state on. The two share the atomic
 * state, and the input side writes it in one case, Stop to Loading. The event loop has to outlive
 * the input callback, since key handling posts into it.
 */
#include "per_test_frame.h"

#include <atomic>

#include "gui.h"
#include "image.h"
#include "label.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

constexpr int32_t kListY = 15;
constexpr int32_t kListHeight = 65;
constexpr int32_t kStatusY = 20;
constexpr int32_t kStatusHeight = 50;
constexpr int32_t kTitleX = 10;
constexpr size_t kStatusTextSize = 96;

} // namespace

struct PerTestFrame {
    PerTestFrameConfig config;
    MivoEventLoop* loop;
    Gui* gui;
    VarItemList* list;
    Label* status;
    Label* title;
    Image* front;
    std::atomic<PerTestState> state;
    bool exit_on_back;
};

namespace {

void post(PerTestFrame* frame, uint32_t event) {
    mivo_event_loop_set_custom_event(frame->loop, event);
}

// The state is read once, so the choice of event and the return value rest on the same value even
// if the loop changes the state meanwhile.
bool on_input(const InputEvent* event, void* context) {
    auto* frame = static_cast<PerTestFrame*>(context);
    const PerTestState state = frame->state.load();
    bool handled = false;
    if(event->key == InputKeyStart && event->type == InputTypeLong) {
        if(state == PerTestStateRunning) {
            post(frame, PerTestEventStopTest);
            handled = true;
        } else if(state == PerTestStateStop) {
            // Set before posting, because on_custom_event starts a test only from Loading. A
            // second long Start arriving before the loop gets there finds Loading and posts
            // nothing.
            frame->state = PerTestStateLoading;
            post(frame, PerTestEventStartTest);
            handled = true;
        }
    } else if(event->key == InputKeyBack && event->type == InputTypeShort) {
        if(state == PerTestStateRunning) {
            post(frame, PerTestEventStopTest);
        } else {
            // The Exit branch of on_custom_event is ignored without this flag, so it is set before
            // the event is posted.
            frame->exit_on_back = true;
            post(frame, PerTestEventExit);
        }
        handled = true;
    }
    // In Stop an unused key gives false and goes on; in Loading a long Start matches no branch,
    // yet true is returned and the key is swallowed.
    return handled || state != PerTestStateStop;
}

/* Under the GUI lock: the list, or the status in its place. */
void show_running(PerTestFrame* frame, bool running) {
    gui_lock(frame->gui);
    widget_set_visible(var_item_list_get_base(frame->list), !running);
    widget_set_visible(label_get_base(frame->status), running);
    gui_unlock(frame->gui);
}

void refresh(PerTestFrame* frame) {
    char text[kStatusTextSize];
    // The text is built before the lock is taken, so the app's callback is free to use the GUI
    // itself.
    frame->config.format_status(frame->config.context, text, sizeof(text));
    gui_lock(frame->gui);
    label_set_text(frame->status, text);
    gui_unlock(frame->gui);
}

void on_custom_event(uint32_t events, void* context) {
    auto* frame = static_cast<PerTestFrame*>(context);
    const PerTestFrameConfig& config = frame->config;
    // The bits are worked off in a fixed order: start, stop, refresh, exit. If Start and Exit come
    // together (2 | 1 = 3), the test is started first and the exit callback is then given Running.
    if((events & PerTestEventStartTest) && frame->state == PerTestStateLoading) {
        if(config.start_test(config.context)) {
            show_running(frame, true);
            frame->state = PerTestStateRunning;
        } else {
            MIVO_LOG_E(config.log_tag, "%s", config.start_failed);
            // The list was not hidden yet on this path, so going back to Stop needs no switch of
            // widgets.
            config.stop_test(config.context);
            frame->state = PerTestStateStop;
        }
    }
    // A repeated stop request, as from two quick presses of Back, finds the state no longer
    // Running and does nothing.
    if((events & PerTestEventStopTest) && frame->state == PerTestStateRunning) {
        frame->state = PerTestStateStoping;
        MIVO_LOG_I(config.log_tag, "Stop test");
        config.stop_test(config.context);
        show_running(frame, false);
        frame->state = PerTestStateStop;
    }
    if(events & PerTestEventRefresh) refresh(frame);
    if((events & PerTestEventExit) && frame->exit_on_back) {
        config.exit(config.context, frame->state);
        frame->state = PerTestStateStop;
        // Makes per_test_frame_run return; the frame itself stays until per_test_frame_free.
        mivo_event_loop_stop(frame->loop);
    }
}

} // namespace

PerTestFrame* per_test_frame_alloc(const PerTestFrameConfig* config) {
    auto* frame = new PerTestFrame{};
    // The struct is copied, but its texts and context are still the caller's and must stay valid
    // as long as the frame uses them.
    frame->config = *config;
    frame->state = PerTestStateStop;
    frame->loop = mivo_event_loop_alloc();
    mivo_event_loop_set_custom_event_callback(frame->loop, on_custom_event, frame);
    frame->gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    GuiLayer* main = gui_get_layer(frame->gui, GuiLayerIdMain);
    GuiLayer* top = gui_get_layer(frame->gui, GuiLayerIdTop);
    gui_lock(frame->gui);
    Widget* back = gui_layer_get_root_widget(main, GuiDisplayIdBack);
    frame->list = var_item_list_alloc(back);
    Widget* list = var_item_list_get_base(frame->list);
    widget_set_pos(list, 0, kListY);
    widget_set_height(list, kListHeight);
    frame->status = label_alloc(back);
    widget_set_pos(label_get_base(frame->status), 0, kStatusY);
    widget_set_height(label_get_base(frame->status), kStatusHeight);
    widget_set_visible(label_get_base(frame->status), false);
    frame->title = label_alloc(gui_layer_get_root_widget(top, GuiDisplayIdBack));
    widget_set_pos(label_get_base(frame->title), kTitleX, 0);
    label_set_text(frame->title, config->title);
    frame->front = image_alloc(gui_layer_get_root_widget(main, GuiDisplayIdFront));
    widget_set_align(image_get_base(frame->front), AlignCenter);
    image_set_source(frame->front, PER_TEST_FRONT_IMAGE);
    // Added after the loop and the widgets exist, as a key may lead to their use from here on.
    gui_layer_add_input_callback(main, on_input, frame);
    gui_unlock(frame->gui);
    return frame;
}

void per_test_frame_free(PerTestFrame* frame) {
    gui_lock(frame->gui);
    // Removed before anything else goes: on_input uses the frame and posts into its loop, both of
    // which are freed further down.
    gui_layer_remove_input_callback(gui_get_layer(frame->gui, GuiLayerIdMain), on_input);
    image_free(frame->front);
    label_free(frame->title);
    label_free(frame->status);
    var_item_list_free(frame->list);
    gui_unlock(frame->gui);
    mivo_record_close(GUI_RECORD);
    mivo_event_loop_free(frame->loop);
    delete frame;
}

VarItemList* per_test_frame_get_list(PerTestFrame* frame) {
    return frame->list;
}

void per_test_frame_run(PerTestFrame* frame) {
    mivo_event_loop_run(frame->loop);
}

PerTestState per_test_frame_get_state(PerTestFrame* frame) {
    return frame->state.load();
}

void per_test_frame_request_refresh(PerTestFrame* frame) {
    post(frame, PerTestEventRefresh);
}
