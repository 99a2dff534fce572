/*
 * Drives the light sensor over I2C and turns its two raw counters into lux. Register traffic runs
 * inside a scoped hold that acquires the bus handle and releases it on every return path.
 * bh1730_init has to succeed first, because the conversion formula assumes the integration time
 * and gain it writes.
 */
#include "bh1730.h"

#include "mivo/core/check.h"

namespace {

constexpr uint8_t kAddress = 0x52;
constexpr uint32_t kTimeoutMs = 50;
// ORed into each register address before it goes on the bus: 0x14 is sent as 0x94.
constexpr uint8_t kCommand = 0x80;
constexpr uint8_t kRegControl = 0x00;
constexpr uint8_t kRegTiming = 0x01;
constexpr uint8_t kRegGain = 0x07;
constexpr uint8_t kControlPowerAdc = 0x03;
constexpr uint8_t kTiming38Cycles = 0xDA;
constexpr uint8_t kGainX1 = 0x00;

/* 102.6 ms nominal over the configured 38 x 964 x 2.8 us. */
constexpr float kIntegrationScale = 102.6f / 102.5696f;

/* The I2C handle for the length of one call. */
class BusHold {
public:
    explicit BusHold(MivoHalI2cBusHandle* handle) : handle_(handle) { mivo_hal_i2c_acquire(handle_); }
    ~BusHold() { mivo_hal_i2c_release(handle_); }
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;

private:
    MivoHalI2cBusHandle* handle_;
};

bool write_register(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t value) {
    return mivo_hal_i2c_write_reg_8(handle, kAddress, uint8_t(kCommand | reg), value, kTimeoutMs);
}

} // namespace

float bh1730_counts_to_lux(uint16_t data0, uint16_t data1) {
    // Guards the division below; a zero first counter gives 0 lux whatever the second one holds.
    if(data0 == 0) return 0.0f;
    float d0 = data0, d1 = data1;
    float ratio = d1 / d0;
    float lux;
    // The ratio picks the line to apply. Counts 1000 and 400 give 0.4, so the second case yields
    // 795 - 343.6 = 451.4, about 451.5 after scaling.
    if(ratio < 0.26f) {
        lux = 1.290f * d0 - 2.733f * d1;
    } else if(ratio < 0.55f) {
        lux = 0.795f * d0 - 0.859f * d1;
    } else if(ratio < 1.09f) {
        lux = 0.510f * d0 - 0.345f * d1;
    } else if(ratio < 2.13f) {
        lux = 0.276f * d0 - 0.130f * d1;
    } else {
        // The previous line has fallen to about zero by ratio 2.13 and would go negative beyond
        // it.
        lux = 0.0f;
    }
    return lux * kIntegrationScale;
}

bool bh1730_init(MivoHalI2cBusHandle* handle) {
    mivo_check(handle != nullptr);
    BusHold hold(handle);
    return write_register(handle, kRegControl, kControlPowerAdc) &&
           write_register(handle, kRegTiming, kTiming38Cycles) &&
           write_register(handle, kRegGain, kGainX1);
}

bool bh1730_read_raw_data(MivoHalI2cBusHandle* handle, uint16_t* value, uint8_t reg) {
    mivo_check(handle != nullptr && value != nullptr);
    uint8_t bytes[2];
    bool ok;
    {
        BusHold hold(handle);
        ok = mivo_hal_i2c_read_mem(handle, kAddress, uint8_t(kCommand | reg), bytes, sizeof(bytes),
            kTimeoutMs);
    }
    // Low byte first: 0x34, 0x12 becomes 0x1234.
    if(ok) *value = uint16_t(bytes[0] | bytes[1] << 8);
    return ok;
}

bool bh1730_read_raw_data0(MivoHalI2cBusHandle* handle, uint16_t* value) {
    return bh1730_read_raw_data(handle, value, BH1730_REG_DATA0);
}

bool bh1730_read_raw_data1(MivoHalI2cBusHandle* handle, uint16_t* value) {
    return bh1730_read_raw_data(handle, value, BH1730_REG_DATA1);
}

bool bh1730_read_lux(MivoHalI2cBusHandle* handle, float* lux) {
    mivo_check(handle != nullptr && lux != nullptr);
    uint8_t bytes[4];
    bool ok;
    {
        BusHold hold(handle);
        // Four bytes starting at DATA0 run on through DATA1, so both counters come from a single
        // transfer.
        ok = mivo_hal_i2c_read_mem(handle, kAddress, uint8_t(kCommand | BH1730_REG_DATA0), bytes,
            sizeof(bytes), kTimeoutMs);
    }
    if(!ok) return false;
    *lux = bh1730_counts_to_lux(uint16_t(bytes[0] | bytes[1] << 8), uint16_t(bytes[2] | bytes[3] << 8));
    return true;
}
