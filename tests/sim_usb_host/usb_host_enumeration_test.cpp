/* The computer on the USB cable enumerating a device that this test plays itself on the
 * controller's side: how long it waits for a control answer, and on which clock. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "board/registers/usb_registers.h"
#include "board/usb.h"
#include "kernel/kernel.h"
#include "usb_host/usb_host.h"

namespace {

using Clock = std::chrono::steady_clock;

/* The host's limit for one control transfer, on the device's clock. */
constexpr KernelTick kControlLimitTicks = 5000;
/* Waits on this machine's clock only bound a hang: the host acts within milliseconds. */
constexpr auto kHangLimit = std::chrono::seconds(20);

struct SetupPacket {
    uint8_t type = 0;
    uint8_t request = 0;
    uint16_t value = 0;
    uint16_t length = 0;
};

std::vector<uint8_t> string_descriptor(const std::string& text) {
    std::vector<uint8_t> d{uint8_t(2 + 2 * text.size()), 3};
    for(char c : text) {
        d.push_back(uint8_t(c));
        d.push_back(0);
    }
    return d;
}

/* The device's side of the control endpoint, from the test's thread. */
class Device {
public:
    /* The next setup the host sent; false when none came. Bus resets seen meanwhile are counted. */
    bool next(SetupPacket* setup) {
        const auto until = Clock::now() + kHangLimit;
        uint8_t packet[8];
        while(!sim_usb_take_setup(packet)) {
            take_events();
            if(Clock::now() >= until) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        take_events();
        setup->type = packet[0];
        setup->request = packet[1];
        setup->value = uint16_t(packet[2] | packet[3] << 8);
        setup->length = uint16_t(packet[6] | packet[7] << 8);
        return true;
    }

    /* Answers as a network function does: descriptors, the product and MAC strings, no OS
     * extras. */
    void answer(const SetupPacket& s) {
        std::vector<uint8_t> data;
        if(s.type == 0x80 && s.request == 6 && s.value == 0x0100) {
            data.assign(18, 0);
            data[0] = 18;
            data[1] = 1;
        } else if(s.type == 0x80 && s.request == 6 && s.value == 0x0200) {
            data = {9, 2, 9, 0, 1, 1, 0, 0x80, 50};
        } else if(s.type == 0x80 && s.request == 6 && s.value == 0x0302) {
            data = string_descriptor("Zolt Bar");
        } else if(s.type == 0x80 && s.request == 6 && s.value == 0x0305) {
            data = string_descriptor("020000000021");
        } else if(s.type == 0x00 && (s.request == 5 || s.request == 9)) {
            /* Set address, set configuration: no data stage. */
        } else {
            sim_usb_control_stall();
            return;
        }
        if(data.size() > s.length) data.resize(s.length);
        sim_usb_control_reply(data.data(), data.size());
    }

    /* Answers every setup until the host sets a configuration. */
    bool answer_until_configured() {
        SetupPacket s;
        do {
            if(!next(&s)) return false;
            answer(s);
        } while(!(s.type == 0x00 && s.request == 9));
        return true;
    }

    int bus_resets() const { return bus_resets_; }

private:
    void take_events() {
        if(sim_usb_take_events() & SimUsbEventBusReset) bus_resets_++;
    }
    int bus_resets_ = 0;
};

bool host_reaches(const std::string& state) {
    const auto until = Clock::now() + kHangLimit;
    while(sim_usb_host_status().state != state) {
        if(Clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class UsbHostEnumerationTest : public ::testing::Test {
protected:
    void SetUp() override {
        kernel_init(KernelClockStepped);
        kernel_start_background();
        sim_usb_set_soft_connect(true);
        sim_usb_set_cable(true);
        SimUsbHostConfig config;
        config.cli_port = 0;
        config.http_port = 0;
        ASSERT_TRUE(sim_usb_host_start(config));
    }
    void TearDown() override {
        sim_usb_host_stop();
        sim_usb_set_cable(false);
        sim_usb_set_soft_connect(false);
        kernel_shutdown();
    }
    Device device_;
};

/* A device starved of this machine's cores answers late in the machine's time; its own clock,
 * which the limit counts, has not moved meanwhile. The wait below is that machine time passing,
 * the condition under test, not a timing the result depends on: with the clock standing still
 * the host must keep waiting however long it lasts, on any load. */
TEST_F(UsbHostEnumerationTest, AnAnswerLateOnlyInThisMachinesTimeIsTaken) {
    SetupPacket first;
    ASSERT_TRUE(device_.next(&first));
    ASSERT_EQ(first.value, 0x0100) << "the device descriptor comes first";
    const int resets_before = device_.bus_resets();
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    device_.answer(first);
    ASSERT_TRUE(device_.answer_until_configured());
    ASSERT_TRUE(host_reaches("configured")) << sim_usb_host_status().state;
    EXPECT_EQ(device_.bus_resets(), resets_before) << "the host gave up and started again";
    EXPECT_EQ(sim_usb_host_status().product, "Zolt Bar");
}

/* A device that does not answer at all is reset and enumerated anew once 5 s of its clock have
 * passed, not before. */
TEST_F(UsbHostEnumerationTest, ASilentDeviceIsResetOnceItsClockPassesTheLimit) {
    SetupPacket first;
    ASSERT_TRUE(device_.next(&first));
    const int resets_before = device_.bus_resets();
    kernel_clock_advance(kControlLimitTicks - 1);
    EXPECT_EQ(sim_usb_host_status().state, "enumerating") << "gave up before the limit";

    kernel_clock_advance(1);
    SetupPacket again;
    ASSERT_TRUE(device_.next(&again)) << "the host never came back";
    EXPECT_EQ(again.value, 0x0100);
    EXPECT_GT(device_.bus_resets(), resets_before) << "a new enumeration starts with a bus reset";
    device_.answer(again);
    ASSERT_TRUE(device_.answer_until_configured());
    EXPECT_TRUE(host_reaches("configured")) << sim_usb_host_status().state;
}

} // namespace
