/*
 * Configures and monitors the battery charger through small register helpers that share one bus
 * address and timeout. The setters scale physical units to register steps, and the getters read
 * runs of registers and decode them. No state is kept here and the bus is not acquired here: the
 * caller must hold the handle around each call, which also keeps the read-then-write updates
 * whole. Out-of-range arguments stop at mivo_check, while bus failures come back as false.
 */
#include "bq25798.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"

// The status and fault getters read registers straight into these structs, so a size change would
// read too few registers or run into the next ones.
static_assert(sizeof(Bq25798ChargerStatus) == 5, "five status registers");
static_assert(sizeof(Bq25798ChargerFault) == 2, "two fault registers");

namespace {

constexpr const char* kTag = "bq25798";
constexpr uint8_t kAddress = 0xD6;
constexpr uint32_t kTimeoutMs = 50;

constexpr uint8_t kRegChargeVoltageLimit = 0x01;
constexpr uint8_t kRegChargeCurrentLimit = 0x03;
constexpr uint8_t kRegInputCurrentLimit = 0x06;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl1 = 0x10;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegChargerControl3 = 0x12;
constexpr uint8_t kRegChargerControl5 = 0x14;
constexpr uint8_t kRegTemperatureControl = 0x17;
constexpr uint8_t kRegNtcControl0 = 0x18;
constexpr uint8_t kRegChargerStatus0 = 0x1B;
constexpr uint8_t kRegFaultStatus0 = 0x20;
constexpr uint8_t kRegChargerFlag0 = 0x22;
constexpr uint8_t kRegChargerMask0 = 0x28;
constexpr uint8_t kRegAdcControl = 0x2E;
constexpr uint8_t kRegIbusAdc = 0x31;
constexpr uint8_t kRegVbatAdc = 0x3B;
constexpr uint8_t kRegPartInformation = 0x48;

constexpr uint8_t kRegRst = 0x40;
constexpr uint8_t kWdRst = 1u << 3;
constexpr uint8_t kWatchdogMask = 0x07;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kPfmFwdDis = 1u << 4;
constexpr uint8_t kEnExtilim = 1u << 1;
constexpr uint8_t kEnIbat = 1u << 5;
constexpr uint8_t kSfetPresent = 1u << 7;
constexpr uint8_t kAdcOnContinuous = 0x80;
constexpr uint8_t kSdrvCtrlShift = 1;
constexpr uint8_t kSdrvDlyNone = 0x01;
// Bits 7 to 3, which bq25798_power_switch leaves as they were.
constexpr uint8_t kKeepAboveSdrv = 0xF8;
constexpr uint8_t kPartNumber = 3;

constexpr uint16_t kMaxInputCurrentMa = 3300;
constexpr uint16_t kMaxChargeCurrentMa = 5000;
constexpr uint16_t kMaxChargeVoltageMv = 4200;
constexpr uint16_t kDefaultInputCurrentMa = 500;

constexpr float kTsPercentPerBit = 0.0976563f;
constexpr float kDieCelsiusPerBit = 0.5f;

// Read, change, write back. The clear mask is applied before the set mask, so a bit named in both
// ends up set; other bits keep their value. A failed read writes nothing.
bool modify(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t clear, uint8_t set) {
    uint8_t value;
    if(!bq25798_read_reg_8(handle, reg, &value)) return false;
    return bq25798_write_reg_8(handle, reg, uint8_t((value & ~clear) | set));
}

// The chip sends the high byte first: 0x01, 0xF4 is 500.
uint16_t be16(const uint8_t* bytes) {
    return uint16_t(bytes[0] << 8 | bytes[1]);
}

} // namespace

bool bq25798_read_mem(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data, size_t len) {
    mivo_check(handle != nullptr && data != nullptr);
    return mivo_hal_i2c_read_mem(handle, kAddress, reg, data, len, kTimeoutMs);
}

bool bq25798_read_reg_8(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t* data) {
    mivo_check(handle != nullptr && data != nullptr);
    return mivo_hal_i2c_read_reg_8(handle, kAddress, reg, data, kTimeoutMs);
}

