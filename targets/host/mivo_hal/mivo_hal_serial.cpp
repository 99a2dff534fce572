/*
 * Drives six serial ports in three ways: blocking calls, a receive interrupt, and DMA in both
 * directions. Each port has a heap-allocated state, found through the id in the caller's handle;
 * init creates it and deinit frees it, and its presence is what marks a port as initialised. Frame
 * format, baud rate and flow control are changed with the port suspended and resumed around the
 * write. The interrupt and DMA paths report received data through the same callback. DMA needs its
 * own init after the port's.
 */
#include "mivo_hal_serial.h"

#include <cstdlib>

#include "gpdma_registers.h"
#include "hal_critical_i.h"
#include "hal_wait_i.h"
#include "mivo/core/check.h"
#include "mivo_hal_bus.h"
#include "mivo_hal_dma.h"
#include "usart_registers.h"

// Indexed by port id, so the rows keep the id order. A null pin is one the port lacks: pin setup
// skips it, flow control needs both RTS and CTS, and a state read returns high.
const MivoHalSerialResources mivo_hal_serial_resources[MivoHalSerialIdMax] = {
    {MivoHalSerialPeripheralUsart1, 7, &gpio_usart1_tx, &gpio_usart1_rx, &gpio_usart1_rts, &gpio_usart1_cts,
        MivoHalInterruptIdUsart1, 25, 24},
    {MivoHalSerialPeripheralUsart2, 7, &gpio_usart2_tx, &gpio_usart2_rx, nullptr, nullptr, MivoHalInterruptIdUsart2, 27, 26},
    {MivoHalSerialPeripheralUsart3, 7, nullptr, nullptr, nullptr, nullptr, MivoHalInterruptIdUsart3, 29, 28},
    {MivoHalSerialPeripheralUart4, 8, nullptr, nullptr, nullptr, nullptr, MivoHalInterruptIdUart4, 31, 30},
    {MivoHalSerialPeripheralUart5, 8, nullptr, nullptr, nullptr, nullptr, MivoHalInterruptIdUart5, 33, 32},
    {MivoHalSerialPeripheralUsart6, 7, &gpio_log_usart_tx, &gpio_log_usart_rx, nullptr, nullptr,
        MivoHalInterruptIdUsart6, 122, 121},
};

