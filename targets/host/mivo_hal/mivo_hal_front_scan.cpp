/*
 * Sets up two timers and a serial port that together drive a display's column scan. The scan timer
 * is the master: its update event triggers the grey-scale clock timer, which emits a fixed burst
 * and stops itself, so only the scan timer has a start call. The clock timer must be armed before
 * the first trigger to take part in it. The port sends one byte by hand and leaves the rest to DMA
 * requests.
 */
#include "mivo_hal_front_scan.h"

#include <initializer_list>

#include "mivo/core/check.h"
#include "mivo_hal_gpio.h"
#include "spi2_registers.h"
#include "tim_registers.h"

namespace {

constexpr GpioAltFn kTim5AltFn = 2, kTim8AltFn = 3, kSpi2AltFn = 5;

/* Scan timer. */
constexpr uint32_t kScanPrescaler = 15, kScanReload = 179, kScanCompare1 = 170, kScanCompare2 = 176;
constexpr uint32_t kMmsUpdate = 2u << SimTimCr2MmsShift;
constexpr uint32_t kCh1Toggle = 3u << 4;      /* CCMR1 OC1M */
// PWM mode 1 is active while the count is below the compare value: counts 0 to 175 are active, and
// 176 to 179, the last 4 of 180, are not.
constexpr uint32_t kCh2Pwm1 = 6u << 12;       /* CCMR1 OC2M */
/* Grey-scale clock. */
constexpr uint32_t kGclkPrescaler = 9, kGclkReload = 1, kGclkRepetition = 137, kGclkCompare4 = 1;
constexpr uint32_t kTriggerMode = 6, kInternalTrigger4 = 4u << SimTimSmcrTsShift;
constexpr uint32_t kCh4Pwm1Preload = (6u << 12) | (1u << 11); /* CCMR2 OC4M, OC4PE */
/* Column port. */
constexpr uint32_t kSpiDivBy8 = 2u << SimSpiCfg1MbrShift;
constexpr uint32_t kTransmitOnly = 1u << SimSpiCfg2CommShift;

} // namespace

void mivo_hal_scan_timer_init(MivoHalInterruptISR isr, void* context) {
    mivo_check(isr != nullptr);
    mivo_hal_gpio_init_ex(&gpio_front_display_scan_latch, GpioModeAltFunctionPushPull, GpioPullNo,
        GpioSpeedVeryHigh, kTim5AltFn);
    sim_tim_write(SimTim5, SimTimCR1, 0);
    sim_tim_write(SimTim5, SimTimPSC, kScanPrescaler);
    sim_tim_write(SimTim5, SimTimARR, kScanReload);
    sim_tim_write(SimTim5, SimTimCR2, kMmsUpdate);
    sim_tim_write(SimTim5, SimTimCCMR1, kCh1Toggle | kCh2Pwm1);
    sim_tim_write(SimTim5, SimTimCCR1, kScanCompare1);
    sim_tim_write(SimTim5, SimTimCCR2, kScanCompare2);
    // Only channel 2 reaches a pin. Channel 1 has no output enabled, so its toggle mode is not
    // seen outside.
    sim_tim_write(SimTim5, SimTimCCER, SimTimCcerCc2e | SimTimCcerCc2p);
    sim_tim_write(SimTim5, SimTimDIER, 0);
    sim_tim_write(SimTim5, SimTimSR, 0);
    mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdTim5, MivoHalInterruptPriorityKamiSama, isr, context);
}

void mivo_hal_scan_timer_start(void) {
    sim_tim_write(SimTim5, SimTimCR1, sim_tim_read(SimTim5, SimTimCR1) | SimTimCr1Cen);
}

