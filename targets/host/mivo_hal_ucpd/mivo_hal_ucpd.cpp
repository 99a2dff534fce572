/*
 * Drives the UCPD1 controller as a USB-PD sink through its registers, with one GPDMA channel for
 * each direction. Init turns the clock on and takes the channels, start_sink configures and
 * enables the controller, and after that the caller works with status flags, receive buffers and
 * transmissions. Changes to the control register are made with interrupts masked, because the
 * handler and a thread may both make them. The channel numbers and the initialised flag are shared
 * by all of this, so init must come before start_sink and the transfers.
 */
#include "mivo_hal_ucpd.h"

#include "gpdma_registers.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo_hal_bus.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "ucpd_registers.h"

namespace {

constexpr uint32_t kKernelClockPrescaler = 1; /* divide by 2 */
// The registers take these three values less one: a window of 9 is written as 8, a gap of 14 as 13
// and a divider of 13 as 12.
constexpr uint32_t kTransitionWindow = 9 - 1;
constexpr uint32_t kInterFrameGap = 14 - 1;
constexpr uint32_t kHalfBitDivider = 13 - 1;
// A USB-PD message is a 2-byte header and up to seven 4-byte data objects: 2 + 7 * 4 = 30.
constexpr size_t kMaxTransmit = 30;

bool initialised = false;
uint32_t rx_channel = 0;
uint32_t tx_channel = 0;

uint32_t reg(SimUcpdReg r) {
    return sim_ucpd_read(r);
}

void set_reg(SimUcpdReg r, uint32_t value) {
    sim_ucpd_write(r, value);
}

// Clears first and sets second, so a bit given in both masks ends up set. The critical section
// covers the read as well as the write; otherwise a change made by the handler in between would be
// lost.
void modify_cr(uint32_t clear, uint32_t set) {
    MIVO_CRITICAL_SECTION();
    set_reg(SimUcpdCR, (reg(SimUcpdCR) & ~clear) | set);
}

void setup_channel(uint32_t channel, bool to_peripheral, uint32_t request) {
    /* Byte wide, single beats, no channel interrupts: the controller's own flags end a message. */
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrReset);
    // Only the memory side steps through its buffer: the source when sending, the destination when
    // receiving.
    sim_gpdma_write(channel, SimGpdmaCTR1, to_peripheral ? SimGpdmaCtr1Sinc : SimGpdmaCtr1Dinc);
    sim_gpdma_write(channel, SimGpdmaCTR2, request | (to_peripheral ? SimGpdmaCtr2Dreq : 0u));
    // A zero link register means no linked list, so the channel stops after one block.
    sim_gpdma_write(channel, SimGpdmaCLLR, 0);
}

// The reset drops whatever the channel was still doing, and the enable bit comes last, once size
// and address are in place.
void start_channel(uint32_t channel, bool to_peripheral, const uint8_t* buffer, size_t size) {
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrReset);
    sim_gpdma_write(channel, SimGpdmaCBR1, size);
    sim_gpdma_write(channel, to_peripheral ? SimGpdmaCSAR : SimGpdmaCDAR, reinterpret_cast<uintptr_t>(buffer));
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrEn);
}

} // namespace

void mivo_hal_ucpd_init(void) {
    if(initialised) return;
    initialised = true;
    mivo_hal_bus_enable(MivoHalBusUCPD1);
    mivo_check(mivo_hal_dma_allocate_gpdma_channel(&rx_channel));
    mivo_check(mivo_hal_dma_allocate_gpdma_channel(&tx_channel));
    setup_channel(rx_channel, false, SimUcpdDmaRequestRx);
    setup_channel(tx_channel, true, SimUcpdDmaRequestTx);
}

void mivo_hal_ucpd_deinit(void) {
    if(!initialised) return;
    // The order matters: the handler goes first so that it cannot run during the shutdown, the
    // controller is off before its channels are given back, and the clock goes last because the
    // register writes need it.
    mivo_hal_interrupt_set_isr(MivoHalInterruptIdUcpd1, nullptr, nullptr);
    set_reg(SimUcpdIMR, 0);
    set_reg(SimUcpdCFGR1, 0);
    mivo_hal_dma_free_gpdma_channel(rx_channel);
    mivo_hal_dma_free_gpdma_channel(tx_channel);
    mivo_hal_bus_disable(MivoHalBusUCPD1);
    initialised = false;
}

