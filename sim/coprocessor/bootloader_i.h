/* The bootloader's hooks into the co-processor's life (coprocessor.cpp). They take only the
 * bootloader's own lock, so they may be called with the core's lock held. */
#pragma once

namespace coprocessor {

/* Its port thread, with the co-processor; stopped with it. */
void bootloader_start();
void bootloader_stop();
/* A boot with the strap low; a reset. */
void bootloader_enter();
void bootloader_leave();

} // namespace coprocessor
