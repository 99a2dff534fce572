/* A counting (or, with a maximum of 1, binary) semaphore that an event loop can watch. */
#pragma once

#include <cstdint>

#include "mivo/core/base.h"

typedef struct MivoSemaphore MivoSemaphore;

/* Crash in an interrupt, for max_count 0 or initial_count above max_count. */
MivoSemaphore* mivo_semaphore_alloc(uint32_t max_count, uint32_t initial_count);

/* Crash in an interrupt or while an event loop watches the semaphore. */
void mivo_semaphore_free(MivoSemaphore* semaphore);

/* From an interrupt the timeout must be 0 (else Parameter). Ok, or Resource / Timeout. */
MivoStatus mivo_semaphore_acquire(MivoSemaphore* semaphore, MivoWait timeout);

/* Thread or interrupt. Resource when already at the maximum. */
MivoStatus mivo_semaphore_release(MivoSemaphore* semaphore);

uint32_t mivo_semaphore_get_count(MivoSemaphore* semaphore);
/* Maximum minus count. */
uint32_t mivo_semaphore_get_space(MivoSemaphore* semaphore);
