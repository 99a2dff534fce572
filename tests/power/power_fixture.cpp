/*
 * Builds the world for a power test and takes it down again: storage first, then the hardware
 * layer's early start-up, then the simulated board at its defaults. The test may change cable,
 * source and battery before start_power() puts the service on a kernel thread and opens its
 * record. From then on events are collected under a lock, and info() and pd_info() query the
 * service from inside run().
 */
#include "power_fixture.h"

#include "board/bq25798.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_nvm.h"
#include "mivo_hal_ucpd.h"
#include "power/ucpd.h"

namespace power_test {

void PowerTest::SetUp() {
    /* The hardware layer's start-up objects stay until the kernel is shut down. */
    mivo_test::LastingSetUp set_up;
    storage_test::StorageTest::SetUp();
    mivo_hal_interrupt_init_early();
    mivo_hal_resources_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_i2c_init_early();
    mivo_hal_nvm_init_early();
    sim_ucpd_reset();
    sim_power_reset();
}

void PowerTest::TearDown() {
    // Empty when the test never started the service; reset() does nothing then.
    log_.reset();
    storage_test::StorageTest::TearDown();
    /* The hardware layer's registrations outlive the kernel: the next test starts clean. */
    mivo_hal_gpio_remove_int_callback(&gpio_bq25798_irq);
    mivo_hal_ucpd_deinit();
}

void PowerTest::start_power() {
    /* The service never ends, as on the device. */
    mivo_test::LastingSetUp set_up;
    log_ = std::make_unique<mivo_test::LogCapture>();
    run([] {
        MivoThread* thread = mivo_thread_alloc_ex("PowerSrv", 2048, power_srv_app, nullptr);
        mivo_thread_set_appid(thread, "power_srv");
        mivo_thread_start(thread);
    });
    // Subscribing comes after the record is open, so events published before that are not in
    // events().
    run([this] {
        power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
        mivo_pubsub_subscribe(power_get_pubsub(power), on_event, this);
    });
    ASSERT_NE(power, nullptr);
}

bool PowerTest::advance_until(const std::function<bool()>& condition, KernelTick ticks) {
    return mivo_test::advance_until(condition, ticks);
}

// A static function, as the channel takes a plain callback; the fixture comes back through
// `context`. The lock keeps the list whole when the test body reads it meanwhile.
void PowerTest::on_event(const void* message, void* context) {
    auto* self = static_cast<PowerTest*>(context);
    std::lock_guard guard(self->events_lock_);
    self->events_.push_back(static_cast<const PowerEvent*>(message)->type);
}

std::vector<PowerEventType> PowerTest::events() const {
    std::lock_guard guard(events_lock_);
    return events_;
}

void PowerTest::clear_events() {
    std::lock_guard guard(events_lock_);
    events_.clear();
}

PowerInfo PowerTest::info() {
    PowerInfo result{};
    run([&] { power_get_info(power, &result); });
    return result;
}

PowerPdInfo PowerTest::pd_info() {
    PowerPdInfo result{};
    run([&] { power_get_pd_info(power, &result); });
    return result;
}

// High byte first, in steps of 10 mA: 3000 mA is 300, so 0x06 holds 0x01 and 0x07 holds 0x2C.
uint32_t PowerTest::input_current_limit_ma() const {
    return (uint32_t(sim_bq25798_register(0x06)) << 8 | sim_bq25798_register(0x07)) * 10;
}

SimPdSourceProfile profile(std::initializer_list<SimPdSourceObject> objects, uint8_t rp) {
    SimPdSourceProfile p{};
    // The list's order is kept: the first object is position 1 in the sink's requests.
    for(const SimPdSourceObject& o : objects) p.objects[p.count++] = o;
    p.rp_vstate = rp;
    p.revision = 2;
    return p;
}

// The profile is set while no new connection can use it yet; pulling the cable first makes the
// source start over with it.
void plug(const SimPdSourceProfile& p, uint8_t cc_line) {
    sim_pd_source_set_profile(&p);
    sim_power_unplug_usb();
    sim_power_plug_usb(cc_line);
}

} // namespace power_test
