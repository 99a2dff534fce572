/*
 * Simulates a lithium cell, its thermistor and the USB supply behind the charger's register model,
 * with one locked World as the shared state. Time is settled on demand: integrate moves the state
 * of charge up to the current tick, electrical derives currents and voltages from the world and
 * the charger's settings, and show writes them into the registers. The bus callbacks do this at a
 * start condition, so a transfer sees present values. Setters go through change, which settles the
 * elapsed time before it alters anything. ensure_attached has to run before the world's lock is
 * taken.
 */
#include "power/power_world.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "board/board.h"
#include "board/bq25798.h"
#include "board/i2c.h"
#include "board/state_files.h"
#include "board/usb.h"
#include "kernel/kernel.h"
#include "power/pd_source.h"

namespace {

/* ---- The cell ---- */
constexpr double kInternalOhm = 0.1;
/* Open-circuit voltage over the state of charge: a cell run down to nothing sits below the
 * charger's pre-charge and trickle thresholds; from 5 % on it follows the usual curve. */
struct CurvePoint {
    double soc, mv;
};
// Ordered by rising charge with no value repeated: open_circuit_mv divides by the distance between
// neighbours.
constexpr std::array<CurvePoint, 14> kOpenCircuit = {{{0.00, 2100}, {0.02, 2950}, {0.05, 3200}, {0.10, 3340},
    {0.20, 3475}, {0.30, 3575}, {0.40, 3665}, {0.50, 3755}, {0.60, 3845}, {0.70, 3925}, {0.80, 4020},
    {0.90, 4075}, {0.95, 4100}, {1.00, 4190}}};
constexpr double kTrickleBelowMv = 2200;
constexpr double kTrickleMa = 100;
constexpr double kRechargeBelowRegulationMv = 100;
constexpr double kConverterEfficiency = 0.9;
constexpr double kMinimalSystemMv = 3500;

/* ---- The thermistor and its divider ---- */
constexpr double kNtcOhmAt25 = 10000;
constexpr double kNtcBeta = 3380;
constexpr double kDividerTopOhm = 5230;
constexpr double kDividerParallelOhm = 31600;
constexpr double kKelvin = 273.15;
// The cool and warm limits only show up as status bits; charging stops beyond cold or hot.
constexpr float kColdCelsius = -10, kCoolCelsius = 5, kWarmCelsius = 55, kHotCelsius = 60;

/* ---- Charger registers the world follows ---- */
constexpr uint8_t kRegChargeVoltage = 0x01;
constexpr uint8_t kRegChargeCurrent = 0x03;
constexpr uint8_t kRegInputCurrent = 0x06;
constexpr uint8_t kRegPrecharge = 0x08;
constexpr uint8_t kRegTermination = 0x09;
constexpr uint8_t kRegChargerControl0 = 0x0F;
constexpr uint8_t kRegChargerControl2 = 0x11;
constexpr uint8_t kRegStatus0 = 0x1B;
constexpr uint8_t kRegStatus4 = 0x1F;
constexpr uint8_t kRegFault0 = 0x20;
constexpr uint8_t kRegFlag0 = 0x22;
constexpr uint8_t kRegMask0 = 0x28;
constexpr uint8_t kRegAdcFirst = 0x31;
constexpr uint8_t kRegResetBit = 0x40;
constexpr uint8_t kEnChg = 1u << 5;
constexpr uint8_t kSdrvShutdown = 1, kSdrvShip = 2, kSdrvSystemReset = 3;
constexpr uint8_t kVbusStatAdapter = 3; /* a dedicated charging port */

enum ChargeStat : uint8_t { NotCharging = 0, Trickle = 1, PreCharge = 2, Fast = 3, Taper = 4, Done = 7 };

struct World {
    bool battery = true;
    double soc = 0.6; /* 0..1 */
    uint32_t capacity_mah = 2000;
    uint32_t load_ma = 250;
    float battery_celsius = 25;
    float die_celsius = 35;
    bool thermistor_open = false;
    std::array<uint8_t, 2> faults{};
    bool plugged = true;
    uint8_t cc_line = 1;
    // Latched by electrical once the taper current falls below the termination current, so a full
    // cell is not topped up continuously.
    bool terminated = false;
    // The tick up to which soc has been integrated.
    KernelTick last_tick = 0;
    bool off_pending = false;
    /* The charger's register pointer, as its bus face keeps it. */
    uint8_t pointer = 0;
    bool pointer_set = false;
};

// Recursive, so a call that comes back into these functions on the same thread does not block
// itself.
std::recursive_mutex lock;
World world;

/* What the charger shows for the present state of the cell and the cable. */
struct Electrical {
    ChargeStat stat = NotCharging;
    double ibat_ma = 0; /* positive: into the cell */
    double vbat_mv = 0;
    double vbus_mv = 0;
    double ibus_ma = 0;
    double vsys_mv = 0;
};

// Reads 0 until the kernel is up, so the world can be used before it without time passing.
KernelTick now() {
    return kernel_is_initialised() ? kernel_tick() : 0;
}

// High byte at the lower address: 0x01 followed by 0xA4 gives 0x01A4, or 420.
uint16_t reg16(uint8_t reg) {
    return uint16_t(sim_bq25798_register(reg) << 8 | sim_bq25798_register(uint8_t(reg + 1)));
}

// Interpolates linearly between the two neighbouring points. A charge of 0.55 lies halfway from
// 3755 to 3845 mV and gives 3800 mV.
double open_circuit_mv(double soc) {
    soc = std::clamp(soc, 0.0, 1.0);
    for(size_t i = 1; i < kOpenCircuit.size(); i++) {
        const CurvePoint& a = kOpenCircuit[i - 1];
        const CurvePoint& b = kOpenCircuit[i];
        if(soc <= b.soc) return a.mv + (b.mv - a.mv) * (soc - a.soc) / (b.soc - a.soc);
    }
    return kOpenCircuit.back().mv;
}

// The thermistor lies in parallel with the lower divider resistor, and the result is that pair's
// share of the whole divider. At 25 degrees, 10000 and 31600 ohms make about 7596, which against
// 5230 on top gives 59.2 %. Open, only the 31600 remain and it reads 85.8 %.
double thermistor_percent() {
    if(world.thermistor_open) return 100.0 * kDividerParallelOhm / (kDividerParallelOhm + kDividerTopOhm);
    double kelvin = world.battery_celsius + kKelvin;
    double ntc = kNtcOhmAt25 * std::exp(kNtcBeta * (1 / kelvin - 1 / (25 + kKelvin)));
    double low = ntc * kDividerParallelOhm / (ntc + kDividerParallelOhm);
    return 100.0 * low / (low + kDividerTopOhm);
}

bool temperature_allows_charging() {
    return !world.thermistor_open && world.battery_celsius >= kColdCelsius && world.battery_celsius <= kHotCelsius;
}

// Bits 0 to 3 stand for hot, warm, cool and cold, and the outer limits include the inner ones: 65
// degrees gives 0x03, -15 gives 0x0C. The comparisons are strict, so exactly 60 degrees is warm
// but not hot, in line with temperature_allows_charging.
uint8_t temperature_status() {
    if(world.thermistor_open) return 1u << 3; /* an open thermistor reads as very cold */
    float t = world.battery_celsius;
    return uint8_t((t > kHotCelsius ? 1u : 0) | (t > kWarmCelsius ? 1u << 1 : 0) | (t < kCoolCelsius ? 1u << 2 : 0) |
                   (t < kColdCelsius ? 1u << 3 : 0));
}

/* The charger's settings, within what a single cell allows. */
struct Settings {
    double regulation_mv, charge_ma, input_ma, precharge_ma, termination_ma, lowv_mv;
    bool charge_enabled;
};

Settings read_settings() {
    Settings s;
    // Steps of 10 mV, clamped so that even a zeroed register leaves a usable regulation voltage of
    // 3000 mV.
    s.regulation_mv = std::clamp(double(reg16(kRegChargeVoltage) & 0x7FF) * 10, 3000.0, 4400.0);
    s.charge_ma = double(reg16(kRegChargeCurrent) & 0x1FF) * 10;
    s.input_ma = double(reg16(kRegInputCurrent) & 0x1FF) * 10;
    uint8_t precharge = sim_bq25798_register(kRegPrecharge);
    s.precharge_ma = double(precharge & 0x3F) * 40;
    static constexpr double kLowvFraction[] = {0.15, 0.622, 0.667, 0.714};
    // The top two bits select the fraction, so the index stays within 0 to 3. A register value of
    // 0xC3 means 120 mA of pre-charge up to 0.714 of the regulation voltage, about 2999 mV at
    // 4200.
    s.lowv_mv = s.regulation_mv * kLowvFraction[precharge >> 6];
    s.termination_ma = double(sim_bq25798_register(kRegTermination) & 0x1F) * 40;
    s.charge_enabled = sim_bq25798_register(kRegChargerControl0) & kEnChg;
    return s;
}

// Works out one instant from the world and the settings. It is not a pure function: it also sets
// and clears world.terminated, so the caller must hold the lock.
Electrical electrical(const Settings& s) {
    Electrical e;
    e.vbus_mv = world.plugged ? sim_pd_source_vbus_mv() : 0;
    bool vbus = e.vbus_mv > 0;
    // Without a cell the converter alone carries the load at the minimal system voltage: 250 mA at
    // 3500 mV from a 5000 mV supply draws about 194 mA.
    if(!world.battery) {
        e.vsys_mv = vbus ? kMinimalSystemMv : 0;
        e.ibus_ma = vbus ? world.load_ma * e.vsys_mv / (e.vbus_mv * kConverterEfficiency) : 0;
        return e;
    }
    double ocv = open_circuit_mv(world.soc);
    // On battery the load current flows out of the cell, and the internal resistance costs 25 mV
    // at 250 mA. Returning here also keeps the divisions by the bus voltage below away from zero.
    if(!vbus) {
        double ma = world.load_ma;
        e.ibat_ma = -ma;
        e.vbat_mv = ocv - ma * kInternalOhm;
        e.vsys_mv = e.vbat_mv;
        return e;
    }
    double charge = 0;
    if(s.charge_enabled && temperature_allows_charging()) {
        // The gap between ending and restarting a charge prevents rapid toggling. With 4200 mV
        // regulation a new charge starts once the open-circuit voltage is below 4100 mV, which is
        // under 95 % on the curve.
        if(world.terminated && ocv < s.regulation_mv - kRechargeBelowRegulationMv) world.terminated = false;
        if(world.terminated) {
            e.stat = Done;
        } else if(ocv < kTrickleBelowMv) {
            e.stat = Trickle;
            charge = kTrickleMa;
        } else if(ocv < s.lowv_mv) {
            e.stat = PreCharge;
            charge = s.precharge_ma;
        } else {
            e.stat = Fast;
            charge = s.charge_ma;
            // At full current the terminal voltage would reach regulation, so the current becomes
            // what the internal resistance still lets through. At 4100 mV open circuit and 4200 mV
            // regulation that is 1000 mA; at 4185 mV it is 150 mA, which ends the charge if
            // termination is set to 200 mA.
            if(ocv + charge * kInternalOhm >= s.regulation_mv) {
                e.stat = Taper;
                // Regulation may have been set below the cell's own voltage; the lower bound keeps
                // that from turning into a discharge.
                charge = std::max(0.0, (s.regulation_mv - ocv) / kInternalOhm);
                if(charge < s.termination_ma) {
                    world.terminated = true;
                    e.stat = Done;
                    charge = 0;
                }
            }
        }
    }
    e.vsys_mv = std::max(ocv, kMinimalSystemMv);
    double system_mw = world.load_ma * e.vsys_mv / 1000;
    // Power the converter can deliver at the input limit: 500 mA at 5000 mV and 90 % gives 2250
    // mW. With the cell at 3845 mV a 250 mA load takes 961 mW of it, leaving about 335 mA for
    // charging. A 700 mA load needs 2692 mW, so the cell adds about 115 mA.
    double input_mw_limit = s.input_ma * e.vbus_mv / 1000 * kConverterEfficiency;
    /* The input current limit holds the charge current down first, then the cell helps out. */
    double charge_mw = charge * ocv / 1000;
    // Termination was decided above on the unlimited current, so a weak supply slows the charge
    // but does not end it. The charge status also stays as chosen there.
    if(system_mw + charge_mw > input_mw_limit) {
        charge_mw = std::max(0.0, input_mw_limit - system_mw);
        charge = charge_mw * 1000 / ocv;
    }
    double shortfall_mw = std::max(0.0, system_mw - input_mw_limit);
    // At most one of the two terms is non-zero: a shortfall means the charge current has already
    // been cut to nothing.
    e.ibat_ma = charge - shortfall_mw * 1000 / ocv;
    e.vbat_mv = ocv + e.ibat_ma * kInternalOhm;
    double input_mw = std::min(system_mw + charge_mw, input_mw_limit);
    e.ibus_ma = input_mw / kConverterEfficiency * 1000 / e.vbus_mv;
    return e;
}

/* The cell's charge is the cell's own: it lives on in the state folder, so a reset of the device
 * (a new process) finds it as it was. */
struct KeptCharge {
    // Marks a file that keep_charge has written.
    uint32_t magic;
    uint32_t reserved;
    double soc;
};
constexpr uint32_t kKeptChargeMagic = 0x43484731; /* "CHG1" */

KeptCharge* kept_charge() {
    return reinterpret_cast<KeptCharge*>(sim_state_file_map("battery_charge.bin", sizeof(KeptCharge), 0));
}

void keep_charge() {
    KeptCharge* kept = kept_charge();
    kept->magic = kKeptChargeMagic;
    kept->soc = world.soc;
}

void take_kept_charge() {
    const KeptCharge* kept = kept_charge();
    // A missing mark, a value out of range or a NaN leaves the world's present charge in place.
    if(kept->magic == kKeptChargeMagic && kept->soc >= 0 && kept->soc <= 1) world.soc = kept->soc;
}

/* The cell takes or gives its current over the time since it was last looked at. */
void integrate() {
    KernelTick tick = now();
    // Without this step back, no time would pass for the cell until the new tick count had caught
    // up with the old one.
    if(tick < world.last_tick) world.last_tick = tick; /* a new kernel */
    // Read once for the whole span. Bus writes are preceded by a refresh in on_start, so the
    // elapsed time ran under these settings.
    Settings s = read_settings();
    while(world.last_tick < tick) {
        // Short steps let the charge stage and current follow the cell as it fills: 2500 elapsed
        // ticks become 1000, 1000 and 500. A tick counts as one millisecond, hence 3600000 to the
        // hour.
        KernelTick step = std::min<KernelTick>(1000, tick - world.last_tick);
        Electrical e = electrical(s);
        // Time moves on without a cell too, so one put back later is not charged for its absence.
        if(world.battery) {
            world.soc += e.ibat_ma * (step / 3600000.0) / world.capacity_mah;
            world.soc = std::clamp(world.soc, 0.0, 1.0);
        }
        world.last_tick += step;
    }
    keep_charge();
}

// Rounds to the nearest whole number and limits to the register's range, so a negative voltage
// shows as 0 instead of wrapping round.
uint16_t to_u16(double value) {
    return uint16_t(std::clamp(std::lround(value), 0L, 65535L));
}

void show(const Electrical& e) {
    SimBq25798State state{};
    state.vbus_present = e.vbus_mv > 0;
    state.power_good = state.vbus_present;
    state.vbus_stat = state.vbus_present ? kVbusStatAdapter : 0;
    state.chg_stat = e.stat;
    state.vbat_present = world.battery;
    state.vbus_mv = to_u16(e.vbus_mv);
    state.ibus_ma = to_u16(e.ibus_ma);
    state.vbat_mv = to_u16(e.vbat_mv);
    state.vsys_mv = to_u16(e.vsys_mv);
    state.ibat_ma = int16_t(std::lround(e.ibat_ma));
    state.ts_percent = float(thermistor_percent());
    state.die_celsius = world.die_celsius;
    sim_bq25798_set_state(&state);
    // Written after the state, so that these values are the ones that stand.
    sim_bq25798_set_register(kRegStatus4, temperature_status());
    sim_bq25798_set_register(kRegFault0, world.faults[0]);
    sim_bq25798_set_register(kRegFault0 + 1, world.faults[1]);
}

/* Brings the charger's registers up to the present. */
void refresh() {
    integrate();
    show(electrical(read_settings()));
}

/* ---- The charger's bus face ---- */

bool in_status_or_flags(uint8_t reg) {
    return reg >= kRegStatus0 && reg < kRegMask0;
}

/* A register reset returns the settings to their defaults; what the chip measures stays. */
void register_reset() {
    std::array<uint8_t, SimBq25798RegisterCount> kept{};
    for(uint8_t reg = kRegStatus0; reg < SimBq25798RegisterCount; reg++) kept[reg] = sim_bq25798_register(reg);
    sim_bq25798_reset();
    for(uint8_t reg = kRegStatus0; reg < SimBq25798RegisterCount; reg++) {
        // The status and fault registers below 0x22 and those from 0x31 on are put back; the flags
        // and masks between them keep their reset values, and so does 0x48.
        bool measured = (reg < kRegFlag0) || reg >= kRegAdcFirst;
        if(measured && reg != 0x48) sim_bq25798_set_register(reg, kept[reg]);
    }
}

// The mode sits in bits 1 and 2, so a control byte of 0x04 asks for ship mode. With a cable in,
// the board stays on and only off_pending is set; sim_power_unplug_usb acts on it later.
void battery_switch(uint8_t control) {
    uint8_t mode = (control >> 1) & 3u;
    if(mode == kSdrvSystemReset) sim_board_system_reset();
    if(mode == kSdrvShutdown || mode == kSdrvShip) {
        if(!world.plugged) sim_board_power_off();
        world.off_pending = true;
    }
}

bool on_start(void*, bool read) {
    std::lock_guard guard(lock);
    // A write starts with a register number, while a read continues from the pointer the preceding
    // write left behind.
    if(!read) world.pointer_set = false;
    refresh();
    return true;
}

bool on_write(void*, uint8_t byte) {
    std::lock_guard guard(lock);
    if(!world.pointer_set) {
        world.pointer = byte;
        world.pointer_set = true;
        return byte < SimBq25798RegisterCount;
    }
    if(world.pointer >= SimBq25798RegisterCount) return false;
    // The pointer advances with each byte, so the bytes 0x01, 0x01, 0xA4 in one transfer set both
    // halves of the charge voltage.
    uint8_t reg = world.pointer++;
    // The other bits of this byte are dropped, since the reset returns the register to its
    // default.
    if(reg == kRegTermination && (byte & kRegResetBit)) {
        register_reset();
        return true;
    }
    // Writes here are accepted but change nothing; the pointer still moves on, so a longer
    // transfer stays aligned.
    if(in_status_or_flags(reg)) return true;
    sim_bq25798_set_register(reg, byte);
    if(reg == kRegChargerControl2) battery_switch(byte);
    return true;
}

uint8_t on_read(void*) {
    std::lock_guard guard(lock);
    if(world.pointer >= SimBq25798RegisterCount) return 0xFF;
    uint8_t reg = world.pointer++;
    uint8_t value = sim_bq25798_register(reg);
    // Reading one of these flag registers clears it, which is why the value is fetched first.
    if(reg >= kRegFlag0 && reg < kRegFlag0 + 4) sim_bq25798_set_register(reg, 0);
    return value;
}

void on_stop(void*) {}

const SimI2cDeviceOps kChargerOps = {on_start, on_write, on_read, on_stop};

// Passes world.plugged on to the USB side and the source. It must come before electrical, which
// asks the source for its bus voltage.
void apply_cable() {
    sim_usb_set_cable(world.plugged);
    if(world.plugged) {
        sim_pd_source_attach(world.cc_line);
    } else {
        sim_pd_source_detach();
    }
}

void ensure_attached() {
    static std::once_flag once;
    std::call_once(once, [] {
        /* The board's own charger model first, then the world in front of it. The bus takes its
         * lock before the world's: attach without holding the world. */
        sim_bq25798_attach();
        sim_i2c_attach(SimBq25798Address, &kChargerOps, nullptr);
        std::lock_guard guard(lock);
        take_kept_charge();
        // Starts the cell's clock here, so the time before the world came up is not charged or
        // drawn.
        world.last_tick = now();
        apply_cable();
        show(electrical(read_settings()));
    });
}

/* A change of the world: the time before it passes under the old conditions. */
template <class Change>
void change(Change apply) {
    ensure_attached();
    std::lock_guard guard(lock);
    integrate();
    apply();
    // integrate stored the charge before the change; sim_power_set_charge alters it afterwards.
    keep_charge();
    show(electrical(read_settings()));
}

} // namespace

