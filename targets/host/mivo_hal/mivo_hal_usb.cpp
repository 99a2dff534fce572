/*
 * Gives a USB stack thin access to the device port: init brings up clocks and pins, connect makes
 * the device visible to the host, and the stack then collects events, setup packets and frames.
 * Apart from event masking and setup decoding, calls are passed straight on, and no state is kept
 * here.
 */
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

void mivo_hal_usb_connect(bool connected) {
    sim_usb_set_soft_connect(connected);
}

// Keeps the low six bits only: 0x41 would come back as 0x01. The assertion ties the first and last
// event values to the register header, since bits are passed on untranslated.
uint32_t mivo_hal_usb_take_events(void) {
    static_assert(uint32_t(MivoHalUsbEventBusReset) == SimUsbEventBusReset && uint32_t(MivoHalUsbEventRx) == SimUsbEventRx);
    return sim_usb_take_events() & 0x3Fu;
}

// Setup fields arrive low byte first: bytes 0x00, 0x01 at offset 2 give a value of 0x0100. With no
// packet waiting, the result is false and the caller's structure stays unchanged.
bool mivo_hal_usb_take_setup(MivoHalUsbSetup* setup) {
    uint8_t packet[8];
    if(!sim_usb_take_setup(packet)) return false;
    setup->request_type = packet[0];
    setup->request = packet[1];
    setup->value = uint16_t(packet[2] | packet[3] << 8);
    setup->index = uint16_t(packet[4] | packet[5] << 8);
    setup->length = uint16_t(packet[6] | packet[7] << 8);
    return true;
}

void mivo_hal_usb_control_reply(const uint8_t* data, size_t length) {
    sim_usb_control_reply(data, length);
}

void mivo_hal_usb_control_stall(void) {
    sim_usb_control_stall();
}

size_t mivo_hal_usb_receive(uint8_t* frame, size_t capacity) {
    return sim_usb_receive(frame, capacity);
}

bool mivo_hal_usb_can_transmit(size_t length) {
    return sim_usb_can_transmit(length);
}

bool mivo_hal_usb_transmit(const uint8_t* frame, size_t length) {
    return sim_usb_transmit(frame, length);
}
