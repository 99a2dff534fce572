/* Types every module of the core runtime shares: results, timeouts and wait options. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    MivoStatusOk = 0,
    MivoStatusError = -1,
    MivoStatusErrorTimeout = -2,
    MivoStatusErrorResource = -3,
    MivoStatusErrorParameter = -4,
    MivoStatusErrorNoMemory = -5,
    MivoStatusErrorISR = -6,
} MivoStatus;

/* Timeouts are kernel ticks; one tick is one millisecond. */
typedef uint32_t MivoWait;
#define MivoWaitForever 0xFFFFFFFFu

/* Options and error results of flag waits (thread flags and event flags). */
enum {
    MivoFlagWaitAny = 0u,
    MivoFlagWaitAll = 1u,
    MivoFlagNoClear = 2u,

    MivoFlagError = 0x80000000u,
    MivoFlagErrorUnknown = 0xFFFFFFFFu,
    MivoFlagErrorTimeout = 0xFFFFFFFEu,
    MivoFlagErrorResource = 0xFFFFFFFDu,
    MivoFlagErrorParameter = 0xFFFFFFFCu,
    MivoFlagErrorISR = 0xFFFFFFFAu,
};

/* A kernel task handle; for a MivoThread it equals the thread pointer. */
typedef void* MivoThreadId;
