/*
 * Runs blocking I2C transfers by polling the controller's flags. A caller acquires the bus through
 * a handle, which locks the mutex, turns on the clock and sets up pins and controller; release
 * undoes this in reverse. The read and write calls between them end in one transaction routine,
 * which cuts the data into pieces the hardware can count and moves each byte by byte against a
 * common deadline. Misuse crashes, while a busy bus, a missing acknowledge or a timeout returns
 * false.
 */
#include "mivo_hal_i2c.h"

#include "i2c_registers.h"
#include "hal_critical_i.h"
#include "hal_wait_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_bus.h"
#include "mivo_hal_gpio.h"

namespace {

constexpr uint32_t kTiming = 0x10F02A89u; /* about 400 kHz from the 160 MHz kernel clock */
constexpr GpioAltFn kI2cAltFn = 4;
// The controller's byte counter has 8 bits, so one piece cannot be longer.
constexpr size_t kMaxPiece = 255;

// The bus-wide half of the work. Init must come before the first lock, because it creates the
// mutex that Lock and Unlock use.
void bus_event(MivoHalI2cBus* bus, MivoHalI2cBusEvent event) {
    switch(event) {
    case MivoHalI2cBusEventInit:
        bus->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
        bus->current_handle = nullptr;
        break;
    case MivoHalI2cBusEventDeinit:
        mivo_mutex_free(bus->mutex);
        bus->mutex = nullptr;
        break;
    case MivoHalI2cBusEventLock:
        mivo_check(mivo_mutex_acquire(bus->mutex, MivoWaitForever) == MivoStatusOk);
        break;
    case MivoHalI2cBusEventUnlock:
        mivo_check(mivo_mutex_release(bus->mutex) == MivoStatusOk);
        break;
    case MivoHalI2cBusEventActivate: {
        /* Kernel clock PCLK1. */
        HalCritical critical;
        mivo_hal_bus_enable(MivoHalBusI2C1);
        break;
    }
    case MivoHalI2cBusEventDeactivate: {
        HalCritical critical;
        mivo_hal_bus_disable(MivoHalBusI2C1);
        break;
    }
    }
}

void handle_event(MivoHalI2cBusHandle* handle, MivoHalI2cBusHandleEvent event) {
    (void)handle;
    if(event == MivoHalI2cBusHandleEventActivate) {
        mivo_hal_gpio_init_ex(&gpio_i2c_sda, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kI2cAltFn);
        mivo_hal_gpio_init_ex(&gpio_i2c_scl, GpioModeAltFunctionOpenDrain, GpioPullNo, GpioSpeedLow, kI2cAltFn);
        // The timing register may be changed only while the controller is disabled, so the enable
        // bit is written last.
        sim_i2c_write(SimI2cCR1, 0);
        sim_i2c_write(SimI2cTIMINGR, kTiming);
        /* Analog filter on, digital filter off, clock stretching allowed, general call off. */
        sim_i2c_write(SimI2cCR1, 0);
        // Both own addresses are off, so the controller does not answer other masters.
        sim_i2c_write(SimI2cOAR1, 0);
        sim_i2c_write(SimI2cOAR2, 0);
        sim_i2c_write(SimI2cCR2, SimI2cCr2Autoend);
        sim_i2c_write(SimI2cCR1, SimI2cCr1Pe);
    } else {
        sim_i2c_write(SimI2cCR1, 0);
        mivo_hal_gpio_write(&gpio_i2c_sda, true);
        mivo_hal_gpio_write(&gpio_i2c_scl, true);
        mivo_hal_gpio_init_simple(&gpio_i2c_sda, GpioModeAnalog);
        mivo_hal_gpio_init_simple(&gpio_i2c_scl, GpioModeAnalog);
    }
}

// Checks that the bus is held through this handle, not which thread holds it.
void check_holder(MivoHalI2cBusHandle* handle) {
    mivo_check(handle != nullptr && handle->bus != nullptr);
    mivo_check(handle->bus->current_handle == handle);
}

uint32_t isr() {
    return sim_i2c_read(SimI2cISR);
}

/* One piece: every byte moved and its end condition seen before the deadline. */
bool move_piece(uint8_t* data, size_t size, bool read, bool ends_with_stop, KernelTick deadline) {
    // The time left until the deadline, or 0 once it has passed. The signed difference stays right
    // when the tick counter wraps, but it limits a timeout to less than 2^31 ticks; a larger one
    // counts as expired at once.
    auto left = [&]() -> uint32_t {
        KernelTick now = kernel_tick();
        return int32_t(deadline - now) > 0 ? deadline - now : 0;
    };
    // A stop without a transfer-complete flag means the transfer ended early, as when the target
    // does not acknowledge. Watching for it ends the wait at once instead of at the deadline.
    auto aborted = [] {
        uint32_t flags = isr();
        return (flags & SimI2cIsrStopf) && !(flags & (SimI2cIsrTc | SimI2cIsrTcr));
    };
    for(size_t done = 0; done < size; done++) {
        uint32_t ready_flag = read ? SimI2cIsrRxne : SimI2cIsrTxis;
        bool ready = hal_wait_until([&] { return (isr() & ready_flag) || aborted(); }, left());
        // The ready flag decides, even if a stop was seen too: the last byte of a read may still
        // be waiting when the stop is already on the bus.
        if(!ready || !(isr() & ready_flag)) return false;
        if(read) {
            data[done] = uint8_t(sim_i2c_read(SimI2cRXDR));
        } else {
            sim_i2c_write(SimI2cTXDR, data[done]);
        }
    }
    // With automatic stop the end shows as the stop flag. Otherwise the controller holds the bus
    // and reports completion, by one flag before a restart and by the other when more bytes are to
    // be loaded.
    uint32_t end_flags = ends_with_stop ? SimI2cIsrStopf : (SimI2cIsrTc | SimI2cIsrTcr);
    bool ended = hal_wait_until([&] { return (isr() & end_flags) != 0; }, left());
    return ended && !(isr() & SimI2cIsrNackf);
}

// Moves one piece and clears its flags on success and failure alike. A stop flag left set would
// look like an early end to the next piece.
bool transfer_piece(uint8_t* data, size_t size, bool read, bool ends_with_stop, KernelTick deadline) {
    bool ok = move_piece(data, size, read, ends_with_stop, deadline);
    /* The stop flag is cleared after every piece; after a failure the acknowledge failure too,
     * so the next transfer starts clean. */
    sim_i2c_write(SimI2cICR, SimI2cIcrStopcf | (ok ? 0u : SimI2cIcrNackcf));
    return ok;
}

bool transaction(MivoHalI2cBusHandle* handle, uint16_t address, bool ten_bit, uint8_t* data,
    size_t size, bool read, MivoHalI2cBegin begin, MivoHalI2cEnd end, uint32_t timeout_ms) {
    check_holder(handle);
    mivo_check(data != nullptr && size > 0);
    mivo_check(begin <= MivoHalI2cBeginResume && end <= MivoHalI2cEndPause);
    // One deadline for the whole call, with a tick counted as a millisecond. If the bus takes 30
    // of 100 ms to become idle, the pieces share the remaining 70.
    const KernelTick deadline = kernel_tick() + timeout_ms;

    uint32_t start_bits = 0;
    bool direction_read = read;
    if(begin == MivoHalI2cBeginStart || begin == MivoHalI2cBeginRestart) {
        start_bits = SimI2cCr2Start;
        if(begin == MivoHalI2cBeginRestart && read && ten_bit) start_bits |= SimI2cCr2Head10r;
    }
    // Only a fresh start waits for an idle bus. A restart or resume continues a transfer that
    // still holds the bus, so waiting there would run into the timeout.
    if(begin == MivoHalI2cBeginStart) {
        bool idle = hal_wait_until([] { return !(isr() & SimI2cIsrBusy); }, timeout_ms);
        if(!idle) return false;
    }

    bool result = false;
    bool first = true;
    while(size > 0) {
        size_t piece = size < kMaxPiece ? size : kMaxPiece;
        // Pieces before the last one pause, and the last takes the caller's end: 600 bytes go as
        // 255, 255 and 90. Exactly 255 bytes fit in one piece, while 256 need 255 and 1.
        MivoHalI2cEnd piece_end = size >= 256 ? MivoHalI2cEndPause : end;
        uint32_t end_bits = piece_end == MivoHalI2cEndStop    ? SimI2cCr2Autoend
                            : piece_end == MivoHalI2cEndPause ? SimI2cCr2Reload
                                                              : 0u;
        // The address is not shifted here. The controller takes a 7-bit address from bits 7 to 1,
        // so callers pass it already shifted left: 0x50 is given as 0xA0. The start bits go out
        // with the first piece only.
        uint32_t cr2 = (address & SimI2cCr2SaddMask) | (ten_bit ? SimI2cCr2Add10 : 0u) |
                       (direction_read ? SimI2cCr2RdWrn : 0u) |
                       (uint32_t(piece) << SimI2cCr2NbytesShift) | end_bits |
                       (first ? start_bits : 0u);
        sim_i2c_write(SimI2cCR2, cr2);
        result = transfer_piece(data, piece, read, piece_end == MivoHalI2cEndStop, deadline);
        // Earlier bytes may already have been sent or stored, so after a failed read the buffer
        // can be partly filled.
        if(!result) return false;
        data += piece;
        size -= piece;
        first = false;
    }
    return result;
}

} // namespace

