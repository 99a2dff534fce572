/* One running IP stack for the whole test program: the stack cannot be started twice in a
 * process, so a global environment boots the kernel in stepped time and runs the start-up hook
 * once; every test shares them. Death tests re-run this set-up in their own process. */
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "lwip/tcpip.h"
#include "mivo_test.h"

namespace network_test {

using mivo_test::run;

class NetworkTest : public ::testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

/* Runs `body` holding the stack's core lock. */
inline void with_core_lock(const std::function<void()>& body) {
    LOCK_TCPIP_CORE();
    body();
    UNLOCK_TCPIP_CORE();
}

/* Ticks that `call` took on the calling thread. */
uint32_t ticks_taken(const std::function<void()>& call);

} // namespace network_test
