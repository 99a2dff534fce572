/* The power service and the charger: start-up, the once-a-second reading and the charger's
 * interrupt. Every access holds the I2C bus, which the light sensor shares; events are published
 * after the bus is released, so no subscriber runs while the bus is held. */
#include <cstring>

#include "bq25798.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_gpio.h"
#include "power_battery.h"
#include "power_i.h"

namespace {

// Largest input current in mA that is asked of the charger, whatever the source offers;
// input_limit_ma applies it.
constexpr uint16_t kMaxInputCurrentMa = 3300;

// Holds the bus for one scope, so an early return releases it too. A copy would release the same
// hold twice, hence no copying. Code that takes the bus for itself, or publishes, belongs after
// the scope.
class BusHold {
public:
    explicit BusHold(Power* power) : handle_(power->i2c) { mivo_hal_i2c_acquire(handle_); }
    ~BusHold() { mivo_hal_i2c_release(handle_); }
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;
    MivoHalI2cBusHandle* handle() const { return handle_; }

private:
    MivoHalI2cBusHandle* handle_;
};

/* Events of one pass, published once the bus is free. */
class PendingEvents {
public:
    void add(PowerEventType type) {
        // The fullest pass, power_update_info, adds up to six: battery presence, USB, charging,
        // charge amount, and the Stop and Start of a battery state. A new source of events has to
        // fit the remaining two slots or the check fires.
        mivo_check(count_ < kCapacity);
        events_[count_++] = type;
    }
    void publish(Power* power) const {
        for(size_t i = 0; i < count_; i++) power_publish(power, events_[i]);
    }

private:
    static constexpr size_t kCapacity = 8;
    PowerEventType events_[kCapacity];
    size_t count_ = 0;
};

struct FlagName {
    uint32_t flag;
    const char* text;
};

constexpr FlagName kFlagNames[] = {
    {Bq25798ChargerFlagVbusPresent, "\tVbus present"},
    {Bq25798ChargerFlagAC1Present, "\tAC1 present"},
    {Bq25798ChargerFlagAC2Present, "\tAC2 present"},
    {Bq25798ChargerFlagPowerGood, "\tPower good"},
    {Bq25798ChargerFlagPoorSrc, "\tPoor source"},
    {Bq25798ChargerFlagWd, "\tWatchdog"},
    {Bq25798ChargerFlagVindpmVotg, "\tVindpm Votg"},
    {Bq25798ChargerFlagIindpmIotg, "\tIindpm Iotg"},
    {Bq25798ChargerFlagBC12Done, "\tBC1.2 done"},
    {Bq25798ChargerFlagVbatPresent, "\tVbat present"},
    {Bq25798ChargerFlagThermReg, "\tThermal regulation"},
    {Bq25798ChargerFlagVbusStatus, "\tVbus status"},
    {Bq25798ChargerFlagICOStatus, "\tICO status"},
    {Bq25798ChargerFlagChargeStatus, "\tCharge status"},
    {Bq25798ChargerFlagTopOffTmr, "\tTop off timer"},
    {Bq25798ChargerFlagPreChgTmr, "\tPre charge timer"},
    {Bq25798ChargerFlagTrickleChgTmr, "\tTrickle charge timer"},
    {Bq25798ChargerFlagFastChgTmr, "\tFast charge timer"},
    {Bq25798ChargerFlagVsysMinReg, "\tVsys min regulation"},
    {Bq25798ChargerFlagAdcDone, "\tADC done"},
    {Bq25798ChargerFlagDpDmDone, "\tDP DM done"},
    {Bq25798ChargerFlagTsHot, "\tThermal shutdown"},
    {Bq25798ChargerFlagTsWarm, "\tThermal warm"},
    {Bq25798ChargerFlagTsCool, "\tThermal cool"},
    {Bq25798ChargerFlagTsCold, "\tThermal cold"},
    {Bq25798ChargerFlagVbatOtgLow, "\tVbat OTG low"},
};

// Termination is not in this list: a full battery counts as not charging, and power_update_info
// reports it through is_full_charged instead.
bool is_charging(uint8_t chg_stat) {
    return chg_stat == Bq25798ChargerStatusChargeStatTrickle || chg_stat == Bq25798ChargerStatusChargeStatPre ||
           chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff;
}

/* The charger reaches these once a source delivers real power: time to negotiate for more. */
bool starts_usb_pd(uint8_t chg_stat) {
    // Trickle and Pre are left out although they count as charging. Termination is in, so a source
    // plugged into a full battery still gets its negotiation.
    return chg_stat == Bq25798ChargerStatusChargeStatFast || chg_stat == Bq25798ChargerStatusChargeStatTaper ||
           chg_stat == Bq25798ChargerStatusChargeStatTopOff ||
           chg_stat == Bq25798ChargerStatusChargeStatTermination;
}

// Runs in interrupt context, where waiting for the I2C bus is not possible: it only wakes the
// service loop, and power_charger_irq_handler does the reading there.
void on_charger_interrupt(void* context) {
    mivo_semaphore_release(static_cast<Power*>(context)->charger_irq);
}

uint16_t input_limit_ma(const Power* power) {
    // The cap comes before the narrowing to 16 bits. A limit of 70000 mA gives 3300; cast first,
    // it would wrap to 4464.
    return uint16_t(power->input_current_limit < kMaxInputCurrentMa ? power->input_current_limit : kMaxInputCurrentMa);
}

// The result becomes charger_alive, which the later entry points test before they touch the bus.
// So a failure here only leaves the service without a charger, while a failed transfer later ends
// in mivo_check.
bool init_charger(Power* power) {
    BusHold bus(power);
    if(!bq25798_init(bus.handle())) {
        MIVO_LOG_E(POWER_TAG, "Charger is absent");
        return false;
    }
    MIVO_LOG_I(POWER_TAG, "Charger is ready");
    if(!bq25798_reset(bus.handle()) || !bq25798_set_cfg(bus.handle())) {
        MIVO_LOG_E(POWER_TAG, "Charger configuration failed");
        return false;
    }
    return true;
}

void read_first_status(Power* power, PendingEvents* events) {
    BusHold bus(power);
    Bq25798ChargerStatus status;
    mivo_check(bq25798_get_charger_status(bus.handle(), &status));
    // The starting point for later comparisons, so no USB event goes out for it.
    // power_check_shipping_mode decides by this value too.
    power->state.usb_connected = status.vbus_present;
    if(status.vbat_present_stat) {
        power->state.battery_ready = true;
        events->add(PowerEventBatteryPresent);
        MIVO_LOG_I(POWER_TAG, "Battery is present");
    } else {
        power->state.battery_ready = false;
        events->add(PowerEventBatteryNotPresent);
        MIVO_LOG_I(POWER_TAG, "Battery is not present");
    }
    // Both limits go in after init_charger, whose reset and configuration would otherwise come on
    // top of them.
    mivo_check(bq25798_set_charge_current_limit(bus.handle(), uint16_t(power->charge_current_limit)));
    mivo_check(bq25798_set_charge_voltage_limit(bus.handle(), POWER_CHARGE_VOLTAGE_LIMIT_MV));
}

// Works from the charge and is_charging stored in info, so it has to run after both are updated in
// the pass.
void update_battery_state(Power* power, PendingEvents* events) {
    PowerBatteryState next = power_battery_state_next(power->battery_state, power->info.charge, power->info.is_charging);
    if(next == power->battery_state) return;
    MIVO_LOG_D(POWER_TAG, "Battery state transition: %s -> %s", power_battery_state_name(power->battery_state),
        power_battery_state_name(next));
    PowerEventType pair[2];
    power_battery_state_events(power->battery_state, next, pair);
    events->add(pair[0]);
    events->add(pair[1]);
    // Stored last: the log line and the event pair above still need the old state.
    power->battery_state = next;
}

} // namespace

