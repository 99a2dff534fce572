/*
 * Boots the kernel and starts the IP stack once before the first test, shuts the kernel down after
 * the last, and measures calls in kernel ticks.
 */
#include "network_fixture.h"

#include "mivo/core/kernel.h"
#include "mivo_hal_random.h"
#include "network.h"

namespace network_test {

uint32_t ticks_taken(const std::function<void()>& call) {
    const uint32_t start = mivo_get_tick();
    call();
    // Unsigned subtraction stays right when the tick counter wraps during the call.
    return mivo_get_tick() - start;
}

namespace {

class RunningStack : public ::testing::Environment {
    void SetUp() override {
        mivo_test::boot();
        mivo_test::start();
        ASSERT_TRUE(run([] {
            /* The stack draws its first port numbers from the random source. */
            mivo_hal_random_init();
            network_on_system_start();
        }));
    }
    void TearDown() override { mivo_test::shutdown(); }
};

// gtest owns the environment and deletes it, so nothing here may.
const auto* const g_stack = ::testing::AddGlobalTestEnvironment(new RunningStack);

} // namespace
} // namespace network_test
