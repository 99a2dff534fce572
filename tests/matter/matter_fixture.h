/* The Matter service on the simulated co-processor's Matter node: a booted kernel in stepped
 * time, the card (with declaration files the test chooses), a test record of the power service,
 * the intercom and the service, as the start-up would start them. */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "coprocessor/matter.h"
#include "link_fixture.h"
#include "matter.h"
#include "storage.h"

class MatterTest : public LinkTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* Card files (volume path, content) written before the service starts; the default is one
     * development declaration. */
    using Files = std::vector<std::pair<std::string, std::string>>;
    static Files development_only();
    /* Starts everything; `before_service` runs once the link is up (fault switches). Returns
     * once the service's record is open; with `wait_init` also once the API has opened. */
    bool start_matter(const Files& files = development_only(), const std::function<void()>& before_service = {},
        bool wait_init = true);

    /* Runs a blocking call on a body task; the clock is stepped until it returns. */
    MatterStatus call(std::function<MatterStatus(Matter*)> request, KernelTick max_ticks = 20000);
    uint8_t switch_state();
    /* Steps until the service's switch reads `state`. */
    bool wait_switch(MatterSwitchState state, KernelTick max_ticks = 2000);
    /* Steps until the co-processor has taken `count` well-formed Matter frames. */
    bool wait_node_frames(uint32_t count, KernelTick max_ticks = 2000);
    /* Opens a window and has the simulated controller commission the node through it; true once
     * the service has published the window's three events. */
    bool commission_a_controller(MatterCommissioningInfo* info);
    /* Every event the channel carried so far. */
    std::vector<MatterEvent> events();
    /* A 538-byte frame as the co-processor would send it. */
    static std::vector<uint8_t> node_frame(uint8_t type, uint8_t value = 0);
    std::string log() const { return log_ ? log_->text() : ""; }

    Matter* matter = nullptr;
    Storage* storage = nullptr;

private:
    static void on_event(const void* message, void* context);
    std::unique_ptr<mivo_test::LogCapture> log_;
    std::mutex lock_;
    std::vector<MatterEvent> events_;
};