namespace {

/* The blocks in the order of the chip's register model. */
static_assert(SimUsart1 == int(MivoHalSerialPeripheralUsart1) && SimUsart2 == int(MivoHalSerialPeripheralUsart2) &&
              SimUsart3 == int(MivoHalSerialPeripheralUsart3) && SimUart4 == int(MivoHalSerialPeripheralUart4) &&
              SimUart5 == int(MivoHalSerialPeripheralUart5) && SimUsart6 == int(MivoHalSerialPeripheralUsart6));

constexpr uint32_t kKernelClockHz = 160000000u;
constexpr uint32_t kMinBaud = 10;
// With 8 samples per bit, 20 Mbaud from 160 MHz gives a divider of 16, the smallest the chip
// accepts. With 16 samples per bit that limit is already reached at 10 Mbaud.
constexpr uint32_t kMaxBaud = 20000000;
constexpr uint32_t kOversampling8Above = 10000000;
constexpr size_t kMaxDmaBlock = 65535;
constexpr uint32_t kAckTimeoutMs = 100;
constexpr uint32_t kDrainTimeoutMs = 10;

/* PRESC codes and their dividers. */
constexpr uint32_t kPrescalerDivider[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};

constexpr MivoHalBus kBus[MivoHalSerialIdMax] = {MivoHalBusUSART1, MivoHalBusUSART2,
    MivoHalBusUSART3, MivoHalBusUART4, MivoHalBusUART5, MivoHalBusUSART6};

// One port's state. The handle is kept as a pointer and passed back to the callbacks, so it must
// outlive the port. The channel numbers are valid once dma_ready is set.
struct MivoHalSerial {
    MivoHalSerialHandle* handle;
    SimUsartId peripheral;
    MivoHalSerialRxCallback rx_callback;
    MivoHalSerialTxCallback tx_callback;
    void* tx_callback_context;
    void* rx_callback_context;
    uint32_t dma_rx_channel;
    uint32_t dma_tx_channel;
    bool dma_ready;
};

MivoHalSerial* ports[MivoHalSerialIdMax];

MivoHalSerial* state_of(MivoHalSerialHandle* handle) {
    mivo_check(handle != nullptr && handle->id < MivoHalSerialIdMax);
    MivoHalSerial* serial = ports[handle->id];
    mivo_check(serial != nullptr);
    return serial;
}

const MivoHalSerialResources& resources_of(const MivoHalSerial* serial) {
    return mivo_hal_serial_resources[serial->handle->id];
}

uint32_t reg(const MivoHalSerial* s, SimUsartReg r) {
    return sim_usart_read(s->peripheral, r);
}
void set_reg(const MivoHalSerial* s, SimUsartReg r, uint32_t value) {
    sim_usart_write(s->peripheral, r, value);
}
// Clears and sets in one write, so a field never passes through a value in between. The read and
// the write are separate accesses, so the calls that start or stop interrupt and DMA transfers
// hold a critical section around it.
void modify(const MivoHalSerial* s, SimUsartReg r, uint32_t clear, uint32_t set) {
    set_reg(s, r, (reg(s, r) & ~clear) | set);
}

// With `set` true it waits until all the flags are up; with false it ends once at least one is
// down. An empty set of flags counts as up, so that wait returns at once, which resume relies on
// when both directions are off.
bool wait_flags(const MivoHalSerial* s, uint32_t flags, bool set, uint32_t timeout_ms) {
    return hal_wait_until([&] { return ((reg(s, SimUsartISR) & flags) == flags) == set; }, timeout_ms);
}

void pin_analog(const GpioPin* pin) {
    if(pin) mivo_hal_gpio_init_simple(pin, GpioModeAnalog);
}

void pin_alternate(const GpioPin* pin, GpioPull pull, GpioSpeed speed, GpioAltFn alt_fn) {
    if(pin) mivo_hal_gpio_init_ex(pin, GpioModeAltFunctionPushPull, pull, speed, alt_fn);
}

/* Runs `change` with the port disabled when it was enabled. */
template <class Change>
void with_port_suspended(MivoHalSerialHandle* handle, Change change) {
    // A port that is off stays off, which lets init run the same setters before its first enable.
    // A port that is on loses bytes in flight, so mivo_hal_serial_tx_wait_complete belongs before
    // a change that must not cut them.
    bool was_enabled = mivo_hal_serial_is_enabled(handle);
    if(was_enabled) mivo_hal_serial_suspend(handle);
    change();
    if(was_enabled) mivo_hal_serial_resume(handle);
}

// Reports a filled receive buffer. The channel is off before the callback runs, so the callback
// can start the next transfer. The event is the same as for the per-byte interrupt, but here the
// bytes are already in the buffer.
void dma_rx_isr(void* context) {
    auto* s = static_cast<MivoHalSerial*>(context);
    if(sim_gpdma_read(s->dma_rx_channel, SimGpdmaCSR) & SimGpdmaCsrTcf) {
        sim_gpdma_write(s->dma_rx_channel, SimGpdmaCFCR, SimGpdmaCsrTcf);
        sim_gpdma_write(s->dma_rx_channel, SimGpdmaCCR,
            sim_gpdma_read(s->dma_rx_channel, SimGpdmaCCR) & ~uintptr_t(SimGpdmaCcrEn));
        if(s->rx_callback) s->rx_callback(s->handle, MivoHalSerialRxEventData, s->rx_callback_context);
    }
}

// Complete means that the last byte was handed to the port, not that it has left the line; the
// port's own transmission complete flag tells that.
void dma_tx_isr(void* context) {
    auto* s = static_cast<MivoHalSerial*>(context);
    if(sim_gpdma_read(s->dma_tx_channel, SimGpdmaCSR) & SimGpdmaCsrTcf) {
        sim_gpdma_write(s->dma_tx_channel, SimGpdmaCFCR, SimGpdmaCsrTcf);
        sim_gpdma_write(s->dma_tx_channel, SimGpdmaCCR,
            sim_gpdma_read(s->dma_tx_channel, SimGpdmaCCR) & ~uintptr_t(SimGpdmaCcrEn));
        if(s->tx_callback) s->tx_callback(s->handle, MivoHalSerialTxEventComplete, s->tx_callback_context);
    }
}

// Only the memory side counts up: the source when sending, the destination when receiving. The
// channel is left off, with its completion interrupt enabled and its request chosen.
void setup_dma_channel(uint32_t channel, bool to_peripheral, uint32_t request) {
    /* Byte wide, single beats; the peripheral side needs no address in the model. */
    sim_gpdma_write(channel, SimGpdmaCTR1, to_peripheral ? SimGpdmaCtr1Sinc : SimGpdmaCtr1Dinc);
    sim_gpdma_write(channel, SimGpdmaCTR2, request | (to_peripheral ? SimGpdmaCtr2Dreq : 0u));
    /* Low priority, mid weight. */
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrTcie | (1u << SimGpdmaCcrPrioShift));
}

