/*
 * Runs I2C transfers as a side effect of register accesses. Writes to CR2 start, continue or stop
 * a transfer, and writes to TXDR and reads of RXDR move its bytes; the device's callbacks run
 * inside those calls. `bus.phase` says what the next access may do, `bus.remaining` counts down
 * the current piece, and end_of_piece() picks what follows it. One mutex guards the bus and the
 * device table: the public functions take it, and the helpers that touch the bus expect it held.
 */
#include "board/i2c.h"

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "board/bh1730.h"
#include "board/bq25798.h"
#include "board/gpio.h"

namespace {

constexpr uint32_t kPortB = 1;
constexpr uint32_t kSclPin = 8;
constexpr uint32_t kSdaPin = 9;

struct Device {
    const SimI2cDeviceOps* ops = nullptr;
    void* context = nullptr;
};

// Write and Read have bytes of a piece outstanding. Reload waits for a CR2 write without START
// that programs the next piece; Complete waits for a START or STOP. A START is ignored in Write,
// Read and Reload.
enum class Phase { Idle, Write, Read, Reload, Complete };

struct Bus {
    uint32_t cr1 = 0, cr2 = 0, oar1 = 0, oar2 = 0, timingr = 0;
    // Holds just the latched flags; isr() derives TXIS, TXE, RXNE and BUSY from the other fields.
    uint32_t flags = 0; /* NACKF STOPF TC TCR */
    Phase phase = Phase::Idle;
    // Bytes of this piece still to move. A received byte counts until the core takes it from RXDR.
    uint32_t remaining = 0;
    uint8_t rxdr = 0;
    bool rx_full = false;
    bool txis = false;
    // Points into `devices` from an acknowledged start to the stop, otherwise null.
    Device* current = nullptr;
    bool stuck = false;
    bool recording = false;
    std::vector<SimI2cTransaction> log;
};

std::mutex lock;
Bus bus;
std::array<Device, 128> devices;

/* The bus as the board has it: pull-ups on both lines and the two chips. */
void board_pull_ups() {
    static std::once_flag once;
    // Callers come here before taking `lock`: sim_i2c_attach takes the same non-recursive mutex,
    // so a chip attaching itself under the lock would deadlock.
    std::call_once(once, [] {
        sim_gpio_set_board_pull(kPortB, kSclPin, SimGpioPullUp);
        sim_gpio_set_board_pull(kPortB, kSdaPin, SimGpioPullUp);
        sim_bq25798_attach();
        sim_bh1730_attach();
    });
}

SimI2cTransaction* current_record() {
    return bus.recording && !bus.log.empty() ? &bus.log.back() : nullptr;
}

void record_byte(uint8_t byte) {
    if(SimI2cTransaction* t = current_record()) {
        // `length` goes on counting once `data` is full: a 70-byte transfer reports 70 with the
        // first 64 bytes stored.
        if(t->length < sizeof(t->data)) t->data[t->length] = byte;
        t->length++;
    }
}

// Also ends a start that nobody acknowledged; `current` is null then, so no device is told.
void stop_condition() {
    if(bus.current && bus.current->ops->stop) bus.current->ops->stop(bus.current->context);
    if(SimI2cTransaction* t = current_record()) t->stopped = true;
    bus.current = nullptr;
    bus.phase = Phase::Idle;
    bus.txis = false;
    bus.rx_full = false;
    bus.flags |= SimI2cIsrStopf;
}

// Takes the byte from the device before the core asks for it, so the record can hold a byte that
// the core never reads.
void fetch() {
    bus.rxdr = bus.current->ops->read(bus.current->context);
    record_byte(bus.rxdr);
    bus.rx_full = true;
}

/* After the last byte of a piece: reload, stop or wait for a restart. */
void end_of_piece() {
    // RELOAD is tested first and so wins over AUTOEND when both are set.
    if(bus.cr2 & SimI2cCr2Reload) {
        bus.phase = Phase::Reload;
        bus.flags |= SimI2cIsrTcr;
    } else if(bus.cr2 & SimI2cCr2Autoend) {
        stop_condition();
    } else {
        bus.phase = Phase::Complete;
        bus.flags |= SimI2cIsrTc;
    }
}

void record_piece() {
    if(SimI2cTransaction* t = current_record()) {
        if(t->piece_count < 8) {
            t->pieces[t->piece_count] = SimI2cPiece{uint8_t(bus.cr2 >> SimI2cCr2NbytesShift),
                (bus.cr2 & SimI2cCr2Reload) != 0, (bus.cr2 & SimI2cCr2Autoend) != 0};
        }
        t->piece_count++;
    }
}

void begin_piece(bool read) {
    record_piece();
    bus.remaining = (bus.cr2 >> SimI2cCr2NbytesShift) & 0xFFu;
    bus.phase = read ? Phase::Read : Phase::Write;
    // A piece of zero bytes ends at once. With AUTOEND and no RELOAD, an address probe therefore
    // shows STOPF without NACKF when the device answers.
    if(bus.remaining == 0) {
        end_of_piece();
    } else if(read) {
        fetch();
    } else {
        bus.txis = true;
    }
}

void start_condition() {
    bool read = bus.cr2 & SimI2cCr2RdWrn;
    // SADD holds a 7-bit address shifted left by one: 0xD6 gives 0x6B.
    uint8_t address = uint8_t((bus.cr2 & SimI2cCr2SaddMask) >> 1) & 0x7Fu;
    if(bus.recording) {
        SimI2cTransaction t{};
        t.address = address;
        t.read = read;
        bus.log.push_back(t);
    }
    // NACKF and STOPF stay set across a start until ICR clears them or the peripheral is disabled.
    bus.flags &= ~uint32_t(SimI2cIsrTc | SimI2cIsrTcr);
    Device& device = devices[address];
    bool acked = device.ops && device.ops->start(device.context, read);
    if(SimI2cTransaction* t = current_record()) t->acked = acked;
    if(!acked) {
        bus.flags |= SimI2cIsrNackf;
        bus.current = nullptr;
        stop_condition();
        return;
    }
    bus.current = &device;
    begin_piece(read);
}

void write_cr2(uint32_t value) {
    // START and STOP act once and are not stored, so CR2 reads back without them. With PE off or
    // the bus stuck, the rest is stored and nothing else happens.
    bus.cr2 = value & ~uint32_t(SimI2cCr2Start | SimI2cCr2Stop);
    if(!(bus.cr1 & SimI2cCr1Pe) || bus.stuck) return;
    if(value & SimI2cCr2Start) {
        if(bus.phase == Phase::Idle || bus.phase == Phase::Complete) start_condition();
        return;
    }
    if(bus.phase == Phase::Reload) {
        bus.flags &= ~uint32_t(SimI2cIsrTcr);
        begin_piece(bus.cr2 & SimI2cCr2RdWrn);
        return;
    }
    if((value & SimI2cCr2Stop) && bus.phase == Phase::Complete) stop_condition();
}

void write_txdr(uint8_t byte) {
    if(bus.phase != Phase::Write || !bus.txis) return;
    bus.txis = false;
    // Recorded before the device answers, so a refused byte is in the log too.
    record_byte(byte);
    if(!bus.current->ops->write(bus.current->context, byte)) {
        bus.flags |= SimI2cIsrNackf;
        stop_condition();
        return;
    }
    // With NBYTES = 2 the first byte leaves 1 and raises TXIS again; the second leaves 0 and ends
    // the piece.
    if(--bus.remaining > 0) {
        bus.txis = true;
    } else {
        end_of_piece();
    }
}

uint8_t read_rxdr() {
    if(!bus.rx_full) return bus.rxdr;
    // Copied first because fetch() below overwrites `rxdr` with the next byte.
    uint8_t byte = bus.rxdr;
    bus.rx_full = false;
    if(bus.phase == Phase::Read) {
        if(--bus.remaining > 0) {
            fetch();
        } else {
            end_of_piece();
        }
    }
    return byte;
}

uint32_t isr() {
    uint32_t value = bus.flags;
    if(bus.txis) value |= SimI2cIsrTxis;
    if(!bus.txis || bus.phase != Phase::Write) value |= SimI2cIsrTxe;
    if(bus.rx_full) value |= SimI2cIsrRxne;
    if(bus.stuck || bus.phase != Phase::Idle) value |= SimI2cIsrBusy;
    return value;
}

} // namespace

