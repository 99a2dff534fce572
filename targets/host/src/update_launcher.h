/* The boot-time update launcher: runs the updater stage of a pending update before the scheduler. */
#pragma once

/* Returns only when no updater stage could be started; the caller resets the device. */
void platform_boot_to_update(void);
