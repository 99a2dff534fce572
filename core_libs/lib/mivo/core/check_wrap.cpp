/* The runtime library's abort and assertion, routed to the crash routine at link time. */
#include "mivo/core/check.h"

namespace {
constexpr const char* kMessageAbort = "AbortHandler";
} // namespace

extern "C" {

[[noreturn]] void __wrap_abort(void) {
    mivo_crash(kMessageAbort);
}

/* The expression text is a constant of the image, so it survives as the reset's fault data. */
[[noreturn]] void __wrap___assert_fail(const char* expression, const char* file, unsigned int line,
    const char* function) {
    (void)file;
    (void)line;
    (void)function;
    mivo_crash(expression);
}

} // extern "C"
