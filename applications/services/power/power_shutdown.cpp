/* Power-off, ship mode and the reboot modes. */
#include "bq25798.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_nvm.h"
#include "mivo_hal_power.h"
#include "power_i.h"

namespace {

constexpr uint32_t kPowerResetSettleMs = 100;
constexpr const char* kRebootModeNames[] = {"Hardware", "Normal", "NormalU5", "Normal917", "DfuU5", "Dfu917"};

void switch_battery(Power* power, Bq25798PowerSwitch mode) {
    mivo_hal_i2c_acquire(power->i2c);
    bool written = bq25798_power_switch(power->i2c, mode);
    mivo_hal_i2c_release(power->i2c);
    mivo_check(written);
}

void enter_shipping_mode(Power* power) {
    MIVO_LOG_I(POWER_TAG, "Entering shipping mode...");
    /* The flag is spent only now: a reset while waiting for the cable to go keeps the wish. */
    mivo_hal_nvm_reset_flag(MivoHalNvmFlagRebootIntoShippingMode);
    power->shipping_mode_wait = false;
    power_handle_shutdown(power);
}

/* Subscribers (storage, Wi-Fi) finish their work on this thread before it returns, and stop
 * for good: storage takes no request after it. So the event goes out once per boot; a later
 * power-off or reboot (ship mode still waiting for the cable to go, say) goes ahead without it
 * instead of waiting on a subscriber that no longer serves. */
void announce_shutdown(Power* power) {
    if(power->shutdown_announced) return;
    power->shutdown_announced = true;
    power_publish(power, PowerEventShutdown);
}

/* The link has no way back to a co-processor that started over: it needs this processor's start. */
void warn_link_lost(const char* what) {
    MIVO_LOG_W(POWER_TAG, "Co-processor %s: its link stays down until this device restarts", what);
}

} // namespace

void power_handle_shutdown(Power* power) {
    if(!power->state.charger_alive) {
        /* Only the charger can switch the battery off: nothing is shut down without it. */
        MIVO_LOG_E(POWER_TAG, "Charger is absent, the power stays on");
        return;
    }
    announce_shutdown(power);
    switch_battery(power, Bq25798PowerOff);
}

void power_handle_reboot(Power* power, PowerRebootMode mode) {
    mivo_check(uint32_t(mode) <= PowerRebootDfu917);
    MIVO_LOG_I(POWER_TAG, "Reboot %s", kRebootModeNames[mode]);
    switch(mode) {
    case PowerRebootHardware:
        announce_shutdown(power);
        if(!power->state.charger_alive) mivo_hal_power_reset();
        switch_battery(power, Bq25798PowerReset);
        mivo_delay_ms(kPowerResetSettleMs);
        mivo_crash("Should never happen");
    case PowerRebootNormal:
        announce_shutdown(power);
        mivo_hal_power_reset_917(false);
        mivo_hal_power_reset();
    case PowerRebootNormalU5:
        announce_shutdown(power);
        mivo_hal_power_reset();
    case PowerRebootNormal917:
        mivo_hal_power_reset_917(false);
        warn_link_lost("restarted");
        return;
    case PowerRebootDfuU5:
        announce_shutdown(power);
        mivo_hal_deinit_early();
        mivo_hal_cortex_jump(MivoHalCortexJumpDFU);
    case PowerRebootDfu917:
        /* This processor runs on, so its services (storage first) go on serving: no shutdown. */
        mivo_hal_power_reset_917(true);
        warn_link_lost("in its bootloader");
        return;
    }
}

void power_check_shipping_mode(Power* power) {
    if(!mivo_hal_nvm_is_flag_set(MivoHalNvmFlagRebootIntoShippingMode)) return;
    power->shipping_mode_wait = true;
    if(power->state.usb_connected) {
        MIVO_LOG_I(POWER_TAG, "Awaiting for USB to be disconnected to enter shipping mode...");
        return;
    }
    enter_shipping_mode(power);
}

void power_shipping_mode_tick(Power* power, bool vbus_present) {
    if(power->shipping_mode_wait && !vbus_present) enter_shipping_mode(power);
}
