#include "link_fixture.h"

#include <cstring>
#include <optional>
#include <vector>

#include "heap_leak_check.h"
#include "intercom_i.h"
#include "mivo/core/record.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_power.h"
#include "mivo_hal_serial_control.h"

struct link_test::Task::State {
    std::function<void()> body;
    std::atomic<bool> done{false};
    KernelStaticTask storage;
    std::unique_ptr<uint32_t[]> stack;
};

namespace {

constexpr uint32_t kBodyStackWords = 4096;
/* A body task may still be on its way out of the kernel when the test drops it: its storage
 * lives until the test ends. */
std::vector<std::shared_ptr<link_test::Task::State>> g_tasks;

void body_task(void* argument) {
    auto* state = static_cast<link_test::Task::State*>(argument);
    state->body();
    state->done = true;
    kernel_task_delete(nullptr);
}

} // namespace

bool link_test::Task::done() const {
    return state_->done.load();
}

bool link_test::Task::wait(KernelTick max_ticks) const {
    return done() || mivo_test::advance_until([this] { return done(); }, max_ticks);
}

link_test::Task link_test::spawn(std::function<void()> body) {
    auto state = std::make_shared<Task::State>();
    state->body = std::move(body);
    state->stack = std::make_unique<uint32_t[]>(kBodyStackWords);
    g_tasks.push_back(state);
    kernel_task_create_static(body_task, "LinkTestBody", kBodyStackWords, state.get(), MivoThreadPriorityNormal,
        state->stack.get(), &state->storage);
    kernel_wait_idle();
    return Task(state);
}

bool link_test::run(std::function<void()> body, KernelTick max_ticks) {
    return spawn(std::move(body)).wait(max_ticks);
}

/* The hardware layer's start-up objects are made in SetUp and handed back in TearDown, both
 * left out of the heap check: what they make and free is not the test's, so that neither hides
 * what the test's body leaves behind. */
void LinkTest::SetUp() {
    mivo_test::boot();
    hal_test::reset_board_models();
    mivo_hal_interrupt_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    mivo_test::start();
    mivo_test::LastingSetUp start_up;
    ASSERT_TRUE(link_test::run([] { mivo_hal_serial_control_init(); }));
}

void LinkTest::TearDown() {
    if(coprocessor_started_) sim_coprocessor_stop();
    {
        mivo_test::LastingSetUp hand_back;
        link_test::release_link_hardware(intercom);
    }
    mivo_test::shutdown();
    g_tasks.clear();
}

void link_test::start_link_hardware(void) {
    mivo_hal_interrupt_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    EXPECT_TRUE(link_test::run([] { mivo_hal_serial_control_init(); }));
}

void link_test::release_link_hardware(Intercom* intercom) {
    /* What was still on its way lands, and its interrupts are served, before the port goes. */
    mivo_test::advance(5);
    /* The serial driver's port state and the arbiter outlive the kernel: hand them back so the
     * next test starts from a free port. The link's threads are stopped first, so none of them
     * touches the port while it goes. */
    EXPECT_TRUE(link_test::run([intercom] {
        KernelTaskStatus tasks[64];
        uint32_t total = 0;
        uint32_t count = kernel_task_snapshot(tasks, 64, &total);
        for(uint32_t i = 0; i < count; i++) {
            if(strncmp(tasks[i].name, "Intercom", 8) == 0) kernel_task_suspend(tasks[i].handle);
        }
        if(intercom) mivo_hal_serial_control_release(intercom->serial);
        mivo_hal_serial_control_set_logging_config(MivoHalSerialIdMax, 230400);
        mivo_hal_serial_control_deinit();
    }));
}

void LinkTest::start_coprocessor(const SimCoprocessorConfig& config) {
    sim_coprocessor_start(config);
    coprocessor_started_ = true;
}

void LinkTest::start_service(const char* name, const char* appid, uint32_t stack, MivoThreadCallback entry) {
    /* A service never ends, as on the device: its start stays until the kernel is shut down. */
    mivo_test::LastingSetUp set_up;
    ASSERT_TRUE(link_test::run([&] {
        MivoThread* thread = mivo_thread_alloc_service(name, stack, entry, nullptr);
        mivo_thread_set_appid(thread, appid);
        mivo_thread_start(thread);
    }));
}

void LinkTest::start_intercom() {
    mivo_test::LastingSetUp set_up;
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
    /* On Ok the link has come up: its receive and heartbeat threads run for good from then on. */
    std::optional<mivo_test::LastingSetUp> coming_up;
    if(status == IntercomStatusOk) coming_up.emplace();
    return mivo_test::advance_until([&] { return status_.load() == status; }, max_ticks);
}

bool LinkTest::wait_device_ready(uint16_t channel_mask, KernelTick max_ticks) {
    return mivo_test::advance_until(
        [&] {
            SimCoprocessorStatus peer = sim_coprocessor_status();
            return peer.phase == SimCoprocessorPhaseFramed && (peer.device_ready_mask & channel_mask) == channel_mask;
        },
        max_ticks);
}

bool LinkTest::restart_coprocessor() {
    bool resumed = false;
    bool ran = link_test::run([&] {
        intercom_pause(intercom);
        mivo_hal_power_reset_917(false);
        resumed = intercom_resume(intercom);
    });
    return ran && resumed;
}

bool LinkTest::wait_link_up(KernelTick max_ticks) {
    /* The link's receive and heartbeat threads start as it comes up and run for good. */
    mivo_test::LastingSetUp coming_up;
    return mivo_test::advance_until(
        [&] {
            return status_.load() == IntercomStatusOk &&
                   sim_coprocessor_status().phase == SimCoprocessorPhaseFramed;
        },
        max_ticks);
}
