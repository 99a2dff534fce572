/* A group of 24 event bits that threads wait on and an event loop can watch. */
#pragma once

#include <cstdint>

#include "mivo/core/base.h"

typedef struct MivoEventFlag MivoEventFlag;

/* Crash in an interrupt. */
MivoEventFlag* mivo_event_flag_alloc(void);

/* Crash in an interrupt or while an event loop watches the flag. */
void mivo_event_flag_free(MivoEventFlag* flag);

/* Sets `flags` (bits 0..23; a higher bit is a crash). Returns the word after setting, or from an
 * interrupt the given flags (the set is deferred to the timer task; MivoFlagErrorResource when it
 * cannot be queued). */
uint32_t mivo_event_flag_set(MivoEventFlag* flag, uint32_t flags);

/* Clears `flags`. Returns the word before clearing, or from an interrupt the word now (the clear
 * is deferred; MivoFlagErrorResource when it cannot be queued). */
uint32_t mivo_event_flag_clear(MivoEventFlag* flag, uint32_t flags);

/* The current word; safe from interrupts. */
uint32_t mivo_event_flag_get(MivoEventFlag* flag);

/* Waits up to `timeout` ticks for any (or with MivoFlagWaitAll all) of `flags`, clearing them
 * unless MivoFlagNoClear. Returns the word seen at wake-up, or MivoFlagErrorResource (timeout 0)
 * / MivoFlagErrorTimeout when the condition was not met. Crash in an interrupt. */
uint32_t mivo_event_flag_wait(MivoEventFlag* flag, uint32_t flags, uint32_t options, MivoWait timeout);
