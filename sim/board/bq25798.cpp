/*
 * Emulates the charger as a register array reached from two sides: I2C callbacks, where a write
 * start is followed by a pointer byte and then data, and functions that set the cable and battery
 * readings or raise flags. Both sides share one chip object under one mutex. Flags collect until
 * they are read over I2C, and an unmasked one pulses the interrupt pin after the mutex is
 * released. A write to the power switch field can end the process at once or leave a request that
 * is carried out when the cable goes.
 */
#include "board/bq25798.h"

#include <array>
#include <cmath>
#include <mutex>

#include "board/board.h"
#include "board/gpio.h"
#include "board/i2c.h"

namespace {

constexpr uint32_t kIntPort = 2; /* PC6 */
constexpr uint32_t kIntPin = 6;

constexpr uint8_t kRegChargeVoltage = 0x01;
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegResetBit = 0x40;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcIbus = 0x31;
constexpr uint8_t kRegAdcVbus = 0x35;
constexpr uint8_t kRegAdcVbat = 0x3B;
constexpr uint8_t kRegPartInfo = 0x48;
constexpr uint8_t kPartInfo = (3u << 3) | 1u; /* part number 3, revision 1 */

std::array<uint8_t, SimBq25798RegisterCount> defaults() {
    std::array<uint8_t, SimBq25798RegisterCount> r{};
    r[0x00] = 0x0C;                                 /* minimal system voltage */
    // Two-byte values are stored high byte first, here in units of 10 mV or 10 mA: 0x0690 is 1680,
    // hence 16.8 V.
    r[kRegChargeVoltage] = 0x06; r[0x02] = 0x90;    /* 16.8 V */
    r[kRegChargeCurrent] = 0x00; r[0x04] = 0x64;    /* 1 A */
    r[0x05] = 0x36;                                 /* input voltage limit */
    r[kRegInputCurrent] = 0x01; r[0x07] = 0x2C;     /* 3 A */
    r[0x08] = 0xC3;
    r[kRegTermination] = 0x05;
    r[0x0A] = 0x7A; r[0x0B] = 0x0D; r[0x0C] = 0xD8; r[0x0D] = 0x4B; r[0x0E] = 0x3D;
    r[0x0F] = 0xA2; r[0x10] = 0x85; r[0x11] = 0x00; r[0x12] = 0x00; r[0x13] = 0x00;
    r[0x14] = 0x16; r[0x15] = 0xAA; r[0x16] = 0xC0; r[0x17] = 0x7A; r[0x18] = 0x54;
    r[kRegPartInfo] = kPartInfo;
    return r;
}

struct Chip {
    std::array<uint8_t, SimBq25798RegisterCount> regs = defaults();
    uint8_t pointer = 0;
    bool pointer_set = false;
    bool power_off_pending = false; /* ship mode or shutdown asked for while on the cable */
};

std::mutex lock;
Chip chip;

constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kSdrvShutdown = 1, kSdrvShip = 2, kSdrvSystemReset = 3;

bool on_cable() {
    return chip.regs[kRegStatus0] & 0x01;
}

/* The battery FET switch: the board loses power (or power-cycles) as the chip says. Ship mode
 * and shutdown wait for the cable to go, as on the chip. */
void apply_sdrv(uint8_t control) {
    // Bits 2 and 1 select the mode: 0x04 gives 2, ship. The lock is held here, so shutdown hooks
    // must not call functions of this model that take it.
    uint8_t mode = (control >> 1) & 3u;
    if(mode == kSdrvSystemReset) sim_board_system_reset();
    if(mode == kSdrvShutdown || mode == kSdrvShip) {
        if(!on_cable()) sim_board_power_off();
        chip.power_off_pending = true;
    }
}


uint32_t masks() {
    return uint32_t(chip.regs[kRegMask0]) | uint32_t(chip.regs[kRegMask0 + 1]) << 8 |
           uint32_t(chip.regs[kRegMask0 + 2]) << 16 | uint32_t(chip.regs[kRegMask0 + 3]) << 24;
}

void put16(uint8_t reg, uint16_t value) {
    chip.regs[reg] = uint8_t(value >> 8);
    chip.regs[reg + 1] = uint8_t(value);
}

/* Returns whether the interrupt pin must pulse. Under the lock. */
bool raise_locked(uint32_t flags) {
    // Bits are added to those not yet read, masked or not: flags 0x100 sets bit 0 of register
    // 0x23.
    for(int i = 0; i < 4; i++) chip.regs[kRegFlag0 + i] |= uint8_t(flags >> (8 * i));
    return (flags & ~masks()) != 0;
}

void pulse_interrupt() {
    /* The chip drives INT low for 256 us; the core sees a falling and a rising edge. */
    sim_gpio_drive(kIntPort, kIntPin, false);
    sim_gpio_release(kIntPort, kIntPin);
}

bool on_start(void*, bool read) {
    std::lock_guard guard(lock);
    // A read start keeps the pointer, so writing 0x22 and then starting a read begins at register
    // 0x22.
    if(!read) chip.pointer_set = false;
    return true;
}

bool on_write(void*, uint8_t byte) {
    std::lock_guard guard(lock);
    if(!chip.pointer_set) {
        chip.pointer = byte;
        chip.pointer_set = true;
        return byte < SimBq25798RegisterCount;
    }
    if(chip.pointer >= SimBq25798RegisterCount) return false;
    // The pointer moves on before the special cases, so a reset or a dropped write to a read-only
    // register still advances it.
    uint8_t reg = chip.pointer++;
    if(reg == kRegTermination && (byte & kRegResetBit)) {
        // The written byte is dropped, so the reset bit reads back as 0 from the defaults.
        chip.regs = defaults();
        return true;
    }
    if(reg >= kRegStatus0 && reg < kRegMask0) return true; /* status and flags are read-only */
    chip.regs[reg] = byte;
    if(reg == kRegChargerControl2) apply_sdrv(byte);
    return true;
}

uint8_t on_read(void*) {
    std::lock_guard guard(lock);
    if(chip.pointer >= SimBq25798RegisterCount) return 0xFF;
    uint8_t reg = chip.pointer++;
    uint8_t value = chip.regs[reg];
    if(reg >= kRegFlag0 && reg < kRegFlag0 + 4) chip.regs[reg] = 0; /* flags clear when read */
    return value;
}

void on_stop(void*) {}

const SimI2cDeviceOps ops = {on_start, on_write, on_read, on_stop};

void ensure_attached() {
    static std::once_flag once;
    std::call_once(once, [] {
        sim_i2c_attach(SimBq25798Address, &ops, nullptr);
        sim_gpio_set_board_pull(kIntPort, kIntPin, SimGpioPullUp);
    });
}

} // namespace