void start_dma(const MivoHalSerial* s, uint32_t channel, uint32_t request_bit, const void* buffer,
    size_t size, bool to_peripheral) {
    mivo_check(buffer != nullptr && size > 0 && size <= kMaxDmaBlock);
    HalCritical critical;
    // The port's request goes off first and comes back last, so the port asks nothing of a
    // half-programmed channel.
    modify(s, SimUsartCR3, request_bit, 0);
    // The reset below wipes the control register, so the interrupt enable and priority from
    // setup_dma_channel are saved here and written back with the enable bit.
    uintptr_t ccr = sim_gpdma_read(channel, SimGpdmaCCR) & ~uintptr_t(SimGpdmaCcrEn);
    sim_gpdma_write(channel, SimGpdmaCCR, SimGpdmaCcrReset);
    sim_gpdma_write(channel, SimGpdmaCBR1, size);
    sim_gpdma_write(channel, to_peripheral ? SimGpdmaCSAR : SimGpdmaCDAR,
        reinterpret_cast<uintptr_t>(buffer));
    sim_gpdma_write(channel, SimGpdmaCCR, ccr | SimGpdmaCcrEn);
    modify(s, SimUsartCR3, 0, request_bit);
}

} // namespace

void mivo_hal_serial_init(MivoHalSerialHandle* handle, uint32_t baud_rate) {
    mivo_check(handle != nullptr && handle->id < MivoHalSerialIdMax);
    mivo_check(ports[handle->id] == nullptr);
    auto* s = static_cast<MivoHalSerial*>(calloc(1, sizeof(MivoHalSerial)));
    mivo_check(s != nullptr);
    s->handle = handle;
    s->peripheral = SimUsartId(mivo_hal_serial_resources[handle->id].peripheral);
    // Entered before the setters below, which look the state up by handle.
    ports[handle->id] = s;

    /* Kernel clock: the 160 MHz system clock. */
    mivo_hal_bus_enable(kBus[handle->id]);
    // The port is off through all of the setup: the setters then skip suspend and resume, and FIFO
    // mode can be switched only in this state.
    set_reg(s, SimUsartCR1, 0);
    mivo_hal_serial_set_transfer_direction(handle, MivoHalSerialDirectionTxRx);
    mivo_hal_serial_set_config(handle, MivoHalSerialConfigDataBits8, MivoHalSerialConfigParityNone,
        MivoHalSerialConfigStopBits_1);
    mivo_hal_serial_set_baud_rate(handle, baud_rate);
    mivo_hal_serial_set_hw_flow_control(handle, MivoHalSerialHwFlowControlNone);
    /* FIFO thresholds at 1/8, FIFO mode on. */
    modify(s, SimUsartCR3, (7u << SimUsartCr3TxftcfgShift) | (7u << SimUsartCr3RxftcfgShift), 0);
    modify(s, SimUsartCR1, 0, SimUsartCr1Fifoen);
    modify(s, SimUsartCR1, 0, SimUsartCr1Ue);
    // Both directions were enabled above, so both acknowledgements must come. The FIFOs are then
    // emptied before first use.
    mivo_check(wait_flags(s, SimUsartIsrTeack | SimUsartIsrReack, true, kAckTimeoutMs));
    set_reg(s, SimUsartRQR, SimUsartRqrRxfrq | SimUsartRqrTxfrq);
}

