/*
 * Forwards the library's clock, calendar time and random bytes to the kernel and hardware layers,
 * and writes its log lines. A line is written in two calls, netkit_log_prefix and then netkit_log,
 * which ends it; the level is tested by the NETKIT_LOG macro, not here. Until netkit_init_early
 * runs, only errors pass that test.
 */
#include "netkit_glue.h"

#include <cstdarg>
#include <cstdio>

#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_random.h"
#include "mivo_hal_rtc.h"

int netkit_log_level = NetkitLogError;

void netkit_init_early(void) {
    netkit_log_level = NetkitLogInfo;
}

uint64_t netkit_millis(void) {
    return mivo_get_tick();
}

uint64_t netkit_wall_time(void) {
    return mivo_hal_rtc_get_timestamp();
}

bool netkit_random(void* buffer, size_t length) {
    mivo_hal_random_fill_buf(static_cast<uint8_t*>(buffer), static_cast<uint32_t>(length));
    return true;
}

namespace {
struct LevelLook {
    const char* colour;
    const char* letter;
};

LevelLook level_look(int level) {
    switch(level) {
    case NetkitLogError: return {"\033[0;31m", "E"};
    case NetkitLogInfo: return {"\033[0;32m", "I"};
    case NetkitLogDebug: return {"\033[0;34m", "D"};
    case NetkitLogVerbose: return {"\033[0;35m", "T"};
    default: return {"\033[0m", " "};
    }
}
} // namespace

void netkit_log_prefix(int level, const char* file, int line, const char* function) {
    const LevelLook look = level_look(level);
    char head[160];
    // A long function name is cut at 159 characters rather than overrunning the buffer.
    std::snprintf(head, sizeof(head), "%lu %s[%s][%s] \033[0m%s:%u ", static_cast<unsigned long>(mivo_get_tick()),
        look.colour, look.letter, "Netkit", function, static_cast<unsigned>(line));
    mivo_log_puts(head);
}

void netkit_log(const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    // Text beyond 511 characters is dropped; the line ending is written separately, so it survives
    // the cut.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    mivo_log_puts(text);
    mivo_log_puts("\r\n");
}
