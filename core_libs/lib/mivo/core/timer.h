/* Software timers whose callbacks run on the kernel's timer task "TimersSrv".
 * Callbacks share that task: keep them short and never block in them. */
#pragma once

#include <cstdint>

#include "mivo/core/base.h"

typedef struct MivoTimer MivoTimer;

typedef void (*MivoTimerCallback)(void* context);

typedef enum {
    MivoTimerTypeOnce = 0,
    MivoTimerTypePeriodic = 1,
} MivoTimerType;

/* Every call below crashes in an interrupt, with masked interrupts and on NULL. */

/* A stopped timer; `callback` is required. */
MivoTimer* mivo_timer_alloc(MivoTimerCallback callback, MivoTimerType type, void* context);

/* Deletes the timer and waits until the timer task has let go of it: no callback of it runs
 * after the return. Crash when called from the timer task itself (it would wait for itself). */
void mivo_timer_free(MivoTimer* timer);

/* Sets the period (crash for MivoWaitForever and 0) and starts or restarts the timer.
 * Ok, or Resource when the timer task's command queue refuses. */
MivoStatus mivo_timer_start(MivoTimer* timer, uint32_t ticks);

/* Ok, or Resource when the timer task's command queue refuses. */
MivoStatus mivo_timer_stop(MivoTimer* timer);

/* Returns once the timer task has processed every command queued before the call.
 * Crash when called from the timer task itself. */
void mivo_timer_flush(void);