void mivo_hal_serial_deinit(MivoHalSerialHandle* handle) {
    mivo_check(handle != nullptr && handle->id < MivoHalSerialIdMax);
    MivoHalSerial* s = ports[handle->id];
    if(!s) return;
    /* Bytes still in the transmit FIFO would be cut off (the log's last line when the log moves
     * to another port): let them leave first, within a short bound. */
    if(reg(s, SimUsartCR1) & SimUsartCr1Te) wait_flags(s, SimUsartIsrTc, true, kDrainTimeoutMs);
    modify(s, SimUsartCR1, SimUsartCr1Ue, 0);
    mivo_hal_serial_set_transfer_direction(handle, MivoHalSerialDirectionNone);
    if(s->dma_ready) {
        mivo_hal_dma_free_gpdma_channel(s->dma_tx_channel);
        mivo_hal_dma_free_gpdma_channel(s->dma_rx_channel);
    }
    // The handler gets the state as its context, so it is removed before the state is freed.
    mivo_hal_interrupt_set_isr(resources_of(s).interrupt_id, nullptr, nullptr);
    set_reg(s, SimUsartCR1, 0);
    set_reg(s, SimUsartCR3, 0);
    mivo_hal_bus_disable(kBus[handle->id]);
    ports[handle->id] = nullptr;
    free(s);
}

bool mivo_hal_serial_is_initialized(MivoHalSerialHandle* handle) {
    mivo_check(handle != nullptr && handle->id < MivoHalSerialIdMax);
    return ports[handle->id] != nullptr;
}

void mivo_hal_serial_set_config(MivoHalSerialHandle* handle, MivoHalSerialConfigDataBits data_bits,
    MivoHalSerialConfigParity parity, MivoHalSerialConfigStopBits stop_bits) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(data_bits <= MivoHalSerialConfigDataBits9);
    mivo_check(parity <= MivoHalSerialConfigParityOdd);
    mivo_check(stop_bits <= MivoHalSerialConfigStopBits_2);
    /* The chip's STOP codes: 0 = 1 bit, 1 = 0.5, 2 = 2, 3 = 1.5. */
    static constexpr uint32_t kStopCode[] = {1, 0, 3, 2};
    with_port_suspended(handle, [&] {
        uint32_t word = data_bits == MivoHalSerialConfigDataBits7   ? SimUsartCr1M1
                        : data_bits == MivoHalSerialConfigDataBits9 ? SimUsartCr1M0
                                                                    : 0u;
        uint32_t parity_bits = parity == MivoHalSerialConfigParityNone ? 0u
                               : parity == MivoHalSerialConfigParityOdd
                                   ? (SimUsartCr1Pce | SimUsartCr1Ps)
                                   : SimUsartCr1Pce;
        modify(s, SimUsartCR1, SimUsartCr1M0 | SimUsartCr1M1 | SimUsartCr1Pce | SimUsartCr1Ps,
            word | parity_bits);
        // The table is indexed by the setting, in the order 0.5, 1, 1.5, 2: two stop bits is entry
        // 3, code 2.
        modify(s, SimUsartCR2, 3u << SimUsartCr2StopShift, kStopCode[stop_bits] << SimUsartCr2StopShift);
    });
}

