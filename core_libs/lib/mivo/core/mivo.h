/* Life of the core runtime: initialisation before the scheduler, and starting the scheduler. */
#pragma once

/* Before the scheduler, from the start-up context: the thread layer (scrubber queue), the log
 * (level Info, no handlers) and the record registry. Crashes from an interrupt, with interrupts
 * masked, or once the scheduler runs. */
void mivo_init(void);

/* Starts the scheduler; crashes under the same conditions as mivo_init. Never returns: a
 * scheduler that comes back is the crash "Kernel is Dead". */
[[noreturn]] void mivo_run(void);