bool mivo_hal_ucpd_start_sink(uint32_t first_event_ms) {
    mivo_check(initialised);
    mivo_hal_gpio_init_simple(&gpio_ucpd_cc1, GpioModeAnalog);
    mivo_hal_gpio_init_simple(&gpio_ucpd_cc2, GpioModeAnalog);
    set_reg(SimUcpdCFGR1, kKernelClockPrescaler << SimUcpdCfgr1PscShift |
                              kTransitionWindow << SimUcpdCfgr1TranswinShift |
                              kInterFrameGap << SimUcpdCfgr1IfrgapShift |
                              kHalfBitDivider << SimUcpdCfgr1HbitclkdivShift | SimUcpdCfgr1RxordsetenSop |
                              SimUcpdCfgr1RxordsetenHardReset | SimUcpdCfgr1Rxdmaen | SimUcpdCfgr1Txdmaen);
    // The settings above are written without the enable bit, which also turns off a controller
    // that was running; the UCPD accepts them only while it is disabled.
    set_reg(SimUcpdCFGR1, reg(SimUcpdCFGR1) | SimUcpdCfgr1Ucpden);
    set_reg(SimUcpdPWR_UCPDR, reg(SimUcpdPWR_UCPDR) | SimUcpdPwrUcpdrDbdis);
    modify_cr(SimUcpdCrCcenableMask, SimUcpdCrAnamode | SimUcpdCrCcenableMask);

    uint32_t waited = 0;
    // The status is read before the time is checked, so a limit of 0 still gets one look and a
    // limit of 5 gets six. On a timeout the controller stays enabled.
    while(!(reg(SimUcpdSR) & MivoHalUcpdFlagTypeCEvents)) {
        if(waited >= first_event_ms) return false;
        mivo_delay_ms(1);
        waited++;
    }
    // Without this the old event would raise an interrupt as soon as the Type-C flags are enabled.
    set_reg(SimUcpdICR, MivoHalUcpdFlagTypeCEvents);
    return true;
}

void mivo_hal_ucpd_set_isr(MivoHalInterruptPriority priority, MivoHalInterruptISR isr, void* context) {
    if(isr) {
        mivo_hal_interrupt_set_isr_ex(MivoHalInterruptIdUcpd1, priority, isr, context);
    } else {
        mivo_hal_interrupt_set_isr(MivoHalInterruptIdUcpd1, nullptr, nullptr);
    }
}

void mivo_hal_ucpd_set_interrupts(uint32_t flags) {
    set_reg(SimUcpdIMR, flags);
}

uint32_t mivo_hal_ucpd_get_status(void) {
    return reg(SimUcpdSR);
}

void mivo_hal_ucpd_clear(uint32_t flags) {
    set_reg(SimUcpdICR, flags);
}

void mivo_hal_ucpd_get_cc_states(MivoHalUcpdVstate* cc1, MivoHalUcpdVstate* cc2) {
    mivo_check(cc1 && cc2);
    // A single read gives both lines as they were at the same moment.
    uint32_t sr = reg(SimUcpdSR);
    *cc1 = MivoHalUcpdVstate((sr >> SimUcpdSrVstateCc1Shift) & 3);
    *cc2 = MivoHalUcpdVstate((sr >> SimUcpdSrVstateCc2Shift) & 3);
}

// The register bits switch the detectors off, so enabling means clearing them.
void mivo_hal_ucpd_set_typec_detectors(bool enabled) {
    constexpr uint32_t kBoth = SimUcpdCrCc1tcdis | SimUcpdCrCc2tcdis;
    modify_cr(enabled ? kBoth : 0, enabled ? 0 : kBoth);
}

void mivo_hal_ucpd_select_line(uint8_t line) {
    mivo_check(line == 1 || line == 2);
    modify_cr(SimUcpdCrPhyccsel, line == 2 ? uint32_t(SimUcpdCrPhyccsel) : 0u);
}

void mivo_hal_ucpd_set_receiver(bool enabled) {
    const uint32_t bit = SimUcpdCrPhyrxen;
    modify_cr(enabled ? 0u : bit, enabled ? bit : 0u);
}

void mivo_hal_ucpd_rx_start(uint8_t* buffer, size_t size) {
    mivo_check(initialised && buffer && size > 0);
    start_channel(rx_channel, false, buffer, size);
}

void mivo_hal_ucpd_rx_stop(void) {
    mivo_check(initialised);
    sim_gpdma_write(rx_channel, SimGpdmaCCR, SimGpdmaCcrReset);
}

uint8_t mivo_hal_ucpd_rx_ordered_set(void) {
    return uint8_t(reg(SimUcpdRX_ORDSET) & 7);
}

size_t mivo_hal_ucpd_rx_size(void) {
    return reg(SimUcpdRX_PAYSZ) & 0x3FF;
}

void mivo_hal_ucpd_transmit(const uint8_t* buffer, size_t size) {
    mivo_check(initialised && buffer && size >= 2 && size <= kMaxTransmit);
    // Masking covers the whole start, so the steps are not split by a handler that uses the same
    // registers. Send is set last, when the DMA, the ordered set and the size are ready, and
    // directly in CR because the section is already held.
    MIVO_CRITICAL_SECTION();
    start_channel(tx_channel, true, buffer, size);
    set_reg(SimUcpdTX_ORDSET, SimUcpdOrderedSetSop);
    set_reg(SimUcpdTX_PAYSZ, uint32_t(size));
    set_reg(SimUcpdCR, reg(SimUcpdCR) | SimUcpdCrTxsend);
}

void mivo_hal_ucpd_send_hard_reset(void) {
    modify_cr(0, SimUcpdCrTxhrst);
}