void mivo_hal_scan_timer_deinit(void) {
    sim_tim_write(SimTim5, SimTimCR1, 0);
    sim_tim_write(SimTim5, SimTimDIER, 0);
    sim_tim_write(SimTim5, SimTimSR, 0);
    sim_tim_write(SimTim5, SimTimCCER, 0);
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdTim5, nullptr, nullptr);
    mivo_hal_gpio_init(&gpio_front_display_scan_latch, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

void mivo_hal_scan_timer_compare_interrupt_enable(void) {
    // A written 0 clears a status flag and a 1 leaves it, so only this flag goes. Matches set it
    // even while the interrupt is off, and an old one would fire at once.
    sim_tim_write(SimTim5, SimTimSR, ~SimTimSrCc1if);
    sim_tim_write(SimTim5, SimTimDIER, sim_tim_read(SimTim5, SimTimDIER) | SimTimDierCc1ie);
}

void mivo_hal_scan_timer_compare_interrupt_disable(void) {
    sim_tim_write(SimTim5, SimTimDIER, sim_tim_read(SimTim5, SimTimDIER) & ~SimTimDierCc1ie);
    sim_tim_write(SimTim5, SimTimSR, ~SimTimSrCc1if);
}

void mivo_hal_gclk_timer_init(void) {
    mivo_hal_gpio_init_ex(&gpio_front_display_gclk, GpioModeAltFunctionPushPull, GpioPullNo,
        GpioSpeedVeryHigh, kTim8AltFn);
    sim_tim_write(SimTim8, SimTimCR1, SimTimCr1Opm);
    sim_tim_write(SimTim8, SimTimPSC, kGclkPrescaler);
    sim_tim_write(SimTim8, SimTimARR, kGclkReload);
    // The update event comes after 137 + 1 periods of 2 counts, each count 10 timer clocks: 138 x
    // 20 = 2760. A scan period is 16 x 180 = 2880, so with equal timer clocks the burst ends
    // before the next trigger.
    sim_tim_write(SimTim8, SimTimRCR, kGclkRepetition);
    sim_tim_write(SimTim8, SimTimCCMR2, kCh4Pwm1Preload);
    sim_tim_write(SimTim8, SimTimCCR4, kGclkCompare4);
    sim_tim_write(SimTim8, SimTimCCER, SimTimCcerCc4ne | SimTimCcerCc4np);
    sim_tim_write(SimTim8, SimTimSMCR, kTriggerMode | kInternalTrigger4);
    // This timer's outputs stay off until the main output enable is set, so it comes after the
    // setup.
    sim_tim_write(SimTim8, SimTimBDTR, SimTimBdtrMoe);
}

void mivo_hal_gclk_timer_deinit(void) {
    sim_tim_write(SimTim8, SimTimBDTR, 0);
    sim_tim_write(SimTim8, SimTimSMCR, 0);
    sim_tim_write(SimTim8, SimTimCCER, 0);
    sim_tim_write(SimTim8, SimTimCR1, 0);
    mivo_hal_gpio_init(&gpio_front_display_gclk, GpioModeInput, GpioPullNo, GpioSpeedLow);
}

void mivo_hal_column_port_init(uint8_t first_byte) {
    for(const GpioPin* pin : {&gpio_front_display_scan_clk, &gpio_front_display_scan_sdi}) {
        mivo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedVeryHigh, kSpi2AltFn);
    }
    // The configuration registers are locked while the port is enabled, so it is switched off
    // first.
    sim_spi2_write(SimSpiCR1, 0);
    sim_spi2_write(SimSpiCFG1, 7u | kSpiDivBy8 | SimSpiCfg1Txdmaen);
    sim_spi2_write(SimSpiCFG2, SimSpiCfg2Master | kTransmitOnly | SimSpiCfg2Ssm);
    sim_spi2_write(SimSpiCR1, SimSpiCr1Ssi | SimSpiCr1Spe);
    // The transfer can be started only once the port is enabled, hence a second write that repeats
    // the other bits.
    sim_spi2_write(SimSpiCR1, SimSpiCr1Ssi | SimSpiCr1Spe | SimSpiCr1Cstart);
    sim_spi2_write(SimSpiTXDR, first_byte);
}

void mivo_hal_column_port_deinit(void) {
    sim_spi2_write(SimSpiCR1, 0);
    sim_spi2_write(SimSpiCFG1, 0x00070007u);
    sim_spi2_write(SimSpiCFG2, 0);
    for(const GpioPin* pin : {&gpio_front_display_scan_clk, &gpio_front_display_scan_sdi}) {
        mivo_hal_gpio_init(pin, GpioModeInput, GpioPullNo, GpioSpeedLow);
    }
}