bool bq25798_write_reg_8(MivoHalI2cBusHandle* handle, uint8_t reg, uint8_t data) {
    mivo_check(handle != nullptr);
    return mivo_hal_i2c_write_reg_8(handle, kAddress, reg, data, kTimeoutMs);
}

bool bq25798_write_reg_16(MivoHalI2cBusHandle* handle, uint8_t reg, uint16_t data) {
    mivo_check(handle != nullptr);
    return mivo_hal_i2c_write_reg_16(handle, kAddress, reg, data, kTimeoutMs);
}

bool bq25798_init(MivoHalI2cBusHandle* handle) {
    uint8_t info = 0;
    bool read = bq25798_read_reg_8(handle, kRegPartInformation, &info);
    // Bits 5 to 3 hold the part and bits 2 to 0 the revision: 0x19 splits into part 3, revision 1.
    uint32_t part_number = (info >> 3) & 0x7u;
    uint32_t revision = info & 0x7u;
    MIVO_LOG_I(kTag, "ret: %u pn: %lu rev: %lu", unsigned(read), (unsigned long)part_number,
        (unsigned long)revision);
    return read && part_number == kPartNumber;
}

bool bq25798_reset(MivoHalI2cBusHandle* handle) {
    return bq25798_write_reg_8(handle, kRegTermination, kRegRst);
}

bool bq25798_set_cfg(MivoHalI2cBusHandle* handle) {
    // The && chain runs in order and stops at the first failure, leaving the earlier writes in
    // force, so a false result means a partly configured chip. The first mask byte, 0xFE, leaves
    // just bit 0 open, the position of Bq25798ChargerFlagVbusPresent.
    return modify(handle, kRegChargerControl1, kWatchdogMask, kWdRst) &&
           bq25798_write_reg_8(handle, kRegChargerMask0, 0xFE) &&
           bq25798_write_reg_8(handle, kRegChargerMask0 + 1, 0xFF) &&
           bq25798_write_reg_8(handle, kRegChargerMask0 + 2, 0xFF) &&
           bq25798_write_reg_8(handle, kRegChargerMask0 + 3, 0xFF) &&
           bq25798_write_reg_8(handle, kRegAdcControl, kAdcOnContinuous) &&
           bq25798_write_reg_8(handle, kRegChargerControl2, 0x00) &&
           modify(handle, kRegChargerControl3, 0, kPfmFwdDis) &&
           modify(handle, kRegChargerControl5, kEnExtilim, kEnIbat | kSfetPresent) &&
           /* JEITA: ISETC 1, ISETH 2, VSET 3. */
           bq25798_write_reg_8(handle, kRegTemperatureControl, 0x72) &&
           /* TS_COOL 5 C, TS_WARM 55 C, BHOT 60 C, BCOLD -10 C, thermistor used. */
           bq25798_write_reg_8(handle, kRegNtcControl0, 0x34) &&
           bq25798_set_input_current_limit(handle, kDefaultInputCurrentMa);
}

bool bq25798_set_input_current_limit(MivoHalI2cBusHandle* handle, uint16_t ma) {
    mivo_check(ma <= kMaxInputCurrentMa);
    // The register counts in 10 mA steps and the division drops the remainder: 500 becomes 50, and
    // 505 becomes 50 as well.
    return bq25798_write_reg_16(handle, kRegInputCurrentLimit, uint16_t(ma / 10));
}

bool bq25798_set_charge_current_limit(MivoHalI2cBusHandle* handle, uint16_t ma) {
    mivo_check(ma <= kMaxChargeCurrentMa);
    // The largest accepted value, 5000, gives 500 (0x1F4), so the nine-bit mask cuts nothing off.
    return bq25798_write_reg_16(handle, kRegChargeCurrentLimit, uint16_t((ma / 10) & 0x1FF));
}

bool bq25798_set_charge_voltage_limit(MivoHalI2cBusHandle* handle, uint16_t mv) {
    mivo_check(mv <= kMaxChargeVoltageMv);
    return bq25798_write_reg_16(handle, kRegChargeVoltageLimit, uint16_t((mv / 10) & 0x7FF));
}