void mivo_hal_serial_set_transfer_direction(MivoHalSerialHandle* handle,
    MivoHalSerialDirection direction) {
    MivoHalSerial* s = state_of(handle);
    const MivoHalSerialResources& res = resources_of(s);
    if(uint32_t(direction) > MivoHalSerialDirectionTxRx) mivo_crash("Serial: Invalid transfer direction");
    bool tx = direction & MivoHalSerialDirectionTx;
    bool rx = direction & MivoHalSerialDirectionRx;
    if(tx) {
        pin_alternate(res.tx, GpioPullNo, GpioSpeedHigh, res.alt_fn);
    } else {
        pin_analog(res.tx);
    }
    if(rx) {
        // The pull-up holds an unconnected line at idle, where a floating one could look like
        // start bits.
        pin_alternate(res.rx, GpioPullUp, GpioSpeedHigh, res.alt_fn);
    } else {
        pin_analog(res.rx);
    }
    modify(s, SimUsartCR1, SimUsartCr1Te | SimUsartCr1Re,
        (tx ? SimUsartCr1Te : 0u) | (rx ? SimUsartCr1Re : 0u));
}

void mivo_hal_serial_set_hw_flow_control(MivoHalSerialHandle* handle, MivoHalSerialHwFlowControl mode) {
    MivoHalSerial* s = state_of(handle);
    const MivoHalSerialResources& res = resources_of(s);
    mivo_check(mode <= MivoHalSerialHwFlowControlRtsCts);
    // A request for flow control on such a port is dropped without a report.
    if(!res.rts || !res.cts) return;
    with_port_suspended(handle, [&] {
        bool rts = mode & MivoHalSerialHwFlowControlRts;
        bool cts = mode & MivoHalSerialHwFlowControlCts;
        if(rts) {
            pin_alternate(res.rts, GpioPullNo, GpioSpeedLow, res.alt_fn);
        } else {
            pin_analog(res.rts);
        }
        if(cts && rts) {
            pin_alternate(res.cts, GpioPullUp, GpioSpeedLow, res.alt_fn);
        } else if(cts) {
            mivo_hal_gpio_init(res.cts, GpioModeInput, GpioPullUp, GpioSpeedLow);
        } else {
            pin_analog(res.cts);
        }
        modify(s, SimUsartCR3, SimUsartCr3Rtse | SimUsartCr3Ctse,
            (rts ? SimUsartCr3Rtse : 0u) | (cts ? SimUsartCr3Ctse : 0u));
    });
}

bool mivo_hal_serial_is_baud_rate_supported(MivoHalSerialHandle* handle, uint32_t baud_rate) {
    (void)state_of(handle);
    return baud_rate >= kMinBaud && baud_rate <= kMaxBaud;
}

void mivo_hal_serial_set_baud_rate(MivoHalSerialHandle* handle, uint32_t baud_rate) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(mivo_hal_serial_is_baud_rate_supported(handle, baud_rate));
    bool over8 = baud_rate > kOversampling8Above;
    // Counts how many times 65536 goes into the undivided ratio, which decides the prescaler that
    // brings the divider into 16 bits. At 115200 the ratio is 1388, so d is 0, the clock stays
    // undivided and BRR is 1389. At 1200 it is 133333, so d is 2, code 2 divides by 4 and BRR is
    // 33333. With 8 samples per bit the divider counts double, hence the shift by 15.
    uint32_t d = (kKernelClockHz / baud_rate) >> (over8 ? 15 : 16);
    uint32_t code = d == 0 ? 0 : d == 1 ? 1 : d < 4 ? 2 : d < 6 ? 3 : d < 8 ? 4 : d < 10 ? 5
                  : d < 12 ? 6 : d < 16 ? 7 : d < 32 ? 8 : d < 64 ? 9 : d < 128 ? 10 : 11;
    uint32_t clock = kKernelClockHz / kPrescalerDivider[code];
    uint32_t brr;
    if(over8) {
        // Twice the ratio, rounded. The low four bits move down by one because this mode has a
        // three-bit fraction: 16 Mbaud gives 20, which is 0x14, stored as 0x12.
        uint32_t usartdiv = (2 * clock + baud_rate / 2) / baud_rate;
        brr = (usartdiv & 0xFFF0u) | ((usartdiv & 0xFu) >> 1);
    } else {
        brr = (clock + baud_rate / 2) / baud_rate;
    }
    with_port_suspended(handle, [&] {
        modify(s, SimUsartCR1, SimUsartCr1Over8, over8 ? SimUsartCr1Over8 : 0u);
        set_reg(s, SimUsartPRESC, code);
        set_reg(s, SimUsartBRR, brr & 0xFFFFu);
    });
}