MivoHalI2cBus mivo_hal_i2c_bus_1 = {1, nullptr, bus_event, nullptr};
MivoHalI2cBusHandle mivo_hal_i2c_handle_1 = {&mivo_hal_i2c_bus_1, handle_event};

void mivo_hal_i2c_init_early(void) {
    // Has to run before the first acquire; until then the bus has no mutex.
    mivo_hal_i2c_bus_1.callback(&mivo_hal_i2c_bus_1, MivoHalI2cBusEventInit);
}

void mivo_hal_i2c_deinit_early(void) {
    mivo_hal_i2c_bus_1.callback(&mivo_hal_i2c_bus_1, MivoHalI2cBusEventDeinit);
}

void mivo_hal_i2c_init(void) {
    MIVO_LOG_I("MivoHalI2c", "Init OK");
}

void mivo_hal_i2c_acquire(MivoHalI2cBusHandle* handle) {
    mivo_check(handle != nullptr && handle->bus != nullptr);
    MivoHalI2cBus* bus = handle->bus;
    // Waits without limit for the current holder. The handle is recorded only under the lock, and
    // the clock comes on before the handle's callback writes controller registers.
    bus->callback(bus, MivoHalI2cBusEventLock);
    mivo_check(bus->current_handle == nullptr);
    bus->current_handle = handle;
    bus->callback(bus, MivoHalI2cBusEventActivate);
    handle->callback(handle, MivoHalI2cBusHandleEventActivate);
}