void sim_power_attach(void) {
    ensure_attached();
}

void sim_power_reset(void) {
    ensure_attached();
    /* Back on the bus too, should a test have taken the charger off it. */
    sim_i2c_attach(SimBq25798Address, &kChargerOps, nullptr);
    std::lock_guard guard(lock);
    world = World{};
    world.last_tick = now();
    // Overwrites the stored charge as well, so a later process starts from the default too.
    keep_charge();
    // The source returns to its default before the cable is applied, so the new attachment uses
    // that profile.
    sim_pd_source_reset();
    apply_cable();
    show(electrical(read_settings()));
}

void sim_power_set_battery_present(bool present) {
    change([&] { world.battery = present; });
}

void sim_power_set_charge(float percent) {
    // Written as a negation so that NaN is refused too.
    if(!(percent >= 0 && percent <= 100)) {
        fprintf(stderr, "sim_power: charge %f\n", double(percent));
        _exit(1);
    }
    change([&] {
        world.soc = percent / 100.0;
        // At 97 % the open-circuit voltage is 4136 mV, above the restart threshold for 4200 mV, so
        // an old latch would keep the charger at done.
        world.terminated = false;
    });
}

// Settles the time but does not update the registers; the next refresh or change does that.
float sim_power_charge(void) {
    ensure_attached();
    std::lock_guard guard(lock);
    integrate();
    return float(world.soc * 100);
}