// Works back from the registers, so it gives the real rate, not the requested one: 115200 reads
// back as 160000000 / 1389 = 115190. A zero BRR gives 0.
uint32_t mivo_hal_serial_get_baud_rate(MivoHalSerialHandle* handle) {
    MivoHalSerial* s = state_of(handle);
    uint32_t code = reg(s, SimUsartPRESC) & 0xFu;
    if(code >= 12) code = 11;
    uint32_t clock = kKernelClockHz / kPrescalerDivider[code];
    uint32_t brr = reg(s, SimUsartBRR);
    if(reg(s, SimUsartCR1) & SimUsartCr1Over8) {
        uint32_t usartdiv = (brr & 0xFFF0u) | ((brr & 0x7u) << 1);
        return usartdiv ? (2 * clock) / usartdiv : 0;
    }
    return brr ? clock / brr : 0;
}

bool mivo_hal_serial_set_auto_baud_rate(MivoHalSerialHandle* handle,
    MivoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(mode <= MivoHalSerialAutoBaudRateMode0x55Frame);
    modify(s, SimUsartCR2, 3u << SimUsartCr2AbrmodShift,
        (uint32_t(mode) << SimUsartCr2AbrmodShift) | SimUsartCr2Abren);
    // The request drops the flags of an earlier measurement, so the wait below sees only this one.
    // The measurement needs a received character, so the other side has to send.
    set_reg(s, SimUsartRQR, SimUsartRqrAbrrq);
    bool done = hal_wait_until([&] { return (reg(s, SimUsartISR) & SimUsartIsrAbrf) != 0; }, timeout_ms);
    /* Detection that never finished is no success either. */
    return done && !(reg(s, SimUsartISR) & SimUsartIsrAbre);
}

// The timeout covers the whole buffer, not each byte, and a short count is returned when it runs
// out. A timeout of 0 sends nothing, even with room in the FIFO. On return the last bytes may
// still be in the FIFO; mivo_hal_serial_tx_wait_complete waits for them.
size_t mivo_hal_serial_tx(MivoHalSerialHandle* handle, const uint8_t* buffer, size_t size,
    uint32_t timeout_ms) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(buffer != nullptr && size > 0);
    const KernelTick start = kernel_tick();
    size_t sent = 0;
    while(sent < size) {
        uint32_t left = MivoWaitForever;
        if(timeout_ms != MivoWaitForever) {
            KernelTick elapsed = kernel_tick() - start;
            if(elapsed >= timeout_ms) break;
            left = timeout_ms - elapsed;
        }
        if(!wait_flags(s, SimUsartIsrTxe, true, left)) break;
        set_reg(s, SimUsartTDR, buffer[sent++]);
    }
    return sent;
}

bool mivo_hal_serial_tx_wait_complete(MivoHalSerialHandle* handle, uint32_t timeout_ms) {
    return wait_flags(state_of(handle), SimUsartIsrTc, true, timeout_ms);
}

bool mivo_hal_serial_rx_available(MivoHalSerialHandle* handle) {
    return (reg(state_of(handle), SimUsartISR) & SimUsartIsrRxne) != 0;
}

// Does not wait, so mivo_hal_serial_rx_available is to be asked first. The read takes the byte out
// of the FIFO, and the flag falls once that is empty. A ninth data bit is dropped.
uint8_t mivo_hal_serial_rx(MivoHalSerialHandle* handle) {
    return uint8_t(reg(state_of(handle), SimUsartRDR));
}

