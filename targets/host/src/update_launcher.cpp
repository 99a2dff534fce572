#include "update_launcher.h"

/* This build has no updater stage to load yet: there is nothing to start, so the device resets
 * into a normal boot. */
void platform_boot_to_update(void) {
}
