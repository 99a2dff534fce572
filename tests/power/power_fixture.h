/* The power service on the simulated board: a running storage service (the service reads its
 * calibration file through it), the hardware layer's pieces it uses, and the board's power path
 * (battery, cable, Power Delivery source) in its default state until a test changes it. The
 * service is started by the test, after it has set the world up. */
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "mivo_test.h"
#include "power.h"
#include "power/pd_source.h"
#include "power/power_world.h"
#include "storage_fixture.h"

namespace power_test {

class PowerTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Starts "PowerSrv" as the firmware does, waits for its record and subscribes to its
     * channel. The log is captured from here on. */
    void start_power();
    /* Steps the clock one tick at a time until `condition` holds (false after `ticks`). */
    bool advance_until(const std::function<bool()>& condition, KernelTick ticks = 60000);

    std::vector<PowerEventType> events() const;
    void clear_events();
    std::string power_log() const { return log_ ? log_->text() : ""; }
    bool logged(const std::string& text) const { return power_log().find(text) != std::string::npos; }

    PowerInfo info();
    PowerPdInfo pd_info();
    /* The charger's input current limit register, in mA. */
    uint32_t input_current_limit_ma() const;

    Power* power = nullptr;

private:
    static void on_event(const void* message, void* context);
    mutable std::mutex events_lock_;
    std::vector<PowerEventType> events_;
    std::unique_ptr<mivo_test::LogCapture> log_;
};

/* A source profile of fixed supplies and programmable ranges. */
SimPdSourceProfile profile(std::initializer_list<SimPdSourceObject> objects, uint8_t rp = SimUcpdVstate3A0);
constexpr SimPdSourceObject fixed(uint32_t mv, uint32_t ma) {
    return {false, mv, mv, ma};
}
constexpr SimPdSourceObject pps(uint32_t min_mv, uint32_t max_mv, uint32_t ma) {
    return {true, min_mv, max_mv, ma};
}
/* Plugs the cable into a source with this profile (replugging when it was in). */
void plug(const SimPdSourceProfile& profile, uint8_t cc_line = 1);

} // namespace power_test