void sim_power_set_capacity(uint32_t mah) {
    // integrate divides by the capacity, so 0 becomes 1.
    change([&] { world.capacity_mah = std::max<uint32_t>(mah, 1); });
}

void sim_power_set_load(uint32_t ma) {
    change([&] { world.load_ma = ma; });
}

void sim_power_set_battery_temperature(float celsius) {
    change([&] { world.battery_celsius = celsius; });
}

void sim_power_set_thermistor_open(bool open) {
    change([&] { world.thermistor_open = open; });
}

void sim_power_set_die_temperature(float celsius) {
    change([&] { world.die_celsius = celsius; });
}

void sim_power_set_faults(uint8_t fault0, uint8_t fault1) {
    change([&] { world.faults = {fault0, fault1}; });
}

void sim_power_plug_usb(uint8_t cc_line) {
    change([&] {
        world.plugged = true;
        world.cc_line = cc_line;
        // Plugging in again starts a new charge even if the cell is nearly full.
        world.terminated = false;
        apply_cable();
    });
}

void sim_power_unplug_usb(void) {
    change([&] {
        world.plugged = false;
        world.terminated = false;
        apply_cable();
    });
    // Checked after the change, so the charge is stored and the registers show the missing cable
    // before the board goes off.
    std::lock_guard guard(lock);
    if(world.off_pending) sim_board_power_off();
}

