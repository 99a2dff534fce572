#include "panel/panel_log.h"

#include <deque>
#include <mutex>

#include "board/console.h"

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

std::string log_read(uint64_t from, uint64_t* first, uint64_t* next) {
    std::lock_guard guard(g_lock);
    uint64_t oldest = g_end - g_bytes.size();
    if(from < oldest) from = oldest;
    if(from > g_end) from = g_end;
    *first = from;
    *next = g_end;
    return std::string(g_bytes.begin() + long(from - oldest), g_bytes.end());
}

} // namespace panel
