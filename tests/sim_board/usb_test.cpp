/* The USB controller's order of bus events and setup packets, as the core takes them. */
#include <gtest/gtest.h>

#include <cstring>

#include "board/registers/usb_registers.h"
#include "board/usb.h"

namespace {

const uint8_t kGetDescriptor[8] = {0x80, 6, 0x00, 0x01, 0, 0, 64, 0};

/* The core's loop takes the events, then the setups: a reset that came while it answered the
 * setups of one enumeration must reach it before the setups of the next. */
TEST(SimUsbController, ASetupAfterAResetOrDetachWaitsUntilTheCoreHasTakenIt) {
    const struct {
        const char* name;
        uint32_t event;
    } cases[] = {{"bus reset", SimUsbEventBusReset}, {"detach", SimUsbEventDetach}};
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_usb_reset_queues();
        sim_usb_take_events();
        sim_usb_host_bus(c.event);
        sim_usb_host_setup(kGetDescriptor);
        uint8_t setup[8] = {};
        EXPECT_FALSE(sim_usb_take_setup(setup)) << "a setup taken before the event it follows";
        const uint32_t events = sim_usb_take_events();
        EXPECT_EQ(events, c.event | SimUsbEventSetup);
        ASSERT_TRUE(sim_usb_take_setup(setup));
        EXPECT_EQ(std::memcmp(setup, kGetDescriptor, sizeof(setup)), 0);
        EXPECT_FALSE(sim_usb_take_setup(setup));
    }
}

TEST(SimUsbController, SetupsWithNoResetBeforeThemAreTakenInOrderWithoutAskingForEvents) {
    sim_usb_reset_queues();
    sim_usb_take_events();
    uint8_t second[8];
    std::memcpy(second, kGetDescriptor, sizeof(second));
    second[2] = 0x02;
    sim_usb_host_setup(kGetDescriptor);
    sim_usb_host_setup(second);
    uint8_t setup[8] = {};
    ASSERT_TRUE(sim_usb_take_setup(setup));
    EXPECT_EQ(std::memcmp(setup, kGetDescriptor, sizeof(setup)), 0);
    ASSERT_TRUE(sim_usb_take_setup(setup));
    EXPECT_EQ(std::memcmp(setup, second, sizeof(setup)), 0);
    EXPECT_FALSE(sim_usb_take_setup(setup));
}

} // namespace
