/* The runtime library's standard output and input, replaced at link time in firmware programs.
 *
 * Firmware callers (a task, an interrupt, or the start-up code before the scheduler) write to
 * the calling thread's line-buffered stdout and read from its stdin. Callers that are no
 * MivoThread (kernel tasks, interrupts, start-up code) write raw into the log handlers and read
 * nothing. Host threads outside the kernel (the simulation, the test framework) keep the C
 * library's own stdio. The formatted forms into buffers (sprintf and friends) are not wrapped.
 *
 * With optimisation the C library's headers inline vprintf as vfprintf(stdout, ...) and getchar
 * as getc(stdin), so those two are caught here as well (for the standard streams only). Their
 * real forms are weak: a program that does not wrap them never calls these replacements. */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"

extern "C" {
int __real_printf(const char* format, ...);
int __real_vprintf(const char* format, va_list args);
int __real_puts(const char* text);
int __real_putchar(int c);
int __real_putc(int c, FILE* stream);
int __real_fflush(FILE* stream);
int __real_fgetc(FILE* stream);
int __real_getchar(void);
int __real_vfprintf(FILE* stream, const char* format, va_list args) __attribute__((weak));
int __real_getc(FILE* stream) __attribute__((weak));

int __wrap_printf(const char* format, ...);
int __wrap_vprintf(const char* format, va_list args);
int __wrap_puts(const char* text);
int __wrap_putchar(int c);
int __wrap_putc(int c, FILE* stream);
int __wrap_fflush(FILE* stream);
int __wrap_fgetc(FILE* stream);
int __wrap_getchar(void);
int __wrap_vfprintf(FILE* stream, const char* format, va_list args);
int __wrap_getc(FILE* stream);
}

namespace {

/* Formatted output up to this size needs no heap (the only option in an interrupt). */
constexpr size_t kInlineOutputSize = 256;

bool from_firmware() {
    return kernel_in_task() || kernel_in_isr() || kernel_in_pre_scheduler();
}

void firmware_write(const char* data, size_t size) {
    if(size == 0) return;
    if(mivo_thread_get_current()) {
        mivo_thread_stdout_write(data, size);
    } else {
        mivo_log_tx(reinterpret_cast<const uint8_t*>(data), size);
    }
}

int firmware_vprintf(const char* format, va_list args) {
    char inline_text[kInlineOutputSize];
    va_list copy;
    va_copy(copy, args);
    int length = vsnprintf(inline_text, sizeof(inline_text), format, copy);
    va_end(copy);
    if(length < 0) return length;
    size_t size = static_cast<size_t>(length);
    if(size < sizeof(inline_text)) {
        firmware_write(inline_text, size);
    } else if(kernel_in_isr()) {
        /* Interrupt handlers must not allocate: what does not fit is cut. */
        firmware_write(inline_text, sizeof(inline_text) - 1);
    } else {
        char* text = static_cast<char*>(malloc(size + 1));
        vsnprintf(text, size + 1, format, args);
        firmware_write(text, size);
        free(text);
    }
    return length;
}

int firmware_getc() {
    if(!mivo_thread_get_current()) return EOF;
    char byte = 0;
    if(mivo_thread_stdin_read(&byte, 1, MivoWaitForever) != 1) return EOF;
    return static_cast<unsigned char>(byte);
}

int firmware_putc(int c) {
    char byte = static_cast<char>(c);
    firmware_write(&byte, 1);
    return static_cast<unsigned char>(byte);
}

} // namespace

int __wrap_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int result = from_firmware() ? firmware_vprintf(format, args) : __real_vprintf(format, args);
    va_end(args);
    return result;
}

int __wrap_vprintf(const char* format, va_list args) {
    return from_firmware() ? firmware_vprintf(format, args) : __real_vprintf(format, args);
}

int __wrap_puts(const char* text) {
    if(!from_firmware()) return __real_puts(text);
    size_t size = strlen(text);
    firmware_write(text, size);
    firmware_write("\n", 1);
    return static_cast<int>(size + 1);
}

int __wrap_putchar(int c) {
    if(!from_firmware()) return __real_putchar(c);
    return firmware_putc(c);
}

/* The stream is ignored: every character a firmware caller puts goes to its stdout. */
int __wrap_putc(int c, FILE* stream) {
    if(!from_firmware()) return __real_putc(c, stream);
    return firmware_putc(c);
}

int __wrap_fflush(FILE* stream) {
    if(!from_firmware()) return __real_fflush(stream);
    if(stream == stdout && mivo_thread_get_current()) mivo_thread_stdout_flush();
    return 0;
}

int __wrap_fgetc(FILE* stream) {
    if(!from_firmware()) return __real_fgetc(stream);
    return stream == stdin ? firmware_getc() : EOF;
}

int __wrap_getchar(void) {
    if(!from_firmware()) return __real_getchar();
    return firmware_getc();
}

int __wrap_vfprintf(FILE* stream, const char* format, va_list args) {
    if(!from_firmware() || stream != stdout) return __real_vfprintf(stream, format, args);
    return firmware_vprintf(format, args);
}

int __wrap_getc(FILE* stream) {
    if(!from_firmware()) return __real_getc(stream);
    return stream == stdin ? firmware_getc() : EOF;
}
