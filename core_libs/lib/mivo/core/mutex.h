/* Mutual exclusion between threads. */
#pragma once

#include "mivo/core/base.h"

typedef struct MivoMutex MivoMutex;

typedef enum {
    MivoMutexTypeNormal = 0,    /* inherits priority */
    MivoMutexTypeRecursive = 1, /* counts the holder's takes */
} MivoMutexType;

/* Crash in an interrupt or for an unknown type. */
MivoMutex* mivo_mutex_alloc(MivoMutexType type);

/* Crash in an interrupt. */
void mivo_mutex_free(MivoMutex* mutex);

/* MivoStatusErrorISR in an interrupt; Ok, or Resource (timeout 0) / Timeout. */
MivoStatus mivo_mutex_acquire(MivoMutex* mutex, MivoWait timeout);

/* MivoStatusErrorISR in an interrupt; Resource when nobody holds it. Releasing a mutex that
 * another thread holds is a kernel assertion (a crash). */
MivoStatus mivo_mutex_release(MivoMutex* mutex);

/* The holder, or NULL; safe from interrupts. */
MivoThreadId mivo_mutex_get_owner(MivoMutex* mutex);
