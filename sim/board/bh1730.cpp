/*
 * Simulates a light sensor on the I2C bus, turning a light level set from outside into the counts
 * a driver reads. The setters only store the light or fixed counts; the start of a bus read
 * computes the data registers from them and from the timing, gain and control registers the driver
 * wrote. A write transfer begins with a command byte that selects a register, and later bytes,
 * written or read, step through the registers from there. One chip state is shared by the bus
 * callbacks and the public functions under a single mutex, and every public function attaches the
 * chip first.
 */
#include "board/bh1730.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

#include "board/i2c.h"

namespace {

constexpr uint8_t kCommandBit = 0x80;
constexpr uint8_t kSpecialCommand = 0x60;
constexpr uint8_t kRegControl = 0x00;
constexpr uint8_t kRegTiming = 0x01;
constexpr uint8_t kRegGain = 0x07;
constexpr uint8_t kRegId = 0x12;
constexpr uint8_t kRegData0 = 0x14;
constexpr uint8_t kRegCount = 0x18;
constexpr uint8_t kControlPower = 0x01;
constexpr uint8_t kControlAdcEnable = 0x02;
constexpr uint8_t kControlValid = 0x10;
constexpr uint8_t kPartId = 0x71;
constexpr double kNominalItimeMs = 102.6;

struct Chip {
    std::array<uint8_t, kRegCount> regs{};
    // Kept across transfers, so a read continues at the register the preceding write selected.
    uint8_t pointer = 0;
    bool command_pending = true;
    bool fixed_counts = false;
    bool failing = false;
    uint16_t data0 = 0, data1 = 0;
    double lux = 0, ir_ratio = 0.2;
};

std::mutex lock;
Chip chip;

void power_on_defaults() {
    chip.regs = {};
    // 0xDA is 218, which leaves 256 - 218 = 38 steps of about 2.7 ms: the nominal 102.6 ms.
    chip.regs[kRegTiming] = 0xDA;
    chip.regs[kRegId] = kPartId;
}

double integration_ms() {
    // The register counts up to 256, so a larger value means a shorter time. Even 255 leaves one
    // step, so measure() never divides by zero.
    return 2.8e-3 * 964 * (256 - chip.regs[kRegTiming]);
}

double gain() {
    static constexpr double kGain[] = {1, 2, 64, 128};
    return kGain[chip.regs[kRegGain] & 3];
}

/* The counters a measurement with the current settings gives for the light. */
void measure() {
    if(!chip.fixed_counts) {
        double r = chip.ir_ratio;
        /* The data sheet's piece of the formula that applies to this ratio. */
        double a, b;
        if(r < 0.26) { a = 1.290; b = 2.733; }
        else if(r < 0.55) { a = 0.795; b = 0.859; }
        else if(r < 1.09) { a = 0.510; b = 0.345; }
        else { a = 0.276; b = 0.130; }
        // This is the lux formula solved for the counts. With the default timing, gain 1, 100 lux
        // and a ratio of 0.2, one count is worth about 0.744 lux, giving data0 = 134 and data1 =
        // 27.
        double per_count = (a - b * r) * kNominalItimeMs / integration_ms() / gain();
        // A ratio above about 2.12 makes the last piece negative; the counts are then zero.
        double d0 = per_count > 0 ? chip.lux / per_count : 0;
        // Bright light saturates at 65535 instead of wrapping.
        chip.data0 = uint16_t(std::clamp(std::lround(d0), 0L, 65535L));
        chip.data1 = uint16_t(std::clamp(std::lround(d0 * r), 0L, 65535L));
    }
    bool on = (chip.regs[kRegControl] & (kControlPower | kControlAdcEnable)) ==
              (kControlPower | kControlAdcEnable);
    // Without both control bits the registers read zero, but the stored counts stay for when the
    // chip is switched on.
    uint16_t d0 = on ? chip.data0 : 0, d1 = on ? chip.data1 : 0;
    chip.regs[kRegData0] = uint8_t(d0);
    chip.regs[kRegData0 + 1] = uint8_t(d0 >> 8);
    chip.regs[kRegData0 + 2] = uint8_t(d1);
    chip.regs[kRegData0 + 3] = uint8_t(d1 >> 8);
    if(on) {
        chip.regs[kRegControl] |= kControlValid;
    } else {
        chip.regs[kRegControl] &= uint8_t(~kControlValid);
    }
}

bool on_start(void*, bool read) {
    std::lock_guard guard(lock);
    if(chip.failing) return false;
    if(!read) chip.command_pending = true;
    // Measuring once at the start keeps the bytes of both counters consistent within one transfer.
    if(read) measure();
    return true;
}

bool on_write(void*, uint8_t byte) {
    std::lock_guard guard(lock);
    if(chip.command_pending) {
        chip.command_pending = false;
        if(!(byte & kCommandBit)) return false;
        if((byte & kSpecialCommand) == kSpecialCommand) return true; /* reset/interrupt commands */
        // Command 0x94 selects register 0x14. The mask allows up to 0x1F, so numbers from 0x18 on
        // are refused.
        chip.pointer = byte & 0x1F;
        return chip.pointer < kRegCount;
    }
    if(chip.pointer >= kRegCount) return false;
    uint8_t reg = chip.pointer++;
    // Writes from the ID register upwards are accepted and step the pointer, but change nothing.
    if(reg < kRegId) chip.regs[reg] = byte;
    return true;
}

uint8_t on_read(void*) {
    std::lock_guard guard(lock);
    return chip.pointer < kRegCount ? chip.regs[chip.pointer++] : 0xFF;
}

void on_stop(void*) {}

const SimI2cDeviceOps ops = {on_start, on_write, on_read, on_stop};

void ensure_attached() {
    static std::once_flag once;
    std::call_once(once, [] {
        {
            std::lock_guard guard(lock);
            power_on_defaults();
        }
        sim_i2c_attach(SimBh1730Address, &ops, nullptr);
    });
}

} // namespace

void sim_bh1730_attach(void) {
    ensure_attached();
}

void sim_bh1730_set_light(float lux, float ir_ratio) {
    ensure_attached();
    std::lock_guard guard(lock);
    chip.fixed_counts = false;
    chip.lux = lux;
    chip.ir_ratio = ir_ratio;
}

float sim_bh1730_lux(void) {
    ensure_attached();
    std::lock_guard guard(lock);
    return float(chip.lux);
}

float sim_bh1730_ir_ratio(void) {
    ensure_attached();
    std::lock_guard guard(lock);
    return float(chip.ir_ratio);
}

void sim_bh1730_set_counts(uint16_t data0, uint16_t data1) {
    ensure_attached();
    std::lock_guard guard(lock);
    // Lux and ratio keep their old values and are ignored until sim_bh1730_set_light is called
    // again.
    chip.fixed_counts = true;
    chip.data0 = data0;
    chip.data1 = data1;
}

void sim_bh1730_set_failing(bool failing) {
    ensure_attached();
    std::lock_guard guard(lock);
    chip.failing = failing;
}

uint8_t sim_bh1730_register(uint8_t reg) {
    ensure_attached();
    std::lock_guard guard(lock);
    // No measurement is made here, so the data registers show the counts of the last bus read.
    return reg < kRegCount ? chip.regs[reg] : 0;
}

void sim_bh1730_reset(void) {
    ensure_attached();
    std::lock_guard guard(lock);
    // This also ends a simulated failure and fixed counts and sets the light to dark; the chip
    // stays attached.
    chip = Chip{};
    power_on_defaults();
}