void power_charger_start(Power* power) {
    MIVO_LOG_I(POWER_TAG, "Configuring interrupt source");
    // Handler and interrupt are in place before the charger is set up. An interrupt during set-up
    // stays counted in the semaphore until the loop gets to it, and charger_alive is settled by
    // then.
    mivo_event_loop_subscribe_semaphore(power->loop, power->charger_irq, MivoEventLoopEventIn,
        power_charger_irq_handler, power);
    mivo_hal_gpio_init(&gpio_bq25798_irq, GpioModeInterruptFall, GpioPullUp, GpioSpeedLow);
    mivo_hal_gpio_add_int_callback(&gpio_bq25798_irq, on_charger_interrupt, power);

    MIVO_LOG_I(POWER_TAG, "Initializing charger");
    power->state.charger_alive = init_charger(power);
    PendingEvents events;
    /* Without a charger nothing is known of battery or cable; the service runs on without. */
    if(power->state.charger_alive) read_first_status(power, &events);
    power->state.pd_initialized = false;
    power->info.is_charging = false;
    power->info.is_full_charged = false;
    power->info.charge_enabled = false;
    power->info.charge = 0;
    events.publish(power);
}

void power_update_info(void* context) {
    auto* power = static_cast<Power*>(context);
    // With no charger, info keeps its starting values, and ship mode is not checked either: only
    // the charger could carry it out.
    if(!power->state.charger_alive) return;
    Bq25798ChargerStatus status;
    Bq25798ChargerFault fault;
    Bq25798AdcValues adc;
    bool charge_enabled;
    {
        BusHold bus(power);
        mivo_check(bq25798_get_charger_status(bus.handle(), &status));
        mivo_check(bq25798_get_charger_fault(bus.handle(), &fault));
        mivo_check(bq25798_get_adc_values(bus.handle(), &adc));
        charge_enabled = bq25798_is_charge_enabled(bus.handle());
    }
    // Has to stay outside the hold above: once USB is gone it may go on to switch_battery, which
    // acquires the bus itself, and it may publish Shutdown.
    power_shipping_mode_tick(power, status.vbus_present);

    PowerInfo& info = power->info;
    PendingEvents events;
    if(!power->state.battery_ready && status.vbat_present_stat) {
        power->state.battery_ready = true;
        events.add(PowerEventBatteryPresent);
        MIVO_LOG_I(POWER_TAG, "Battery is ready");
    } else if(power->state.battery_ready && !status.vbat_present_stat) {
        power->state.battery_ready = false;
        events.add(PowerEventBatteryNotPresent);
        MIVO_LOG_I(POWER_TAG, "Battery is not present");
    }
    /* A plug or unplug the interrupt has not reported yet is reported here. */
    if(bool(status.vbus_present) != power->state.usb_connected) {
        // Stored at once, so the interrupt handler, which makes the same comparison, does not
        // report this change a second time.
        power->state.usb_connected = status.vbus_present;
        events.add(PowerEventUsbConnectionStateUpdate);
    }
    info.voltage_battery = power_filter_voltage(info.voltage_battery, float(adc.bat_v));
    bool charging = is_charging(status.chg_stat);
    if(charging != info.is_charging) {
        info.is_charging = charging;
        events.add(PowerEventChargingStateUpdate);
    }
    /* Without a battery there is no charge to follow. */
    if(power->state.battery_ready) {
        uint8_t percent = power_get_battery_charge(power->calibration, adc.bat_v, adc.bat_i);
        // The filter gets its own last result, not the rounded info.charge: a step of 5 % of a
        // small distance would be lost in rounding. From 50 towards 40 while discharging it goes
        // to 49.5, then 49.025.
        power->charge_last = power_filter_charge(power->charge_last, float(percent), adc.bat_i);
        uint8_t charge = power_round_charge(power->charge_last);
        if(charge != info.charge) {
            info.charge = charge;
            events.add(PowerEventChargeAmountUpdate);
        }
    }
    info.is_full_charged = status.chg_stat == Bq25798ChargerStatusChargeStatTermination;
    info.current_battery = adc.bat_i;
    info.current_usb = adc.usb_i;
    info.voltage_usb = float(adc.usb_v);
    info.temperature_charger = adc.temp_charger;
    info.temperature_battery = adc.temp_bat_pct;
    // The limits the service wants, in mA, as held in the record. The charger may have a lower
    // input limit, since input_limit_ma caps what is written at 3300.
    info.charge_ilim_usb = power->input_current_limit;
    info.charge_ilim_battery = power->charge_current_limit;
    info.charge_enabled = charge_enabled;
    memcpy(info.debug.charger_status, &status, sizeof(info.debug.charger_status));
    memcpy(info.debug.charger_fault, &fault, sizeof(info.debug.charger_fault));

    if(starts_usb_pd(status.chg_stat) && !power->state.pd_initialized) {
        MIVO_LOG_I(POWER_TAG, "Initializing USB PD");
        // The charger can stay in such a state for many passes; the flag makes the start happen
        // once. power_handle_pd_update also asks for 9 V only while it is set.
        power->state.pd_initialized = true;
        power_usb_pd_start(power->pd);
    }
    if(power->state.battery_ready) update_battery_state(power, &events);
    events.publish(power);
}

