/*
 * Holds the screen during start-up and, while the done file is absent, plays a welcome that the
 * user has to acknowledge. The timer, signal and input callbacks only set flags on the app's
 * thread; that thread does the real work, waking in wait() and then choosing the next step.
 * power_on_app first waits for Exit, showing the starting text if it is slow, and then runs
 * welcome() if needed. The callbacks point at a PowerOnApp on the thread's stack, so they are
 * detached before the function returns.
 */
#include "power_on_app.h"

#include "anim_player.h"
#include "graphics/obj.h"
#include "gui.h"
#include "label.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo/core/timer.h"
#include "power.h"
#include "storage.h"
#include "widget.h"

namespace {

constexpr const char* kTag = "PowerOn";

typedef enum : uint32_t {
    PowerOnAppFlagStartupComplete = 1,
    PowerOnAppFlagUserInteracted = 2,
    PowerOnAppFlagShutdownRequired = 4,
} PowerOnAppFlag;

typedef struct {
    Gui* gui;
    Power* power;
    Storage* storage;
    MivoThreadId thread_id;
    MivoTimer* shutdown_timer;
    Label* labels[GuiDisplayIdMax]; /* or none */
    AnimPlayer* anims[GuiDisplayIdMax]; /* or none */
    bool input_callback_added;
} PowerOnApp;

void on_shutdown_timer(void* context) {
    auto* app = static_cast<PowerOnApp*>(context);
    mivo_thread_flags_set(app->thread_id, PowerOnAppFlagShutdownRequired);
}

/* On the loader thread: Exit is only handed over. */
bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != MivoSignalExit) return false;
    // Exit means that start-up is over. welcome() does not wait for this flag, so an Exit that
    // arrives during the welcome does not end it.
    mivo_thread_flags_set(static_cast<PowerOnApp*>(context)->thread_id, PowerOnAppFlagStartupComplete);
    return true;
}

// The range test covers each key numbered from InputKeyZolt to InputKeySettings, so it depends on
// the order of the InputKey values.
bool is_interaction(InputKey key) {
    return key == InputKeyOk || key == InputKeyBack || key == InputKeyStart ||
           (key >= InputKeyZolt && key <= InputKeySettings);
}

/* On the GUI thread: a welcome the user has seen. */
bool on_input(const InputEvent* event, void* context) {
    if(event->type != InputTypeShort || !is_interaction(event->key)) return false;
    mivo_thread_flags_set(static_cast<PowerOnApp*>(context)->thread_id, PowerOnAppFlagUserInteracted);
    return true;
}

// Returns the flags that woke the thread, or 0 on a timeout; as each flag is a non-zero bit, 0
// cannot be mistaken for one. Any other error stops at the check.
uint32_t wait(uint32_t flags, uint32_t timeout) {
    uint32_t result = mivo_thread_flags_wait(flags, MivoFlagWaitAny, timeout);
    if(result == MivoFlagErrorTimeout) return 0;
    mivo_check((result & MivoFlagError) == 0);
    return result;
}

void show_starting(PowerOnApp* app) {
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        /* The module's label: the display's theme colours its text. */
        Label* label = label_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        label_set_text(label, POWER_ON_STARTING_TEXT);
        lv_obj_center(label_get_base(label));
        app->labels[display] = label;
    }
    gui_unlock(app->gui);
}

