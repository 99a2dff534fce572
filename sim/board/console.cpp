/*
 * Passes console bytes to an optional tap and then, unless echo is off, to standard output.
 */
#include "board/console.h"

#include <atomic>
#include <cerrno>
#include <mutex>
#include <unistd.h>

namespace {
std::mutex tap_lock;
SimConsoleTap tap_function = nullptr;
void* tap_context = nullptr;
std::atomic<bool> echo{true};
} // namespace

void sim_console_write(const uint8_t* data, size_t size) {
    {
        // The tap runs under the lock, so it must not call sim_console_write or
        // sim_console_set_tap; once a tap is replaced, the old one is no longer running.
        std::lock_guard guard(tap_lock);
        if(tap_function) tap_function(data, size, tap_context);
    }
    if(!echo) return;
    while(size > 0) {
        ssize_t written = write(STDOUT_FILENO, data, size);
        if(written < 0) {
            if(errno == EINTR) continue;
            return; /* a closed terminal drops the output, as an unplugged cable would */
        }
        data += written;
        size -= size_t(written);
    }
}

void sim_console_set_tap(SimConsoleTap tap, void* context) {
    std::lock_guard guard(tap_lock);
    tap_function = tap;
    tap_context = context;
}

void sim_console_set_echo(bool enabled) {
    echo = enabled;
}
