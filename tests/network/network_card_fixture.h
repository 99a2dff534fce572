/* The running IP stack of the test program (network_fixture.h) with a fresh board and the storage
 * service on a new card, started once for the whole program: for tests of what downloads or
 * serves files over the stack. The device's clock is this machine's at each test's start, so
 * the certificates its TLS servers got are valid by it. Its programs link the storage and the
 * device clock test support beside the network fixture. */
#pragma once

#include "card/card.h"
#include "device_clock.h"
#include "hal_test.h"
#include "network_fixture.h"
#include "storage.h"
#include "storage_fixture.h"

namespace network_test {

class NetworkCardTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        device_clock::set_to_host_time();
    }
    static void SetUpTestSuite() {
        board = new hal_test::FreshBoard();
        sim_card_write_config("ok", 8192, 0);
        mivo_test::LastingSetUp lasting;
        storage = storage_test::start_storage_service();
        ASSERT_NE(storage, nullptr);
    }
    static inline hal_test::FreshBoard* board = nullptr;
    static inline Storage* storage = nullptr;
};

} // namespace network_test
