/* "storage mkfs" restarts the device through the power service: its normal reboot announces
 * the shutdown first, so the storage service syncs and stops before the reset. */
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "power.h"
#include "storage_cli.h"

void storage_cli_reboot(void) {
    auto* power = static_cast<Power*>(mivo_record_open("power"));
    power_reboot(power, PowerRebootNormal);
    /* The normal reboot resets this processor and does not come back. */
    for(;;) mivo_delay_ms(1000);
}