bool sim_power_usb_plugged(void) {
    ensure_attached();
    std::lock_guard guard(lock);
    return world.plugged;
}

void sim_power_readings(SimPowerReadings* readings) {
    ensure_attached();
    std::lock_guard guard(lock);
    refresh();
    // Computed again from the state refresh has just settled, so the readings belong to the same
    // moment as the registers.
    Electrical e = electrical(read_settings());
    readings->vbus_present = e.vbus_mv > 0;
    readings->battery_present = world.battery;
    readings->chg_stat = e.stat;
    readings->vbat_mv = to_u16(e.vbat_mv);
    readings->ibat_ma = int16_t(std::lround(e.ibat_ma));
    readings->vbus_mv = to_u16(e.vbus_mv);
    readings->ibus_ma = to_u16(e.ibus_ma);
    readings->ts_percent = float(thermistor_percent());
}

bool sim_power_off_pending(void) {
    std::lock_guard guard(lock);
    return world.off_pending;
}

namespace {

constexpr uint16_t kCalTolerancePercent = 5;
constexpr uint16_t kCalRangeMa = 3000;
constexpr uint16_t kCalPercentPoints = 21;
// An odd number of curves puts one exactly at zero current.
constexpr uint16_t kCalCurrentPoints = 21;

// Low byte first: 3000 becomes 0xB8, 0x0B. The value must fit in 16 bits.
void put_u16(std::vector<uint8_t>& out, uint32_t value) {
    out.push_back(uint8_t(value & 0xFF));
    out.push_back(uint8_t(value >> 8));
}

} // namespace

