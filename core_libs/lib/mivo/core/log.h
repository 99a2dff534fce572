/* The system log: formatted lines with a millisecond time stamp, a coloured level letter and a
 * tag, delivered to every registered log handler in registration order.
 *
 * A line reaches each handler as one raw write of head, text and "\r\n" (a line above 320 bytes
 * as three: head, text, line end), under the recursive log lock, so lines of different threads
 * never interleave. Handlers run on the logging thread under the lock and must be quick; a
 * handler may log. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    MivoLogLevelDefault = 0,
    MivoLogLevelNone = 1,
    MivoLogLevelError = 2,
    MivoLogLevelWarn = 3,
    MivoLogLevelInfo = 4,
    MivoLogLevelDebug = 5,
    MivoLogLevelTrace = 6,
} MivoLogLevel;

typedef void (*MivoLogHandlerCallback)(const uint8_t* data, size_t size, void* context);

typedef struct {
    MivoLogHandlerCallback callback;
    void* context;
} MivoLogHandler;

/* Level Info, the log lock, no handlers. Called once before the scheduler starts. */
void mivo_log_init(void);

/* One log line, written when `level` is not above the current level (Default and None lines are
 * always written). Before the scheduler runs a line that cannot get the lock at once is dropped. */
void mivo_log_print_format(MivoLogLevel level, const char* tag, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

#define MIVO_LOG_E(tag, format, ...) mivo_log_print_format(MivoLogLevelError, tag, format __VA_OPT__(,) __VA_ARGS__)
#define MIVO_LOG_W(tag, format, ...) mivo_log_print_format(MivoLogLevelWarn, tag, format __VA_OPT__(,) __VA_ARGS__)
#define MIVO_LOG_I(tag, format, ...) mivo_log_print_format(MivoLogLevelInfo, tag, format __VA_OPT__(,) __VA_ARGS__)
#define MIVO_LOG_D(tag, format, ...) mivo_log_print_format(MivoLogLevelDebug, tag, format __VA_OPT__(,) __VA_ARGS__)
#define MIVO_LOG_T(tag, format, ...) mivo_log_print_format(MivoLogLevelTrace, tag, format __VA_OPT__(,) __VA_ARGS__)

/* pre: level <= Trace. Default is stored as Info. */
void mivo_log_set_level(MivoLogLevel level);
MivoLogLevel mivo_log_get_level(void);

/* Through the name table ("default", "none", "error", "warn", "info", "debug", "trace"); the text
 * must match exactly. False when not found. */
bool mivo_log_level_to_string(MivoLogLevel level, const char** text);
bool mivo_log_level_from_string(const char* text, MivoLogLevel* level);

/* pre: callback not NULL. False when the same callback and context are already registered. */
bool mivo_log_add_handler(MivoLogHandler handler);
/* False when no entry has this callback and context. */
bool mivo_log_remove_handler(MivoLogHandler handler);

/* Raw write to every handler. From a thread: under the log lock. From an interrupt or with
 * interrupts masked: dropped while a thread holds the lock, else written without it. */
void mivo_log_tx(const uint8_t* data, size_t size);

/* Raw output for the crash report: never blocks for long and never drops. With interrupts
 * masked or in an interrupt (the crash routine masks them first) the handlers are called
 * without the lock, even when a thread holds it: that thread never runs again. From a thread
 * they are called under the lock when it can be taken within a short bound, else without it. */
void mivo_log_puts(const char* text);               /* NULL ignored */
void mivo_log_putu32(uint32_t value);               /* decimal */
void mivo_log_puthex32(uint32_t value);             /* lowercase hex, no prefix, no leading zeros */
