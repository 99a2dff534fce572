/*
 * Keeps the newest console bytes in memory through a tap and serves them by absolute position.
 */
#include "panel/panel_log.h"

#include <deque>
#include <mutex>

#include "board/console.h"
#include "panel/panel_boot.h"

namespace panel {

namespace {

constexpr size_t kKept = 256 * 1024;

std::mutex g_lock;
std::deque<char> g_bytes;
uint64_t g_end = 0; /* position after the last byte */

void on_console(const uint8_t* data, size_t size, void*) {
    std::lock_guard guard(g_lock);
    g_bytes.insert(g_bytes.end(), data, data + size);
    g_end += size;
    while(g_bytes.size() > kKept) g_bytes.pop_front();
}

} // namespace

void log_attach(void) {
    sim_console_set_tap(on_console, nullptr);
}

void log_detach(void) {
    sim_console_set_tap(nullptr, nullptr);
}

LogChunk log_read(uint64_t from, uint32_t boot) {
    std::lock_guard guard(g_lock);
    LogChunk chunk{};
    chunk.reset = (boot != 0 && boot != boot_id()) || from > g_end;
    if(chunk.reset) from = 0;
    // `g_end` counts trimmed bytes too, so the difference is the oldest kept position: after
    // 300000 bytes, 262144 are kept and it is 37856. Asking from 1000 starts there; asking from
    // 300000 gives an empty text.
    uint64_t oldest = g_end - g_bytes.size();
    if(from < oldest) from = oldest;
    chunk.from = from;
    chunk.next = g_end;
    chunk.text.assign(g_bytes.begin() + long(from - oldest), g_bytes.end());
    return chunk;
}

} // namespace panel
