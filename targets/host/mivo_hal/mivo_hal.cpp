#include "mivo_hal.h"

#include "hal_console_i.h"
#include "mivo/core/log.h"
#include "mivo_hal_bus.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_device_secret.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_flash.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_nvm.h"
#include "mivo_hal_random.h"
#include "mivo_hal_rtc.h"
#include "mivo_hal_sd.h"
#include "mivo_hal_sai.h"
#include "mivo_hal_serial_control.h"
#include "mivo_hal_spi.h"
#include "mivo_hal_usb.h"
#include "mivo_hal_version.h"

namespace {

void mpu_init_early() {
    /* Memory protection on the host is the host's own; there are no regions to program. */
    MIVO_LOG_I("MPU", "Initialization successful");
}

void clock_init() {
    /* The simulated core runs at 160 MHz from the start; the clock tree has nothing to settle. */
    MIVO_LOG_I("MivoHalClock", "Init OK");
}

} // namespace

void mivo_hal_init_early(void) {
    mivo_hal_cortex_init_early();
    mivo_hal_interrupt_init_early();
    hal_console_attach_early();
    mpu_init_early();
    mivo_hal_bus_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    MIVO_LOG_I("MivoHalOs", "Init OK");
    mivo_hal_spi_config_init_early();
    mivo_hal_i2c_init_early();
    mivo_hal_rtc_init_early();
    mivo_hal_nvm_init_early();
    mivo_hal_version_init();
}

void mivo_hal_deinit_early(void) {
    mivo_hal_rtc_deinit_early();
    mivo_hal_i2c_deinit_early();
    mivo_hal_resources_deinit_early();
    mivo_hal_dma_deinit_early();
    mivo_hal_bus_deinit_early();
}

void mivo_hal_init(void) {
    clock_init();
    mivo_hal_serial_control_init();
    mivo_hal_nvm_init();
    /* Transfers poll for their end: the card is started long before threads wait on it. */
    mivo_hal_sdmmc_init(false);
    mivo_hal_random_init();
    mivo_hal_device_secret_init();
    mivo_hal_rtc_init();
    mivo_hal_interrupt_init();
    mivo_hal_flash_init();
    mivo_hal_spi_config_init();
    mivo_hal_i2c_init();
    mivo_hal_usb_init();
    mivo_hal_sai_init();
}