// The file's existence is the whole mark, so nothing is written into it. A failure is only logged:
// the welcome then shows again at the next start.
void write_done_file(PowerOnApp* app) {
    File* file = storage_file_alloc(app->storage);
    if(!storage_file_open(file, POWER_ON_DONE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        MIVO_LOG_W(kTag, "Failed to create file");
    }
    storage_file_free(file);
}

void welcome(PowerOnApp* app) {
    constexpr const char* kPaths[GuiDisplayIdMax] = {POWER_ON_FRONT_ANIMATION_PATH, POWER_ON_BACK_ANIMATION_PATH};
    GuiLayer* layer = gui_get_layer(app->gui, GuiLayerIdMain);
    gui_lock(app->gui);
    // Registered before the animations load, so a key pressed meanwhile already counts. The flag
    // below tells the teardown that there is a callback to remove.
    gui_layer_add_input_callback(layer, on_input, app);
    app->input_callback_added = true;
    gui_unlock(app->gui);
    /* A card without the welcome's files shows nothing in its place (no load-error picture, no
     * error logged for a file that was never there). */
    bool present[GuiDisplayIdMax];
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        // The card is asked before the GUI lock is taken, so that slow storage does not hold up
        // drawing.
        present[display] = storage_file_exists(app->storage, kPaths[display]);
    }
    gui_lock(app->gui);
    for(uint8_t display = 0; display < GuiDisplayIdMax; display++) {
        if(!present[display]) continue;
        AnimPlayer* player = anim_player_alloc(gui_layer_get_root_widget(layer, GuiDisplayId(display)));
        app->anims[display] = player;
        if(anim_player_set_source(player, kPaths[display])) {
            anim_player_set_section(player, AnimFilePlayFlag(AnimFilePlayFlagFinishCurrent | AnimFilePlayFlagLoop), "loop");
        } else {
            // The player stays allocated and is freed at teardown with the others; it is only
            // hidden, so no failed picture shows.
            widget_set_visible(anim_player_get_base(player), false);
        }
    }
    gui_unlock(app->gui);

    /* Not ended by Exit: a request to run another app (a remote start, a draw request) waits
     * until the user has seen the welcome. */
    uint32_t flags = wait(PowerOnAppFlagUserInteracted | PowerOnAppFlagShutdownRequired, MivoWaitForever);
    // Shutdown is tested first: if both flags arrive together the device powers off and no done
    // file is written.
    if(flags & PowerOnAppFlagShutdownRequired) {
        power_off(app->power);
    } else if(flags & PowerOnAppFlagUserInteracted) {
        mivo_timer_stop(app->shutdown_timer);
        write_done_file(app);
    }
}

} // namespace

int32_t power_on_app(void* args) {
    (void)args;
    // Zeroed, so that the teardown can tell by null which labels and players were ever made.
    PowerOnApp app = {};
    app.gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    app.power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    app.storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    app.thread_id = mivo_thread_get_current_id();
    app.shutdown_timer = mivo_timer_alloc(on_shutdown_timer, MivoTimerTypeOnce, &app);
    // The idle time runs from here and not from the start of the welcome: after 60 s of start-up,
    // 840 s of the 900 s are left.
    mivo_check(mivo_timer_start(app.shutdown_timer, POWER_ON_IDLE_SHUTDOWN_MS) == MivoStatusOk);
    MivoThread* self = mivo_thread_get_current();
    mivo_thread_set_signal_callback(self, on_signal, &app);

    // With Exit after 300 ms no text is shown; with Exit after 800 ms the text appears at 500 ms
    // and stays until the teardown.
    if(!wait(PowerOnAppFlagStartupComplete, POWER_ON_STARTING_DELAY_MS)) {
        show_starting(&app);
        wait(PowerOnAppFlagStartupComplete, MivoWaitForever);
    }
    if(!storage_file_exists(app.storage, POWER_ON_DONE_PATH)) welcome(&app);

    // Signal and timer go first, as both callbacks use `app`; the records close last, because the
    // steps between still need the GUI.
    mivo_thread_set_signal_callback(self, nullptr, nullptr);
    mivo_timer_stop(app.shutdown_timer);
    mivo_timer_free(app.shutdown_timer);
    gui_lock(app.gui);
    for(Label* label : app.labels) {
        if(label) label_free(label);
    }
    for(AnimPlayer* player : app.anims) {
        if(player) anim_player_free(player);
    }
    if(app.input_callback_added) gui_layer_remove_input_callback(gui_get_layer(app.gui, GuiLayerIdMain), on_input);
    gui_unlock(app.gui);
    mivo_record_close(RECORD_STORAGE);
    mivo_record_close(RECORD_POWER);
    mivo_record_close(GUI_RECORD);
    return 0;
}
