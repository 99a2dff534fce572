/* The GUI lock, and who holds it. */
#include <atomic>

#include "graphics/os.h"
#include "gui_i.h"
#include "mivo/core/check.h"
#include "mivo/core/thread.h"

namespace {

/* Who holds the lock through gui_lock, and the GUI thread, whose every callback runs under it:
 * what gui_lock_is_held_by_caller answers from. */
std::atomic<MivoThreadId> lock_holder{nullptr};
std::atomic<MivoThreadId> gui_thread{nullptr};

} // namespace

void gui_lock_note_gui_thread(void) {
    gui_thread = mivo_thread_get_current_id();
}

void gui_lock(Gui* gui) {
    mivo_check(gui != nullptr);
    lv_lock();
    lock_holder = mivo_thread_get_current_id();
}

bool gui_lock_timed(Gui* gui, uint32_t timeout) {
    mivo_check(gui != nullptr);
    if(lv_lock_timed(timeout) != LV_RESULT_OK) return false;
    lock_holder = mivo_thread_get_current_id();
    return true;
}

void gui_unlock(Gui* gui) {
    mivo_check(gui != nullptr);
    if(lock_holder == mivo_thread_get_current_id()) lock_holder = nullptr;
    lv_unlock();
}

bool gui_lock_is_held_by_caller(void) {
    MivoThreadId caller = mivo_thread_get_current_id();
    return caller != nullptr && (caller == lock_holder || caller == gui_thread);
}
