/*
 * Sets up OCTOSPI1 as a two-line output and hands its three pins to it. After
 * mivo_hal_octospi_init the data register takes bytes from DMA or from
 * mivo_hal_octospi_write_byte, until mivo_hal_octospi_deinit aborts the transfer and gives the
 * pins back.
 */
#include "mivo_hal_octospi.h"

#include "mivo_hal_gpio.h"
#include "octospi_registers.h"

namespace {

constexpr GpioAltFn kOctospiAltFn = 10;
// The field holds the divider minus one, so 7 divides by 8.
constexpr uint32_t kPrescaler = 8 - 1;
constexpr uint32_t kTwoDataLines = 2;

const GpioPin* const kPins[] = {
    &gpio_front_display_dclk_ospi_clk, &gpio_front_display_sdi_ospi_d0, &gpio_front_display_le_ospi_d1};

} // namespace

void mivo_hal_octospi_init(void) {
    for(const GpioPin* pin : kPins) {
        mivo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, kOctospiAltFn);
    }
    // Disabled while it is configured; the last write sets the enable bit.
    sim_octospi_write(SimOctospiCR, 0);
    sim_octospi_write(SimOctospiDCR2, kPrescaler);
    sim_octospi_write(SimOctospiCCR, kTwoDataLines << SimOctospiCcrDmodeShift);
    sim_octospi_write(SimOctospiDLR, 0xFFFFFFFFu); /* undefined length: the transfer never ends on its own */
    sim_octospi_write(SimOctospiCR, SimOctospiCrDmaen | SimOctospiCrEn);
}

void mivo_hal_octospi_deinit(void) {
    // Aborts first, as a transfer of undefined length does not finish by itself.
    sim_octospi_write(SimOctospiCR, SimOctospiCrAbort);
    sim_octospi_write(SimOctospiCR, 0);
    sim_octospi_write(SimOctospiCCR, 0);
    sim_octospi_write(SimOctospiDCR2, 0);
    for(const GpioPin* pin : kPins) mivo_hal_gpio_init(pin, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

void mivo_hal_octospi_write_byte(uint8_t byte) {
    sim_octospi_write_data(byte);
}
