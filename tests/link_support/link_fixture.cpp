#include "link_fixture.h"

#include "intercom_i.h"
#include "mivo/core/record.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_serial_control.h"

bool link_test::run(std::function<void()> body, KernelTick max_ticks) {
    return mivo_test::run_on_kernel_task(std::move(body), MivoThreadPriorityNormal, max_ticks);
}

void LinkTest::SetUp() {
    mivo_test::boot();
    hal_test::reset_board_models();
    mivo_hal_interrupt_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    mivo_test::start();
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_serial_control_init(); }));
}

void LinkTest::TearDown() {
    if(coprocessor_started_) sim_coprocessor_stop();
    /* The serial driver's port state and the arbiter outlive the kernel: hand them back so the
     * next test starts from a free port. */
    EXPECT_TRUE(mivo_test::run([this] {
        if(intercom) mivo_hal_serial_control_release(intercom->serial);
        mivo_hal_serial_control_set_logging_config(MivoHalSerialIdMax, 230400);
        mivo_hal_serial_control_deinit();
    }));
    mivo_test::shutdown();
}

void LinkTest::start_coprocessor(const SimCoprocessorConfig& config) {
    sim_coprocessor_start(config);
    coprocessor_started_ = true;
}

void LinkTest::start_service(const char* name, const char* appid, uint32_t stack, MivoThreadCallback entry) {
    ASSERT_TRUE(mivo_test::run([&] {
        MivoThread* thread = mivo_thread_alloc_service(name, stack, entry, nullptr);
        mivo_thread_set_appid(thread, appid);
        mivo_thread_start(thread);
    }));
}

void LinkTest::start_intercom() {
    start_service("IntercomSrv", "intercom", 2048, intercom_srv);
    ASSERT_TRUE(link_test::run([this] {
        intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
        mivo_state_subscribe(intercom_get_state(intercom), on_status, this);
    }));
}

void LinkTest::on_status(const void* value, void* context) {
    static_cast<LinkTest*>(context)->status_.store(*static_cast<const uint8_t*>(value));
}

bool LinkTest::wait_status(IntercomStatus status, KernelTick max_ticks) {
    return mivo_test::advance_until([&] { return status_.load() == status; }, max_ticks);
}

bool LinkTest::wait_device_ready(uint16_t channel_mask, KernelTick max_ticks) {
    return mivo_test::advance_until(
        [&] { return (sim_coprocessor_status().device_ready_mask & channel_mask) == channel_mask; }, max_ticks);
}

bool LinkTest::wait_link_up(KernelTick max_ticks) {
    return mivo_test::advance_until(
        [&] {
            return status_.load() == IntercomStatusOk &&
                   sim_coprocessor_status().phase == SimCoprocessorPhaseFramed;
        },
        max_ticks);
}