void mivo_hal_i2c_release(MivoHalI2cBusHandle* handle) {
    check_holder(handle);
    MivoHalI2cBus* bus = handle->bus;
    handle->callback(handle, MivoHalI2cBusHandleEventDeactivate);
    bus->callback(bus, MivoHalI2cBusEventDeactivate);
    // Cleared while the lock is still held. The next holder checks for null right after locking
    // and would crash otherwise.
    bus->current_handle = nullptr;
    bus->callback(bus, MivoHalI2cBusEventUnlock);
}

bool mivo_hal_i2c_tx_ext(MivoHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
    const uint8_t* data, size_t size, MivoHalI2cBegin begin, MivoHalI2cEnd end, uint32_t timeout_ms) {
    // Dropping const is harmless because the write direction only reads from the buffer.
    return transaction(handle, address, ten_bit, const_cast<uint8_t*>(data), size, false, begin,
        end, timeout_ms);
}

bool mivo_hal_i2c_rx_ext(MivoHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
    uint8_t* data, size_t size, MivoHalI2cBegin begin, MivoHalI2cEnd end, uint32_t timeout_ms) {
    return transaction(handle, address, ten_bit, data, size, true, begin, end, timeout_ms);
}

bool mivo_hal_i2c_tx(MivoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
    uint32_t timeout_ms) {
    mivo_check(timeout_ms > 0);
    return mivo_hal_i2c_tx_ext(handle, address, false, data, size, MivoHalI2cBeginStart,
        MivoHalI2cEndStop, timeout_ms);
}

bool mivo_hal_i2c_rx(MivoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
    uint32_t timeout_ms) {
    mivo_check(timeout_ms > 0);
    return mivo_hal_i2c_rx_ext(handle, address, false, data, size, MivoHalI2cBeginStart,
        MivoHalI2cEndStop, timeout_ms);
}

// Two complete transfers with a stop between them, not a repeated start. Each gets the full
// timeout, so 50 ms can become about 100 ms in total. The read is skipped when the write fails.
bool mivo_hal_i2c_trx(MivoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
    size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms) {
    return mivo_hal_i2c_tx(handle, address, tx_data, tx_size, timeout_ms) &&
           mivo_hal_i2c_rx(handle, address, rx_data, rx_size, timeout_ms);
}

bool mivo_hal_i2c_read_reg_8(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
    uint8_t* data, uint32_t timeout_ms) {
    // Passing the address of a parameter works because the transfer has finished before the call
    // returns.
    return mivo_hal_i2c_trx(handle, i2c_addr, &reg_addr, 1, data, 1, timeout_ms);
}

bool mivo_hal_i2c_read_mem(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr,
    uint8_t* data, size_t len, uint32_t timeout_ms) {
    return mivo_hal_i2c_trx(handle, i2c_addr, &mem_addr, 1, data, len, timeout_ms);
}

bool mivo_hal_i2c_write_reg_8(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
    uint8_t data, uint32_t timeout_ms) {
    const uint8_t bytes[] = {reg_addr, data};
    return mivo_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout_ms);
}

bool mivo_hal_i2c_write_reg_16(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
    uint16_t data, uint32_t timeout_ms) {
    // The high byte goes first: 0x1234 is sent as 0x12, 0x34 after the register address.
    const uint8_t bytes[] = {reg_addr, uint8_t(data >> 8), uint8_t(data)};
    return mivo_hal_i2c_tx(handle, i2c_addr, bytes, sizeof(bytes), timeout_ms);
}
