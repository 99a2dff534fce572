/*
 * Puts the back display to sleep, plays one animation on the front display and then blocks until
 * Exit arrives. The signal callback does nothing but set a thread flag, and soft_off_app does the
 * set-up and the teardown around its wait for that flag. It wakes the back display again on the
 * way out.
 */
#include "soft_off_app.h"

#include "anim_player.h"
#include "back_display.h"
#include "gui.h"
#include "widget.h"
#include "loader.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"

namespace {

constexpr uint32_t kFlagExit = 1u << 0;
/* Off draws nothing worth guarding: any client may draw over it. */
constexpr size_t kDisplayPriority = 0;

/* Runs on the loader thread: only hands the signal over. */
bool on_signal(uint32_t signal, void* arg, void* context) {
    (void)arg;
    if(signal != MivoSignalExit) return false;
    mivo_thread_flags_set(static_cast<MivoThreadId>(context), kFlagExit);
    return true;
}

} // namespace

int32_t soft_off_app(void* args) {
    (void)args;
    auto* loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    loader_set_priority(loader, kDisplayPriority);
    mivo_record_close(LOADER_RECORD);

    auto* gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    auto* back_display = static_cast<BackDisplaySrv*>(mivo_record_open(BACK_DISPLAY_RECORD));
    back_display_sleep_mode(back_display, true);
    MivoThread* self = mivo_thread_get_current();
    // The context is the thread id itself, so the callback needs no state that could go away
    // before it.
    mivo_thread_set_signal_callback(self, on_signal, mivo_thread_get_current_id());

    gui_lock(gui);
    AnimPlayer* player =
        anim_player_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdMain), GuiDisplayIdFront));
    // A missing or unreadable animation leaves the player hidden; the app still runs and waits for
    // Exit.
    if(anim_player_set_source(player, SOFT_OFF_ANIMATION_PATH)) {
        anim_player_set_section(player, AnimFilePlayFlagNone, "default");
    } else {
        widget_set_visible(anim_player_get_base(player), false);
    }
    gui_unlock(gui);

    uint32_t flags = mivo_thread_flags_wait(kFlagExit, MivoFlagWaitAny, MivoWaitForever);
    mivo_check((flags & MivoFlagError) == 0);

    // Detached before the teardown, so that a later Exit sets no flag on a thread that no longer
    // waits.
    mivo_thread_set_signal_callback(self, nullptr, nullptr);
    gui_lock(gui);
    anim_player_free(player);
    gui_unlock(gui);
    back_display_sleep_mode(back_display, false);
    mivo_record_close(BACK_DISPLAY_RECORD);
    mivo_record_close(GUI_RECORD);
    return 0;
}