uint32_t sim_i2c_read(SimI2cReg reg) {
    board_pull_ups();
    std::lock_guard guard(lock);
    switch(reg) {
    case SimI2cCR1: return bus.cr1;
    case SimI2cCR2: return bus.cr2;
    case SimI2cOAR1: return bus.oar1;
    case SimI2cOAR2: return bus.oar2;
    case SimI2cTIMINGR: return bus.timingr;
    case SimI2cISR: return isr();
    case SimI2cRXDR: return read_rxdr();
    case SimI2cICR:
    case SimI2cTXDR: return 0;
    }
    return 0;
}

void sim_i2c_write(SimI2cReg reg, uint32_t value) {
    board_pull_ups();
    std::lock_guard guard(lock);
    switch(reg) {
    case SimI2cCR1:
        // Applies when PE goes from 1 to 0; the device gets no stop callback and the log is kept.
        if(!(value & SimI2cCr1Pe) && (bus.cr1 & SimI2cCr1Pe)) {
            /* Disabling the peripheral abandons whatever was under way. */
            bus.phase = Phase::Idle;
            bus.current = nullptr;
            bus.txis = bus.rx_full = false;
            bus.flags = 0;
        }
        bus.cr1 = value;
        break;
    case SimI2cCR2: write_cr2(value); break;
    case SimI2cOAR1: bus.oar1 = value; break;
    case SimI2cOAR2: bus.oar2 = value; break;
    case SimI2cTIMINGR: bus.timingr = value; break;
    // The clear bits sit at the same positions as their flags, so the value serves directly as the
    // mask.
    case SimI2cICR: bus.flags &= ~value; break;
    case SimI2cTXDR: write_txdr(uint8_t(value)); break;
    case SimI2cISR:
    case SimI2cRXDR: break;
    }
}

