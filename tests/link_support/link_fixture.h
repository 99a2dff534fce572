/* Tests of the services on the co-processor link: a booted kernel in stepped time with the
 * hardware layer's vectors, pins, DMA pool and serial arbiter, the simulated co-processor on the
 * far end of USART1, and the intercom service started on demand.
 *
 *     class MyTest : public LinkTest {};
 *     TEST_F(MyTest, Something) {
 *         start_coprocessor();
 *         start_intercom();
 *         ASSERT_TRUE(wait_status(IntercomStatusOk));
 *         ...
 *     }
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>

#include "coprocessor/coprocessor.h"
#include "hal_test.h"
#include "intercom.h"
#include "mivo_test.h"

namespace link_test {

/* Runs `body` on a plain kernel task at priority Normal and steps the clock until it returned.
 *
 * Why not mivo_test::run: its launcher task runs below Normal and deletes itself at the end.
 * When a link interrupt or a clock step readies a Normal service in that moment, the kernel hands
 * the CPU over while the launcher is still on its way out, and the self-delete then drops the
 * service that was just given the CPU (it stays Ready and never runs again). A body task at
 * Normal is not preempted by those wake-ups. */
bool run(std::function<void()> body, KernelTick max_ticks = mivo_test::kDefaultMaxTicks);

/* The same body task, started without waiting. */
class Task {
public:
    bool done() const;
    /* Steps the clock until done(); false after max_ticks. */
    bool wait(KernelTick max_ticks = mivo_test::kDefaultMaxTicks) const;

    struct State;
    explicit Task(std::shared_ptr<State> state) : state_(std::move(state)) {}

private:
    std::shared_ptr<State> state_;
};
Task spawn(std::function<void()> body);

/* For fixtures of another kind that add the link to a kernel already running (a GUI): the
 * hardware layer's vectors, DMA pool and pins and the serial arbiter, as LinkTest sets them up;
 * and, at the end, the link's port handed back as LinkTest's TearDown does (after
 * sim_coprocessor_stop). */
void start_link_hardware(void);
void release_link_hardware(Intercom* intercom);

} // namespace link_test

class LinkTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /* The co-processor boots at once (its reset line is up); faults set before this apply to
     * that first boot. */
    void start_coprocessor(const SimCoprocessorConfig& config = {});
    /* The service thread "IntercomSrv" as the start-up would start it; returns with the record
     * open and the status watched. */
    void start_intercom();
    /* Starts a service entry on a service thread of its own (it must never return). */
    void start_service(const char* name, const char* appid, uint32_t stack, MivoThreadCallback entry);

    /* Steps the clock until the intercom status reads `status`. Waiting for Ok is the link coming
     * up: what it starts then (its receive and heartbeat threads) stays, as on the device, and is
     * left out of the heap check; wait_link_up() likewise. */
    bool wait_status(IntercomStatus status, KernelTick max_ticks = 5000);
    /* Steps the clock until the co-processor is framed and has seen the device announce these
     * channels. */
    bool wait_device_ready(uint16_t channel_mask, KernelTick max_ticks = 5000);
    /* Steps the clock until the co-processor is framed and the device's status is Ok. */
    bool wait_link_up(KernelTick max_ticks = 5000);

    /* The co-processor restarts under the running link, as after an update or a probe: the link
     * is paused, the chip reset into its firmware and the link resumed (its restart announced).
     * False when the link did not come back. */
    bool restart_coprocessor();

    int status() const { return status_.load(); }
    Intercom* intercom = nullptr;

private:
    static void on_status(const void* value, void* context);
    hal_test::FreshBoard board_;
    std::atomic<int> status_{-1};
    bool coprocessor_started_ = false;
};