void sim_bq25798_attach(void) {
    ensure_attached();
}

void sim_bq25798_set_state(const SimBq25798State* state) {
    ensure_attached();
    bool pulse;
    {
        std::lock_guard guard(lock);
        auto& r = chip.regs;
        // Taken before the status byte is overwritten, since the flag below is raised only when
        // the cable comes or goes.
        bool was_present = r[kRegStatus0] & 0x01;
        r[kRegStatus0] = uint8_t((state->vbus_present ? 0x01 : 0) | (state->power_good ? 0x08 : 0));
        // VBUS code 1 and charge code 3 give 0x02 | 0x60 = 0x62.
        r[kRegStatus0 + 1] = uint8_t((state->vbus_stat & 0xF) << 1 | ((state->chg_stat & 7) << 5));
        r[kRegStatus0 + 2] = uint8_t(state->vbat_present ? 0x01 : 0);
        put16(kRegAdcIbus, state->ibus_ma);
        put16(kRegAdcIbus + 2, uint16_t(state->ibat_ma));
        put16(kRegAdcVbus, state->vbus_mv);
        put16(kRegAdcVbat, state->vbat_mv);
        put16(kRegAdcVbat + 2, state->vsys_mv);
        put16(kRegAdcVbat + 4, uint16_t(std::lround(state->ts_percent / 0.0976563)));
        // Half-degree steps in two's complement: -10 degrees become -20, stored as 0xFFEC.
        put16(kRegAdcVbat + 6, uint16_t(int16_t(std::lround(state->die_celsius / 0.5))));
        pulse = was_present != state->vbus_present && raise_locked(0x1u);
        // Carries out a ship or shutdown request that apply_sdrv left waiting for the cable.
        if(!state->vbus_present && chip.power_off_pending) sim_board_power_off();
    }
    // Pulsed with the lock released, so that code reacting to the edge can read the chip's flags.
    if(pulse) pulse_interrupt();
}

uint8_t sim_bq25798_register(uint8_t reg) {
    ensure_attached();
    std::lock_guard guard(lock);
    return reg < SimBq25798RegisterCount ? chip.regs[reg] : 0;
}

void sim_bq25798_set_register(uint8_t reg, uint8_t value) {
    ensure_attached();
    std::lock_guard guard(lock);
    // Stores directly, without the read-only, reset and power switch handling of on_write.
    if(reg < SimBq25798RegisterCount) chip.regs[reg] = value;
}

void sim_bq25798_raise_flags(uint32_t flags) {
    ensure_attached();
    bool pulse;
    {
        std::lock_guard guard(lock);
        pulse = raise_locked(flags);
    }
    if(pulse) pulse_interrupt();
}

void sim_bq25798_reset(void) {
    ensure_attached();
    std::lock_guard guard(lock);
    chip = Chip{};
}