bool mivo_hal_serial_get_pin_state(MivoHalSerialHandle* handle, MivoHalSerialPin pin) {
    const MivoHalSerialResources& res = resources_of(state_of(handle));
    const GpioPin* pins[] = {res.tx, res.rx, res.rts, res.cts};
    mivo_check(uint32_t(pin) <= MivoHalSerialPinCts);
    const GpioPin* which = pins[pin];
    /* A pin the port does not have reads as an idle (high) line. */
    return which ? mivo_hal_gpio_read(which) : true;
}

// Throws away what is queued: bytes not yet sent, received bytes not yet read, or both. The waits
// have no time limit.
void mivo_hal_serial_clear(MivoHalSerialHandle* handle, MivoHalSerialDirection directions) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(uint32_t(directions) <= MivoHalSerialDirectionTxRx);
    if(directions & MivoHalSerialDirectionTx) {
        set_reg(s, SimUsartRQR, SimUsartRqrTxfrq);
        wait_flags(s, SimUsartIsrTxe, true, MivoWaitForever);
    }
    if(directions & MivoHalSerialDirectionRx) {
        set_reg(s, SimUsartRQR, SimUsartRqrRxfrq);
        wait_flags(s, SimUsartIsrRxne, false, MivoWaitForever);
    }
}

// Turns the port off but keeps its state, settings and callbacks. The wait is bounded, and the
// call returns either way.
void mivo_hal_serial_suspend(MivoHalSerialHandle* handle) {
    MivoHalSerial* s = state_of(handle);
    modify(s, SimUsartCR1, SimUsartCr1Ue, 0);
    wait_flags(s, SimUsartIsrTeack | SimUsartIsrReack, false, kAckTimeoutMs);
}

void mivo_hal_serial_resume(MivoHalSerialHandle* handle) {
    MivoHalSerial* s = state_of(handle);
    modify(s, SimUsartCR1, 0, SimUsartCr1Ue);
    uint32_t cr1 = reg(s, SimUsartCR1);
    // Only an enabled direction acknowledges, so waiting for both on a send-only port would run
    // into the timeout.
    uint32_t acks = ((cr1 & SimUsartCr1Te) ? SimUsartIsrTeack : 0u) |
                    ((cr1 & SimUsartCr1Re) ? SimUsartIsrReack : 0u);
    wait_flags(s, acks, true, kAckTimeoutMs);
}

bool mivo_hal_serial_is_enabled(MivoHalSerialHandle* handle) {
    return (reg(state_of(handle), SimUsartCR1) & SimUsartCr1Ue) != 0;
}

bool mivo_hal_serial_is_tx_complete(MivoHalSerialHandle* handle) {
    return (reg(state_of(handle), SimUsartISR) & SimUsartIsrTc) != 0;
}

void mivo_hal_serial_set_rx_callback(MivoHalSerialHandle* handle, MivoHalSerialRxCallback callback,
    void* context) {
    MivoHalSerial* s = state_of(handle);
    HalCritical critical;
    s->rx_callback = callback;
    s->rx_callback_context = context;
}

void mivo_hal_serial_set_tx_callback(MivoHalSerialHandle* handle, MivoHalSerialTxCallback callback,
    void* context) {
    MivoHalSerial* s = state_of(handle);
    HalCritical critical;
    s->tx_callback = callback;
    s->tx_callback_context = context;
}

// The handler is in place before the interrupt is enabled. `report_errors` adds an interrupt for
// the errors themselves; without it, error flags found during a receive interrupt still reach the
// callback.
void mivo_hal_serial_async_rx_start(MivoHalSerialHandle* handle, bool report_errors) {
    MivoHalSerial* s = state_of(handle);
    HalCritical critical;
    mivo_hal_interrupt_set_isr(resources_of(s).interrupt_id, mivo_hal_serial_irq_callback, s);
    modify(s, SimUsartCR1, 0, SimUsartCr1Rxneie);
    if(report_errors) modify(s, SimUsartCR3, 0, SimUsartCr3Eie);
}

