/* The GUI service: start-up, the service loop and the GUI lock. */
#include <cstdlib>
#include <cstring>

#include "graphics/init.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "graphics/os.h"
#include "graphics/timer.h"
#include "gui_i.h"
#include "lv_storage_fs.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "mivo_osal.h"

namespace {

void on_tick(void* context) {
    (void)context;
    lv_timer_periodic_handler();
}

/* The library's lines end in a newline; the log adds its own. */
void log_bridge(lv_log_level_t level, const char* text) {
    size_t length = strlen(text);
    // An empty text keeps length 0, because taking one off would wrap the unsigned value. A text
    // of "abc" and a newline has length 4 and prints 3 characters.
    if(length > 0) length--;
    // Levels not matched below, such as trace, are logged as debug.
    MivoLogLevel mapped = MivoLogLevelDebug;
    if(level == LV_LOG_LEVEL_INFO) mapped = MivoLogLevelInfo;
    if(level == LV_LOG_LEVEL_WARN) mapped = MivoLogLevelWarn;
    if(level == LV_LOG_LEVEL_ERROR) mapped = MivoLogLevelError;
    mivo_log_print_format(mapped, GUI_TAG, "%.*s", int(length), text);
}

} // namespace

// Must run on the GUI thread, because gui_lock_note_gui_thread records its caller. The block must
// start zeroed: gui_layers_init checks that each root is still null.
Gui* gui_alloc(void) {
    auto* gui = static_cast<Gui*>(calloc(1, sizeof(Gui)));
    mivo_check(gui != nullptr);
    gui->power = mivo_record_open("power");
    gui_lock_note_gui_thread();

    gui->event_loop = mivo_event_loop_alloc();
    gui->input_queue = mivo_message_queue_alloc(GUI_INPUT_QUEUE_SIZE, sizeof(InputEvent));
    gui_input_init(gui);
    mivo_event_loop_tick_set(gui->event_loop, GUI_TICK_MS, on_tick, gui);

    // The hooks go in before lv_init, so that the library already has them when it sets itself up.
    lv_os_set_hooks(mivo_osal_hooks());
    lv_init();
    /* Pictures from the card are sized by their files: a decode asks the heap softly. */
    lv_mem_set_largest_free_cb(memmgr_heap_get_max_free_block);
    lv_storage_driver_init();
    lv_tick_set_cb(mivo_get_tick);
    lv_delay_set_cb(mivo_delay_ms);
    lv_log_register_print_cb(log_bridge);

    // Displays come before layers, because each layer's roots are taken from the displays.
    gui_displays_init(gui);
    gui_layers_init(gui);

    gui->input_events = static_cast<MivoPubSub*>(mivo_record_open(INPUT_EVENTS_RECORD));
    // The subscriber only queues the event; on_input picks it up on the GUI thread. When no room
    // appears within 250 ms, the event is dropped and logged.
    gui->input_subscription = mivo_pubsub_subscribe(gui->input_events,
        [](const void* message, void* context) {
            auto* self = static_cast<Gui*>(context);
            if(mivo_message_queue_put(self->input_queue, message, GUI_INPUT_PUT_TIMEOUT_MS) != MivoStatusOk) {
                const auto* event = static_cast<const InputEvent*>(message);
                MIVO_LOG_E(GUI_TAG, "Input queue full: %s %s dropped", input_get_key_name(event->key),
                    input_get_type_name(event->type));
            }
        },
        gui);

    // Created last, so a thread that opens the record gets a GUI whose displays, layers and input
    // are in place.
    mivo_record_create(GUI_RECORD, gui);
    return gui;
}

int32_t gui_srv(void* context) {
    (void)context;
    Gui* gui = gui_alloc();
    mivo_event_loop_run(gui->event_loop);
    mivo_crash("Gui returned");
}
