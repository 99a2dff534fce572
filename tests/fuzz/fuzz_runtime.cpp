/* The runtime beneath the code under fuzzing, reduced to what a fuzzer needs: a failed check
 * aborts (so libFuzzer reports it with its input) and log lines are dropped. The kernel is not
 * part of these programs. */
#include <cstdarg>
#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/log.h"

const char* volatile __mivo_check_message = nullptr;
volatile uintptr_t __mivo_check_registers[MIVO_CHECK_REGISTER_COUNT] = {};

void __mivo_crash_implementation(const char* message) {
    __mivo_check_message = message;
    abort();
}

void __mivo_crash_at(const char* message, const char*, uint32_t) {
    __mivo_crash_implementation(message);
}

void mivo_log_print_format(MivoLogLevel, const char*, const char*, ...) {}