void sim_i2c_attach(uint8_t address, const SimI2cDeviceOps* ops, void* context) {
    std::lock_guard guard(lock);
    // The mask keeps the index within the 128 entries. Attaching to an occupied address replaces
    // the device there.
    devices[address & 0x7Fu] = Device{ops, context};
}

void sim_i2c_detach(uint8_t address) {
    std::lock_guard guard(lock);
    devices[address & 0x7Fu] = Device{};
}

void sim_i2c_set_stuck(bool stuck) {
    std::lock_guard guard(lock);
    bus.stuck = stuck;
}

void sim_i2c_record(bool on) {
    std::lock_guard guard(lock);
    bus.recording = on;
    // Switching recording off clears the log as well, so fetch the records before that.
    bus.log.clear();
}

// Returns the number recorded, not the number copied: 5 records with a capacity of 3 copy 3 and
// return 5.
size_t sim_i2c_recorded(SimI2cTransaction* out, size_t capacity) {
    std::lock_guard guard(lock);
    size_t count = bus.log.size() < capacity ? bus.log.size() : capacity;
    for(size_t i = 0; i < count; i++) out[i] = bus.log[i];
    return bus.log.size();
}

void sim_i2c_reset(void) {
    std::lock_guard guard(lock);
    // The stuck state, the recording switch and the log are part of Bus and go as well.
    bus = Bus{};
}
