/* The IP stack's diagnostics, assertions and random numbers on this device. */
#include "arch/cc.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_random.h"

namespace {
constexpr const char* TAG = "LwipGlue";

bool is_line_end(char c) {
    return c == '\r' || c == '\n';
}
} // namespace

extern "C" void lwip_glue_log(const char* format, ...) {
    // Longer text is cut to 255 characters plus the terminator.
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    // Strips line ends from both sides: "\r\nup\n" becomes "up", length 2. A text of line ends
    // only stops at the terminator and logs nothing.
    const char* start = text;
    while(is_line_end(*start)) ++start;
    size_t length = std::strlen(start);
    while(length > 0 && is_line_end(start[length - 1])) --length;
    if(length == 0) return;
    // The precision leaves out the trailing line ends, which are still in the buffer.
    MIVO_LOG_D(TAG, "%.*s", static_cast<int>(length), start);
}

extern "C" void lwip_glue_assert(const char* message, const char* file, int line) {
    // Logged first because the crash call gets only the message, not the file and line.
    MIVO_LOG_E(TAG, "assertion \"%s\" failed at %s:%d", message, file, line);
    mivo_crash(message);
}

extern "C" uint32_t lwip_glue_random(void) {
    return mivo_hal_random_get();
}
