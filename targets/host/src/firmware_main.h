/* The program entry after the reset handler. */
#pragma once

#include <cstdint>

/* Initialises the core runtime and the early hardware, then boots normally (the scheduler and the
 * Init thread) or, in boot mode Update, hands over to the boot-time update launcher and resets.
 * Never returns. The kernel layer must be initialised before. */
[[noreturn]] void firmware_main(void);

/* Body of the thread "Init". */
int32_t init_task(void* context);
