/*
 * The hardware layer starts in two stages: mivo_hal_init_early before the kernel runs (no threads,
 * interrupts installed at the highest level), mivo_hal_init on the Init thread.
 */
#pragma once

void mivo_hal_init_early(void);
/* Undoes the early stage before another image starts. */
void mivo_hal_deinit_early(void);
void mivo_hal_init(void);
