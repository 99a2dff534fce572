/* Tests of the services on the co-processor link that also need the card: an 8 GiB card that
 * works, the storage service on it, and the link up, all kept for the whole test as on the
 * device. A program that includes this links storage_test_support beside link_test_support. */
#pragma once

#include "card/card.h"
#include "heap_leak_check.h"
#include "link_fixture.h"
#include "storage_fixture.h"

class StorageLinkTest : public LinkTest {
protected:
    /* Faults and state-folder files meant for the co-processor's first boot go in before. */
    void start_card_and_link() {
        mivo_test::LastingSetUp lasting;
        sim_card_write_config("ok", 8192, 0);
        storage = storage_test::start_storage_service();
        ASSERT_NE(storage, nullptr);
        start_coprocessor();
        start_intercom();
        ASSERT_TRUE(wait_link_up());
    }

    Storage* storage = nullptr;
};
