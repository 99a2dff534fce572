/*
 * Drives SPI1 through two layers of callbacks: the bus callback owns the mutex and the clock, the
 * handle callback owns the pins, the preset and the chip select. Acquire goes from the bus inwards
 * to the handle, and release undoes the same steps in reverse. In between, bytes are sent by
 * polling status flags, with current_handle recording whose turn it is. The early init has to run
 * before the first acquire, since it creates the mutex.
 */
#include "mivo_hal_spi.h"

#include "spi_registers.h"
#include "hal_critical_i.h"
#include "hal_wait_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_bus.h"

namespace {

constexpr GpioAltFn kSpi1AltFn = 5;

void bus_event(MivoHalSpiBus* bus, MivoHalSpiBusEvent event) {
    switch(event) {
    case MivoHalSpiBusEventInit:
        bus->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case MivoHalSpiBusEventDeinit:
        mivo_mutex_free(bus->mutex);
        bus->mutex = nullptr;
        break;
    case MivoHalSpiBusEventLock:
        mivo_check(mivo_mutex_acquire(bus->mutex, MivoWaitForever) == MivoStatusOk);
        break;
    case MivoHalSpiBusEventUnlock:
        mivo_check(mivo_mutex_release(bus->mutex) == MivoStatusOk);
        break;
    case MivoHalSpiBusEventActivate: mivo_hal_bus_enable(MivoHalBusSPI1); break;
    case MivoHalSpiBusEventDeactivate: mivo_hal_bus_disable(MivoHalBusSPI1); break;
    }
}

// Clears the fields a preset covers before merging in its values, so nothing is left over from an
// earlier preset and bits outside those fields survive. For the back display, CFG1 gets 7 in the
// frame size field, which means 8-bit frames, and 0 for the /2 prescaler.
void apply_preset(const MivoHalSpiBusCfg* cfg) {
    /* Only while the peripheral is off. */
    mivo_check((sim_spi_read(SimSpiCR1) & SimSpiCr1Spe) == 0);
    uint32_t cfg1 = sim_spi_read(SimSpiCFG1) & ~(SimSpiCfg1MbrMask | SimSpiCfg1Crcen | SimSpiCfg1DsizeMask);
    sim_spi_write(SimSpiCFG1, cfg1 | cfg->baud_prescaller | cfg->crc_mode | cfg->data_width);
    uint32_t cfg2 = sim_spi_read(SimSpiCFG2) &
                    ~(SimSpiCfg2Ssm | SimSpiCfg2Cpol | SimSpiCfg2Cpha | SimSpiCfg2Lsbfrst |
                        SimSpiCfg2Master | SimSpiCfg2CommMask);
    sim_spi_write(SimSpiCFG2, cfg2 | cfg->nss_mode | cfg->clk_polarity | cfg->clk_phase |
                                  cfg->bit_order | cfg->mode | cfg->transfer_dir);
    /* Software chip select in master mode: the internal select level must read "selected". */
    if(cfg->nss_mode == SimSpiCfg2Ssm && cfg->mode == SimSpiCfg2Master) {
        sim_spi_write(SimSpiCR1, sim_spi_read(SimSpiCR1) | SimSpiCr1Ssi);
    }
    // With CRC off the polynomial register is left alone, so the 7 in the back display's preset is
    // never written.
    if(cfg->crc_mode) sim_spi_write(SimSpiCRCPOLY, cfg->crc_poly);
}

void back_display_event(MivoHalSpiBusHandle* handle, MivoHalSpiBusHandleEvent event) {
    switch(event) {
    case MivoHalSpiBusHandleEventInit:
        // The level is set before the pin becomes an output, so the display is not selected for a
        // moment during set-up.
        mivo_hal_gpio_write(handle->cs, true);
        mivo_hal_gpio_init(handle->cs, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
        mivo_hal_gpio_init_ex(handle->mosi, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kSpi1AltFn);
        mivo_hal_gpio_init_ex(handle->sck, GpioModeAltFunctionPushPull, GpioPullNo, GpioSpeedMedium, kSpi1AltFn);
        break;
    case MivoHalSpiBusHandleEventDeinit:
        mivo_hal_gpio_write(handle->cs, true);
        mivo_hal_gpio_init(handle->cs, GpioModeAnalog, GpioPullUp, GpioSpeedLow);
        break;
    case MivoHalSpiBusHandleEventActivate:
        // The preset needs the peripheral off, so it comes first; then enable, then transfer
        // start. Chip select falls last, once the peripheral is configured and running.
        apply_preset(handle->cfg);
        sim_spi_write(SimSpiCR1, sim_spi_read(SimSpiCR1) | SimSpiCr1Spe);
        sim_spi_write(SimSpiCR1, sim_spi_read(SimSpiCR1) | SimSpiCr1Cstart);
        mivo_hal_gpio_write(handle->cs, false);
        break;
    case MivoHalSpiBusHandleEventDeactivate:
        // Deselects the display before the peripheral goes off. Clearing the enable bit also lets
        // the next activation pass the check in apply_preset.
        mivo_hal_gpio_write(handle->cs, true);
        sim_spi_write(SimSpiCR1, sim_spi_read(SimSpiCR1) & ~SimSpiCr1Spe);
        break;
    }
}

// Catches a transmit or release without an acquire: current_handle is then null or another handle.
void check_holder(MivoHalSpiBusHandle* handle) {
    mivo_check(handle != nullptr && handle->bus != nullptr);
    mivo_check(handle->bus->current_handle == handle);
}

} // namespace

// Values are positional and must follow the field order of MivoHalSpiBusCfg.
const MivoHalSpiBusCfg mivo_hal_spi_preset_back_display = {
    SimSpiCfg2Master,
    1u << SimSpiCfg2CommShift, /* simplex transmit */
    7,                         /* 8-bit frames */
    SimSpiCfg2Cpol,            /* clock idles high */
    SimSpiCfg2Cpha,            /* data on the second edge */
    SimSpiCfg2Ssm,             /* software chip select */
    0u << SimSpiCfg1MbrShift,  /* /2 */
    0,                         /* MSB first */
    0,                         /* CRC off */
    7,
};

MivoHalSpiBus mivo_hal_spi_bus_1 = {1, nullptr, bus_event, nullptr};
// The null pin is miso, as nothing is read back from the display.
MivoHalSpiBusHandle mivo_hal_spi_bus_handle_back_display = {&mivo_hal_spi_bus_1, back_display_event,
    nullptr, &gpio_back_display_spi_sdin, &gpio_back_display_spi_sclk, &gpio_back_display_cs,
    &mivo_hal_spi_preset_back_display};

void mivo_hal_spi_config_init_early(void) {
    mivo_hal_spi_bus_1.callback(&mivo_hal_spi_bus_1, MivoHalSpiBusEventInit);
    MivoHalSpiBusHandle* handle = &mivo_hal_spi_bus_handle_back_display;
    handle->callback(handle, MivoHalSpiBusHandleEventInit);
}

void mivo_hal_spi_config_init(void) {
    MIVO_LOG_I("MivoHalSpiConfig", "Init OK");
}

// The lock comes first because it guards current_handle and the registers; the clock must run
// before the handle's callback writes to the peripheral. Blocks without limit while another user
// holds the bus.
void mivo_hal_spi_acquire(MivoHalSpiBusHandle* handle) {
    mivo_check(handle != nullptr && handle->bus != nullptr);
    MivoHalSpiBus* bus = handle->bus;
    bus->callback(bus, MivoHalSpiBusEventLock);
    bus->callback(bus, MivoHalSpiBusEventActivate);
    mivo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    handle->callback(handle, MivoHalSpiBusHandleEventActivate);
}

void mivo_hal_spi_release(MivoHalSpiBusHandle* handle) {
    check_holder(handle);
    MivoHalSpiBus* bus = handle->bus;
    handle->callback(handle, MivoHalSpiBusHandleEventDeactivate);
    // Cleared while the mutex is still held, since the next acquire checks for null as soon as it
    // has the lock. The clock goes off only after the handle's callback has finished with the
    // registers.
    bus->current_handle = nullptr;
    bus->callback(bus, MivoHalSpiBusEventDeactivate);
    bus->callback(bus, MivoHalSpiBusEventUnlock);
}

// Chip select is not touched here, so several calls within one acquire reach the display as one
// continuous selection. Both waits are unlimited, so the function returns true or does not return.
bool mivo_hal_spi_bus_tx(MivoHalSpiBusHandle* handle, const uint8_t* buffer, size_t size,
    uint32_t timeout_ms) {
    (void)timeout_ms;
    check_holder(handle);
    mivo_check(buffer != nullptr && size > 0);
    for(size_t i = 0; i < size; i++) {
        // Waits for room for another frame before each byte; writing without it could overrun the
        // transmit FIFO.
        hal_wait_until([] { return (sim_spi_read(SimSpiSR) & SimSpiSrTxp) != 0; }, MivoWaitForever);
        sim_spi_write(SimSpiTXDR, buffer[i]);
    }
    // Room in the FIFO does not mean the data has left. Waiting for transmission complete lets
    // release raise chip select without cutting off the last byte.
    hal_wait_until([] { return (sim_spi_read(SimSpiSR) & SimSpiSrTxc) != 0; }, MivoWaitForever);
    sim_spi_write(SimSpiIFCR, SimSpiIfcrEotc | SimSpiIfcrTxtfc);
    return true;
}
