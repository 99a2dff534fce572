/*
 * Drives a display test: turns keys and a periodic timer into changes of a pattern index and a
 * colour index, and has the app redraw after each. Keys arrive on the GUI thread, where on_input
 * translates them and posts one byte to a queue; on_queue takes them out on the app thread. Timer
 * ticks skip the queue and go directly to on_event, so the indices are changed on the app thread
 * alone and need no lock.
 */
#include "display_test_loop.h"

#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/message_queue.h"

namespace {

constexpr uint32_t kQueueLength = 16;
constexpr uint32_t kPeriodMs = 16;
/* The GUI thread drops a key rather than wait long for room: the app thread may be waiting for
 * the GUI lock it holds. */
constexpr uint32_t kPostTimeoutMs = 100;

typedef enum : uint8_t {
    EventNextPattern = 0,
    EventNextColor = 1,
    EventPrevColor = 2,
    EventLongStart = 3,
    EventTick = 4,
    EventExit = 5,
} Event;

// Lives on the stack of display_test_loop_run, so whatever holds its address must be gone before
// that returns.
struct Loop {
    const DisplayTestLoopConfig* config;
    void* context;
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    uint32_t pattern;
    uint32_t color;
};

// Returns true even when the key was dropped, so on_input claims it either way.
bool post(Loop* loop, Event event) {
    uint8_t value = event;
    if(mivo_message_queue_put(loop->queue, &value, kPostTimeoutMs) != MivoStatusOk) {
        MIVO_LOG_W(loop->config->tag, "Key dropped: the app is busy");
    }
    return true;
}

bool on_input(const InputEvent* event, void* context) {
    auto* loop = static_cast<Loop*>(context);
    // Tested before the short-press filter below, which would otherwise reject it. Without a
    // handler a long Start falls through and is left unclaimed.
    if(event->key == InputKeyStart && event->type == InputTypeLong && loop->config->long_start != nullptr) {
        return post(loop, EventLongStart);
    }
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp:
        return post(loop, EventPrevColor);
    case InputKeyDown:
        return post(loop, EventNextColor);
    case InputKeyOk:
    case InputKeyStart:
        return post(loop, EventNextPattern);
    case InputKeyBack:
        return post(loop, EventExit);
    default:
        return false;
    }
}

void redraw(Loop* loop) {
    loop->config->redraw(loop->pattern, loop->color, loop->context);
}

void on_event(Loop* loop, Event event) {
    const uint32_t colors = loop->config->color_count;
    switch(event) {
    case EventNextPattern:
        loop->pattern = (loop->pattern + 1) % loop->config->pattern_count;
        break;
    case EventNextColor:
        loop->color = (loop->color + 1) % colors;
        break;
    case EventPrevColor:
        // Adding colors - 1 instead of subtracting 1 keeps the unsigned value from wrapping: with
        // 16 colours, 0 becomes 15 % 16 = 15 and 5 becomes 20 % 16 = 4.
        loop->color = (loop->color + colors - 1) % colors;
        break;
    case EventLongStart:
        loop->config->long_start(loop->context);
        break;
    case EventTick:
        break;
    case EventExit:
        mivo_event_loop_stop(loop->event_loop);
        // Leaves without the redraw that the other events end in.
        return;
    }
    redraw(loop);
}

void on_queue(MivoEventLoopObject object, void* context) {
    uint8_t event = 0;
    mivo_check(mivo_message_queue_get(static_cast<MivoMessageQueue*>(object), &event, 0) == MivoStatusOk);
    on_event(static_cast<Loop*>(context), Event(event));
}

void on_timer(void* context) {
    /* In place: a post from the app thread into its own full queue would wait for itself. */
    on_event(static_cast<Loop*>(context), EventTick);
}

} // namespace

void display_test_loop_run(Gui* gui, const DisplayTestLoopConfig* config, void* context) {
    // Both counts are divisors in on_event, so zero must be refused here.
    mivo_check(gui && config && config->redraw && config->pattern_count > 0 && config->color_count > 0);
    Loop loop = {config, context, mivo_event_loop_alloc(), nullptr, 0, 0};
    loop.queue = mivo_message_queue_alloc(kQueueLength, sizeof(uint8_t));
    mivo_event_loop_subscribe_message_queue(loop.event_loop, loop.queue, MivoEventLoopEventIn, on_queue, &loop);
    MivoEventLoopTimer* timer = mivo_event_loop_timer_alloc(loop.event_loop, on_timer, MivoEventLoopTimerTypePeriodic, &loop);
    GuiLayer* layer = gui_get_layer(gui, GuiLayerIdMain);
    gui_lock(gui);
    gui_layer_add_input_callback(layer, on_input, &loop);
    gui_unlock(gui);
    // Draws the first frame at once instead of after the first tick. The GUI lock is released by
    // now because the app's redraw takes it.
    redraw(&loop);
    mivo_event_loop_timer_start(timer, kPeriodMs);

    mivo_event_loop_run(loop.event_loop);

    gui_lock(gui);
    // First of all the keys are cut off, since on_input posts to the queue freed below; the timer
    // and the subscription then go before the loop they belong to.
    gui_layer_remove_input_callback(layer, on_input);
    gui_unlock(gui);
    mivo_event_loop_timer_free(timer);
    mivo_event_loop_unsubscribe(loop.event_loop, loop.queue);
    mivo_message_queue_free(loop.queue);
    mivo_event_loop_free(loop.event_loop);
}
