/* While the firmware has no power service, "storage mkfs" resets the processor itself. The power
 * service's normal reboot (which also announces the shutdown) takes this place once it exists. */
#include "mivo_hal_cortex.h"
#include "storage_cli.h"

void storage_cli_reboot(void) {
    mivo_hal_cortex_system_reset();
}