void mivo_hal_serial_async_rx_stop(MivoHalSerialHandle* handle) {
    MivoHalSerial* s = state_of(handle);
    HalCritical critical;
    // Interrupts go off before the handler does, the reverse of the start. The callback stays set.
    modify(s, SimUsartCR1, SimUsartCr1Rxneie, 0);
    modify(s, SimUsartCR3, SimUsartCr3Eie, 0);
    mivo_hal_interrupt_set_isr(resources_of(s).interrupt_id, nullptr, nullptr);
}

// Turns the status flags into one event mask and calls the callback once. It does not read the
// data: the callback has to take the byte with mivo_hal_serial_rx, or the flag stays up and the
// interrupt comes again. Events can combine, such as data together with an overrun.
void mivo_hal_serial_irq_callback(void* context) {
    auto* s = static_cast<MivoHalSerial*>(context);
    uint32_t isr = reg(s, SimUsartISR);
    uint32_t events = 0;
    uint32_t clear = 0;
    if(isr & SimUsartIsrRxne) events |= MivoHalSerialRxEventData;
    if(isr & SimUsartIsrFe) { events |= MivoHalSerialRxEventFrameError; clear |= SimUsartIcrFecf; }
    if(isr & SimUsartIsrNe) { events |= MivoHalSerialRxEventNoiseError; clear |= SimUsartIcrNecf; }
    if(isr & SimUsartIsrPe) { events |= MivoHalSerialRxEventParityError; clear |= SimUsartIcrPecf; }
    if(isr & SimUsartIsrOre) { events |= MivoHalSerialRxEventOverrunError; clear |= SimUsartIcrOrecf; }
    if(clear) set_reg(s, SimUsartICR, clear);
    if(s->rx_callback) s->rx_callback(s->handle, MivoHalSerialRxEvent(events), s->rx_callback_context);
}

void mivo_hal_serial_dma_init(MivoHalSerialHandle* handle) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(!s->dma_ready);
    const MivoHalSerialResources& res = resources_of(s);
    mivo_check(mivo_hal_dma_allocate_gpdma_channel(&s->dma_tx_channel));
    mivo_check(mivo_hal_dma_allocate_gpdma_channel(&s->dma_rx_channel));
    setup_dma_channel(s->dma_tx_channel, true, res.dma_tx_request);
    setup_dma_channel(s->dma_rx_channel, false, res.dma_rx_request);
    mivo_hal_interrupt_set_isr(mivo_hal_dma_get_gpdma_interrupt_id(s->dma_tx_channel), dma_tx_isr, s);
    mivo_hal_interrupt_set_isr(mivo_hal_dma_get_gpdma_interrupt_id(s->dma_rx_channel), dma_rx_isr, s);
    s->dma_ready = true;
}

// Returns at once. The buffer is not copied and must stay valid until the complete event.
void mivo_hal_serial_dma_tx(MivoHalSerialHandle* handle, const uint8_t* buffer, size_t size) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(s->dma_ready);
    start_dma(s, s->dma_tx_channel, SimUsartCr3Dmat, buffer, size, true);
}

// The data event comes once all `size` bytes are in, so a shorter run of input raises none from
// this path. Each call is a single transfer; the next needs a new call.
void mivo_hal_serial_dma_rx_start(MivoHalSerialHandle* handle, uint8_t* buffer, size_t size) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(s->dma_ready);
    start_dma(s, s->dma_rx_channel, SimUsartCr3Dmar, buffer, size, false);
}

void mivo_hal_serial_dma_rx_stop(MivoHalSerialHandle* handle) {
    MivoHalSerial* s = state_of(handle);
    mivo_check(s->dma_ready);
    HalCritical critical;
    modify(s, SimUsartCR3, SimUsartCr3Dmar, 0);
    sim_gpdma_write(s->dma_rx_channel, SimGpdmaCCR,
        sim_gpdma_read(s->dma_rx_channel, SimGpdmaCCR) & ~uintptr_t(SimGpdmaCcrEn));
    // A completion that is already pending is wiped, so the handler finds no flag and the callback
    // stays silent after the stop.
    sim_gpdma_write(s->dma_rx_channel, SimGpdmaCFCR, SimGpdmaCsrTcf);
}
