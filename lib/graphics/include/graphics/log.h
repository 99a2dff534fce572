/*
 * Logging. Lines go to the print callback with their level; each text ends in one newline and
 * carries no level prefix (the receiver adds its own).
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_LOG_LEVEL_TRACE = 0,
    LV_LOG_LEVEL_INFO = 1,
    LV_LOG_LEVEL_WARN = 2,
    LV_LOG_LEVEL_ERROR = 3,
    LV_LOG_LEVEL_USER = 4,
    LV_LOG_LEVEL_NONE = 5,
} lv_log_level_t;

typedef void (*lv_log_print_g_cb_t)(lv_log_level_t level, const char* buf);

/* NULL silences the library. */
void lv_log_register_print_cb(lv_log_print_g_cb_t print_cb);
/* Lines below this level are dropped (default: LV_LOG_LEVEL_WARN). */
void lv_log_set_level(lv_log_level_t level);

void lv_log_add(lv_log_level_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define LV_LOG_TRACE(...) lv_log_add(LV_LOG_LEVEL_TRACE, __VA_ARGS__)
#define LV_LOG_INFO(...) lv_log_add(LV_LOG_LEVEL_INFO, __VA_ARGS__)
#define LV_LOG_WARN(...) lv_log_add(LV_LOG_LEVEL_WARN, __VA_ARGS__)
#define LV_LOG_ERROR(...) lv_log_add(LV_LOG_LEVEL_ERROR, __VA_ARGS__)
#define LV_LOG_USER(...) lv_log_add(LV_LOG_LEVEL_USER, __VA_ARGS__)

/* Programming errors: the message is logged at Error and the program stops (abort). */
void lv_assert_failed(const char* expression, const char* file, int line) __attribute__((noreturn));
#define LV_ASSERT(expr) ((expr) ? (void)0 : lv_assert_failed(#expr, __FILE__, __LINE__))
#define LV_ASSERT_NULL(p) LV_ASSERT((p) != NULL)
#define LV_ASSERT_MSG(expr, msg) ((expr) ? (void)0 : lv_assert_failed(msg, __FILE__, __LINE__))

#ifdef __cplusplus
}
#endif
