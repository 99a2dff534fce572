/* The Wi-Fi adaptive test's flood loop against a stand-in for the socket, in stepped time, and
 * its target address. */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <vector>

#include "mivo_test.h"
#include "wifi_adaptive_test.h"

namespace {

/* Answers each send from a script of error numbers (0: sent); after the script, sets the stop
 * flag and sends. Checks every datagram. */
struct ScriptedSender {
    std::vector<int> script;
    size_t calls = 0;
    size_t bad_datagrams = 0;
    // The flood loop is given this same flag, so setting it from inside a send is what ends a run
    // whose sends go well.
    std::atomic<bool>* stop;
    static int send(void* context, const uint8_t* data, size_t length) {
        auto* self = static_cast<ScriptedSender*>(context);
        // The length is compared first so that the byte loop cannot read past a short datagram.
        // Byte 254 must be 254 and byte 255 must be 0 again.
        bool patterned = length == WIFI_ADAPTIVE_TEST_DATAGRAM_SIZE;
        for(size_t i = 0; patterned && i < length; i++) patterned = data[i] == uint8_t(i % 255);
        if(!patterned) self->bad_datagrams++;
        const size_t call = self->calls++;
        // The index is taken before counting up: with a script of three, calls 0 to 2 are scripted
        // and call 3 raises the flag, yet still counts as sent.
        if(call >= self->script.size()) {
            self->stop->store(true);
            return 0;
        }
        return self->script[call];
    }
};

class WifiAdaptiveFloodLoopTest : public mivo_test::KernelTest {};

TEST_F(WifiAdaptiveFloodLoopTest, ABusyStackIsWaitedOutAndAnyOtherFailureEndsTheFlood) {
    const struct {
        const char* name;
        std::vector<int> script;
        // "all sent" is three scripted sends plus the one that raises the flag. The busy case
        // makes five scripted calls, three of them refused, and the final one: 3 sent of 6.
        // "unreachable" stops at its second call, leaving the last entry unused.
        uint64_t sent;
        size_t calls;
        const char* logged;
    } cases[] = {
        {"all sent", {0, 0, 0}, 4, 4, nullptr},
        {"out of buffers for a while", {0, ENOMEM, ENOBUFS, EAGAIN, 0}, 3, 6, "UDP tx busy: "},
        {"unreachable", {0, EHOSTUNREACH, 0}, 1, 2, "[E][WifiAdaptiveTest] \x1b[0mUDP tx error: "},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        ScriptedSender scripted{c.script, 0, 0, &stop};
        const WifiAdaptiveSender sender = {ScriptedSender::send, &scripted};
        mivo_test::LogCapture log;
        uint64_t sent = 0;
        ASSERT_TRUE(mivo_test::run([&] { sent = wifi_adaptive_test_flood(&sender, &stop); }));
        EXPECT_EQ(sent, c.sent);
        EXPECT_EQ(scripted.calls, c.calls);
        EXPECT_EQ(scripted.bad_datagrams, 0u);
        if(c.logged != nullptr) {
            EXPECT_NE(log.text().find(c.logged), std::string::npos) << log.text();
        } else {
            EXPECT_EQ(log.text().find("UDP tx"), std::string::npos) << log.text();
        }
    }
}

TEST(WifiAdaptiveTarget, TheHostNumbered50OnTheDevicesNetwork) {
    WifiIpv4 device = {};
    device.bytes[0] = 192;
    device.bytes[1] = 168;
    device.bytes[2] = 7;
    device.bytes[3] = 23;
    // Three bytes are kept and the last is replaced: 23 becomes 50.
    const WifiIpv4 target = wifi_adaptive_test_target(device);
    EXPECT_EQ(target.bytes[0], 192);
    EXPECT_EQ(target.bytes[1], 168);
    EXPECT_EQ(target.bytes[2], 7);
    EXPECT_EQ(target.bytes[3], 50);
}

} // namespace
