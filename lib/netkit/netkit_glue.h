/* The networking library's platform hooks on this device: its clock, random source and log. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Log levels of the networking library: 0 none, 1 error, 2 info, 3 debug, 4 verbose. */
enum {
    NetkitLogNone = 0,
    NetkitLogError = 1,
    NetkitLogInfo = 2,
    NetkitLogDebug = 3,
    NetkitLogVerbose = 4,
};

/* The library's log level; lines above it are not written. */
extern int netkit_log_level;

/* Sets the log level to Info; called when the IP stack starts. */
void netkit_init_early(void);

/* The kernel tick count (milliseconds). */
uint64_t netkit_millis(void);
/* The device's calendar clock (its RTC), seconds since 1970 UTC: what certificate validity is
 * judged by. Not from interrupts. */
uint64_t netkit_wall_time(void);
/* Milliseconds from `since` to `now`, 0 when `since` is the later one: a handler that waited on
 * another task stamps its connection with a clock that moved on after its caller read it. */
inline uint64_t netkit_elapsed(uint64_t since, uint64_t now) {
    return now > since ? now - since : 0;
}
/* Hardware random bytes; always true. */
bool netkit_random(void* buffer, size_t length);

/* The head of a library log line through the log's raw output: tick, level colour and letter,
 * tag "Netkit", then the function and line. */
void netkit_log_prefix(int level, const char* file, int line, const char* function);
/* The line's text followed by CR LF through the raw output. */
void netkit_log(const char* format, ...) __attribute__((format(printf, 1, 2)));

#define NETKIT_LOG(level, ...)                                               \
    do {                                                                     \
        if((level) <= netkit_log_level) {                                    \
            netkit_log_prefix((level), __FILE__, __LINE__, __func__);        \
            netkit_log(__VA_ARGS__);                                         \
        }                                                                    \
    } while(0)
#define NETKIT_ERROR(...) NETKIT_LOG(NetkitLogError, __VA_ARGS__)
#define NETKIT_INFO(...) NETKIT_LOG(NetkitLogInfo, __VA_ARGS__)
#define NETKIT_DEBUG(...) NETKIT_LOG(NetkitLogDebug, __VA_ARGS__)
#define NETKIT_VERBOSE(...) NETKIT_LOG(NetkitLogVerbose, __VA_ARGS__)
