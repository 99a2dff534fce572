/* The IP stack's compiler and platform definitions for this device. */
#pragma once

#include <stdint.h>
#include <stdlib.h>

#ifdef __cplusplus
extern "C" {
#endif
/* The stack's diagnostic text, to the log at Debug with tag "LwipGlue". */
void lwip_glue_log(const char* format, ...) __attribute__((format(printf, 1, 2)));
/* A failed assertion of the stack is a crash of the device. */
__attribute__((noreturn)) void lwip_glue_assert(const char* message, const char* file, int line);
/* Random numbers from the hardware random source. */
uint32_t lwip_glue_random(void);
#ifdef __cplusplus
}
#endif

#define LWIP_PLATFORM_DIAG(x) \
    do {                      \
        lwip_glue_log x;      \
    } while(0)
#define LWIP_PLATFORM_ASSERT(x) lwip_glue_assert((x), __FILE__, __LINE__)
#define LWIP_RAND() lwip_glue_random()

#define LWIP_ERRNO_STDINCLUDE 1
#define LWIP_TIMEVAL_PRIVATE 0
#include <sys/time.h>