void power_charger_irq_handler(MivoEventLoopObject semaphore, void* context) {
    auto* power = static_cast<Power*>(context);
    // Timeout 0, because the loop has already seen the count. It is taken even with no charger, or
    // the semaphore would stay ready.
    mivo_semaphore_acquire(static_cast<MivoSemaphore*>(semaphore), 0);
    if(!power->state.charger_alive) return;
    PendingEvents events;
    {
        BusHold bus(power);
        uint32_t flags = 0;
        mivo_check(bq25798_get_charger_irq_flags(bus.handle(), &flags));
        MIVO_LOG_D(POWER_TAG, "Charger Interrupt flags: %08lX", (unsigned long)flags);
        for(const FlagName& name : kFlagNames) {
            if(flags & name.flag) MIVO_LOG_D(POWER_TAG, "%s", name.text);
        }
        Bq25798ChargerStatus status;
        mivo_check(bq25798_get_charger_status(bus.handle(), &status));
        // The flag tells that VBUS changed, not which way; the direction comes from the status
        // read after it.
        if(flags & Bq25798ChargerFlagVbusPresent) {
            /* A new cable starts at the charger's own detected limit: ours applies again. */
            if(status.vbus_present) mivo_check(bq25798_set_input_current_limit(bus.handle(), input_limit_ma(power)));
            if(bool(status.vbus_present) != power->state.usb_connected) {
                events.add(PowerEventUsbConnectionStateUpdate);
            }
            power->state.usb_connected = status.vbus_present;
        }
        mivo_check(bq25798_adc_enable(bus.handle(), true));
    }
    events.publish(power);
}

// The caller stores the limit in the record first, as power_handle_pd_update does. The stored
// value outlives this write: the interrupt handler sends it again at the next plug.
void power_charger_write_input_current_limit(Power* power) {
    if(!power->state.charger_alive) return;
    BusHold bus(power);
    mivo_check(bq25798_set_input_current_limit(bus.handle(), input_limit_ma(power)));
}

void power_charger_write_charge_current_limit(Power* power) {
    if(!power->state.charger_alive) return;
    BusHold bus(power);
    mivo_check(bq25798_set_charge_current_limit(bus.handle(), uint16_t(power->charge_current_limit)));
}

// charge_enabled in the record is the wish; info.charge_enabled is what the charger answers at the
// next power_update_info.
void power_charger_write_charge_enable(Power* power) {
    if(!power->state.charger_alive) return;
    BusHold bus(power);
    mivo_check(bq25798_charge_enable(bus.handle(), power->charge_enabled));
}
