#include "mivo_hal_usb.h"

#include "usb_registers.h"
#include "mivo/core/log.h"
#include "mivo_hal_bus.h"
#include "mivo_hal_gpio.h"

namespace {
constexpr GpioAltFn kUsbAltFn = 10;
} // namespace

void mivo_hal_usb_init(void) {
    mivo_hal_bus_enable(MivoHalBusUSBPHY);
    mivo_hal_bus_enable(MivoHalBusOTG_HS);
    mivo_hal_gpio_init_ex(&gpio_usb_dm, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, kUsbAltFn);
    mivo_hal_gpio_init_ex(&gpio_usb_dp, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedHigh, kUsbAltFn);
    /* Supply, boosters and the core's soft reset have nothing to wait for here; the device stays
     * soft-disconnected until a USB stack connects it. */
    MIVO_LOG_I("MivoHalUsb", "Init OK");
}

void mivo_hal_usb_set_irq(MivoHalInterruptISR isr, void* context) {
    mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdUsbHs, MivoHalInterruptPriorityNormal, isr, context);
}

bool mivo_hal_usb_is_cable_connected(void) {
    return sim_usb_cable();
}