bool bq25798_charge_enable(MivoHalI2cBusHandle* handle, bool enable) {
    // The enable bit is in the clear mask both ways; disabling just adds nothing back.
    return modify(handle, kRegChargerControl0, kEnChg, enable ? kEnChg : 0);
}

bool bq25798_is_charge_enabled(MivoHalI2cBusHandle* handle) {
    uint8_t value = 0;
    // A failed read also answers false, so false does not prove that charging is off.
    return bq25798_read_reg_8(handle, kRegChargerControl0, &value) && (value & kEnChg);
}

bool bq25798_adc_enable(MivoHalI2cBusHandle* handle, bool enable) {
    // Writes the whole register rather than one bit, so its other bits become zero either way.
    return bq25798_write_reg_8(handle, kRegAdcControl, enable ? kAdcOnContinuous : 0x00);
}

bool bq25798_get_charger_status(MivoHalI2cBusHandle* handle, Bq25798ChargerStatus* status) {
    mivo_check(status != nullptr);
    // One transfer fills all five bytes in register order, and the packed bit-fields then name the
    // bits without a decoding step.
    return bq25798_read_mem(handle, kRegChargerStatus0, reinterpret_cast<uint8_t*>(status),
        sizeof(*status));
}

bool bq25798_get_charger_fault(MivoHalI2cBusHandle* handle, Bq25798ChargerFault* fault) {
    mivo_check(fault != nullptr);
    return bq25798_read_mem(handle, kRegFaultStatus0, reinterpret_cast<uint8_t*>(fault),
        sizeof(*fault));
}

bool bq25798_get_charger_irq_flags(MivoHalI2cBusHandle* handle, uint32_t* flags) {
    mivo_check(flags != nullptr);
    uint8_t bytes[4];
    // The first register lands in the low byte to match Bq25798ChargerFlag: bytes 01 80 00 00 give
    // 0x8001, VbusPresent with ChargeStatus. As the read clears the chip's flags, handle every bit
    // of the word; a second read will not repeat them.
    if(!bq25798_read_mem(handle, kRegChargerFlag0, bytes, sizeof(bytes))) return false;
    *flags = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
             uint32_t(bytes[3]) << 24;
    return true;
}

bool bq25798_get_adc_values(MivoHalI2cBusHandle* handle, Bq25798AdcValues* values) {
    mivo_check(values != nullptr);
    // Two transfers, because the wanted registers lie in two runs, 0x31 to 0x36 and 0x3B to 0x42.
    // If the second one fails, the first three fields have already been overwritten, so use the
    // struct only when the result is true.
    uint8_t currents[6];
    if(!bq25798_read_mem(handle, kRegIbusAdc, currents, sizeof(currents))) return false;
    values->usb_i = be16(&currents[0]);
    // Reinterpreted as signed so that discharge comes out negative: 0xFF38 is -200 mA.
    values->bat_i = int16_t(be16(&currents[2]));
    values->usb_v = be16(&currents[4]);
    uint8_t voltages[8];
    if(!bq25798_read_mem(handle, kRegVbatAdc, voltages, sizeof(voltages))) return false;
    values->bat_v = be16(&voltages[0]);
    values->sys_v = be16(&voltages[2]);
    // A raw 512 is about 50 percent.
    values->temp_bat_pct = float(be16(&voltages[4])) * kTsPercentPerBit;
    // Signed for temperatures below zero; a raw 50 is 25 degrees.
    values->temp_charger = float(int16_t(be16(&voltages[6]))) * kDieCelsiusPerBit;
    return true;
}

bool bq25798_power_switch(MivoHalI2cBusHandle* handle, Bq25798PowerSwitch mode) {
    // The unsigned cast turns a negative value into a huge one, so this single comparison bounds
    // both ends.
    mivo_check(uint32_t(mode) <= Bq25798PowerReset);
    // The inverted keep mask is 0x07, so just the low three bits change. Bq25798PowerOff gives 2
    // << 1 | 1 = 5.
    return modify(handle, kRegChargerControl2, uint8_t(~kKeepAboveSdrv),
        uint8_t(uint32_t(mode) << kSdrvCtrlShift) | kSdrvDlyNone);
}
