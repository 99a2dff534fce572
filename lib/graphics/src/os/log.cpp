/*
 * Log lines and the assertion handler.
 */
#include "graphics/log.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// While this is null, log lines are dropped, but a failed assertion still reaches stderr.
lv_log_print_g_cb_t print_cb = nullptr;
lv_log_level_t min_level = LV_LOG_LEVEL_WARN;

/* Long enough for every message of the library; longer ones are cut, keeping the newline. */
constexpr size_t kLineSize = 256;

} // namespace

extern "C" {

void lv_log_register_print_cb(lv_log_print_g_cb_t cb) { print_cb = cb; }

void lv_log_set_level(lv_log_level_t level) { min_level = level; }

void lv_log_add(lv_log_level_t level, const char* format, ...) {
    // Checked before formatting, so a filtered message costs almost nothing.
    if(print_cb == nullptr || level < min_level || level >= LV_LOG_LEVEL_NONE) return;
    char line[kLineSize];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof(line) - 1, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would need, so it is capped at 254, which leaves
    // room for the newline and the terminator. A formatting error gives an empty line.
    size_t len = n < 0 ? 0 : LV_MIN(static_cast<size_t>(n), sizeof(line) - 2);
    line[len] = '\n';
    line[len + 1] = '\0';
    print_cb(level, line);
}

void lv_assert_failed(const char* expression, const char* file, int line) {
    // Only the file name after the last slash is printed.
    const char* base = std::strrchr(file, '/');
    if(print_cb != nullptr) {
        char text[kLineSize];
        std::snprintf(text, sizeof(text), "Assertion failed: %s (%s:%d)\n", expression, base ? base + 1 : file, line);
        // Sent whatever the minimum level is.
        print_cb(LV_LOG_LEVEL_ERROR, text);
    }
    std::fprintf(stderr, "graphics: assertion failed: %s (%s:%d)\n", expression, base ? base + 1 : file, line);
    // Doesn't return, so code after a failed assertion isn't reached.
    std::abort();
}

} // extern "C"