// The 16-byte header is followed by 21 rows of 25 bytes: two points, 17 one-byte steps and two
// more points, 541 bytes in all.
std::vector<uint8_t> sim_power_factory_calibration(void) {
    std::vector<uint8_t> out = {'z', 'l', 'b', 'b', 'c', 'a', 'l', 0};
    put_u16(out, kCalTolerancePercent);
    put_u16(out, kCalRangeMa);
    put_u16(out, kCalPercentPoints);
    put_u16(out, kCalCurrentPoints);
    const int half = kCalCurrentPoints / 2;
    for(int band = 0; band < kCalCurrentPoints; band++) {
        // Band 0 is -3000 mA, band 10 is 0 and band 20 is +3000.
        double ma = double(band - half) * kCalRangeMa / half;
        auto point_mv = [&](int point) {
            double soc = double(point) / (kCalPercentPoints - 1);
            return int(std::lround(open_circuit_mv(soc) + ma * kInternalOhm));
        };
        put_u16(out, uint32_t(point_mv(0)));
        put_u16(out, uint32_t(point_mv(1)));
        int stored = point_mv(1);
        for(int point = 2; point < kCalPercentPoints - 2; point++) {
            // stored follows what a reader adding up the steps arrives at, not the true curve. At
            // zero current the step from 3200 to 3340 mV is cut to 127, giving 3327; the next
            // difference is taken from there and makes up the missing 13 mV.
            int step = std::clamp(point_mv(point) - stored, -128, 127);
            out.push_back(uint8_t(int8_t(step)));
            stored += step;
        }
        put_u16(out, uint32_t(point_mv(kCalPercentPoints - 2)));
        put_u16(out, uint32_t(point_mv(kCalPercentPoints - 1)));
    }
    return out;
}
