/* The link against the simulated co-processor, in stepped time: start-up, frames both ways, and
 * every way it fails. */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "intercom_frame.h"
#include "intercom_i.h"
#include "heap_leak_check.h"
#include "link_fixture.h"
#include "mivo/core/log.h"

namespace {

using mivo_test::advance;
using mivo_test::advance_until;
using link_test::run;

constexpr uint16_t kServedMask = (1u << IntercomChannelIdInput) | (1u << IntercomChannelIdStatusLights) |
                                 (1u << IntercomChannelIdCli) | (1u << IntercomChannelIdSlInfo);

// Adds access to the service's own channel table, so a test can tell what the peer has announced
// without sending anything.
class IntercomLinkTest : public LinkTest {
protected:
    // Opening blocks until the link is up, so call this after wait_link_up(). If the open fails to
    // finish in time, the test is marked as failed.
    IntercomChannel* open(IntercomChannelId id, IntercomRxCallback callback = nullptr, void* context = nullptr) {
        IntercomChannel* channel = nullptr;
        EXPECT_TRUE(run([&] { channel = intercom_channel_open(intercom, id, callback, context); }));
        return channel;
    }
    // Tells whether the peer has announced the channel. It reads the flag without waiting, so
    // tests poll it through advance_until().
    bool ready_seen(IntercomChannelId id) {
        bool ready = false;
        EXPECT_TRUE(run([&] {
            ready = mivo_event_flag_get(intercom->channels[id].flags) & IntercomChannelFlagReady;
        }));
        return ready;
    }
};

TEST_F(IntercomLinkTest, ComesUpAnnouncesChannelsAndStaysUpWithHeartbeats) {
    mivo_test::LogCapture log;
    ASSERT_TRUE(run([] { mivo_log_set_level(MivoLogLevelDebug); }));
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    // SlInfo is the last of the peer's four announcements, so once its flag is set the log must
    // hold all four lines.
    ASSERT_TRUE(advance_until([&] { return ready_seen(IntercomChannelIdSlInfo); }, 100));
    for(const char* name : {"Input", "StatusLights", "Cli", "SlInfo"}) {
        EXPECT_NE(log.text().find(std::string("OTHER side ready: ") + name), std::string::npos) << name;
    }
    EXPECT_FALSE(ready_seen(IntercomChannelIdDebug)) << "never announced by the peer";

    // Readiness is announced separately in each direction. The peer's announcement came by itself,
    // while ours goes out only when a channel is opened.
    open(IntercomChannelIdCli);
    ASSERT_TRUE(wait_device_ready(1u << IntercomChannelIdCli));
    EXPECT_NE(log.text().find("THIS side ready: Cli"), std::string::npos);

    /* Ours: one at once, then every 5 s. The peer's own are received and change nothing. */
    uint32_t before = sim_coprocessor_status().heartbeats_received;
    advance(10000);
    // Two periods of 5 s fit into the 10000 ms.
    EXPECT_GE(sim_coprocessor_status().heartbeats_received, before + 2);
    EXPECT_EQ(status(), IntercomStatusOk);
    EXPECT_EQ(sim_coprocessor_status().bad_frames, 0u);
}

// Both faults end in the same status after the same time, so the log line is what tells them
// apart.
struct SyncFailure {
    const char* name;
    SimCoprocessorFault fault;
    const char* sync_line;
};

class IntercomSyncFailureTest : public IntercomLinkTest, public testing::WithParamInterface<SyncFailure> {};

TEST_P(IntercomSyncFailureTest, EndsInErrorSyncWithinTheBudget) {
    mivo_test::LogCapture log;
    sim_coprocessor_set_fault(GetParam().fault, true);
    start_coprocessor();
    // Taken right before the intercom starts, because the reset and the budget count from there
    // and not from the start of the peer.
    KernelTick started = kernel_tick();
    start_intercom();
    ASSERT_TRUE(wait_status(IntercomStatusErrorSync, 3000));
    /* Reset 20 ms, then the 2000 ms budget. */
    EXPECT_GE(kernel_tick() - started, 2020u);
    EXPECT_LE(kernel_tick() - started, 2030u);
    std::string text = log.text();
    EXPECT_NE(text.find(GetParam().sync_line), std::string::npos) << text;
    EXPECT_NE(text.find("Failed to sync with the other side"), std::string::npos);
    EXPECT_NE(text.find("Unrecoverable error encountered. Suspending service..."), std::string::npos);

    /* A user waiting to open a channel waits for ever. */
    link_test::Task opener = link_test::spawn([&] { intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr); });
    // ErrorSync is final and the open has no time limit of its own, so it must still be waiting
    // after 3000 ms.
    EXPECT_FALSE(opener.wait(3000));
}

INSTANTIATE_TEST_SUITE_P(Faults, IntercomSyncFailureTest,
    testing::Values(SyncFailure{"NoPresence", SimCoprocessorFaultAbsent, "No presence signal from the other side"},
        SyncFailure{"WrongEcho", SimCoprocessorFaultWrongRevision, "Handshake failure, possible version mismatch"}),
    [](const testing::TestParamInfo<SyncFailure>& info) { return std::string(info.param.name); });

// Frames have a fixed length and follow one another directly. If the extra byte were taken as the
// start of the first one, its check would fail and the link would end with ErrorFraming. Channel
// announcements that arrive and a status of Ok show that it was skipped.
TEST_F(IntercomLinkTest, AStrayByteAfterTheHandshakeDoesNotShiftTheFrames) {
    sim_coprocessor_set_fault(SimCoprocessorFaultStrayByte, true);
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    ASSERT_TRUE(advance_until([&] { return ready_seen(IntercomChannelIdSlInfo); }, 100));
    advance(100);
    EXPECT_EQ(status(), IntercomStatusOk);
}

TEST_F(IntercomLinkTest, ChannelOpenWaitsForTheLink) {
    mivo_test::allow_heap_growth("the link comes up inside this test: its receive and heartbeat threads run for good");
    start_coprocessor();
    start_intercom();
    int status_at_return = -1;
    SimCoprocessorPhase peer_phase = SimCoprocessorPhaseOff;
    // The whole sequence runs in one call, so the status and the phase are read straight after the
    // open returns. The limit of 3000 ms leaves room for the 20 ms reset and the 2000 ms budget.
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(status(), IntercomStatusUnknown);
        intercom_channel_open(intercom, IntercomChannelIdInput, nullptr, nullptr);
        status_at_return = status();
        peer_phase = sim_coprocessor_status().phase;
    }, 3000));
    EXPECT_EQ(status_at_return, IntercomStatusOk);
    EXPECT_NE(peer_phase, SimCoprocessorPhaseHandshake) << "returned only after the whole handshake";
}

// The peer never announces the debug channel, so a send on it can only run out of time. It returns
// 0 after its 300 ms, and with a timeout of 0 it gives up without waiting.
TEST_F(IntercomLinkTest, TxWaitsForThePeersChannelReady) {
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    IntercomChannel* debug = open(IntercomChannelIdDebug);
    const uint8_t byte = 1;
    size_t sent = 99;
    KernelTick started = kernel_tick();
    ASSERT_TRUE(run([&] { sent = intercom_tx(debug, &byte, 1, 300); }));
    EXPECT_EQ(sent, 0u);
    EXPECT_GE(kernel_tick() - started, 300u);
    EXPECT_LE(kernel_tick() - started, 301u);
    ASSERT_TRUE(run([&] { sent = intercom_tx(debug, &byte, 1, 0); }));
    EXPECT_EQ(sent, 0u);
}

// A frame of 1024 bytes has 3 bytes of head and 2 of check, which leaves 1019 for payload. 2500
// bytes thus go out as 1019 + 1019 + 462.
TEST_F(IntercomLinkTest, SplitsIntoFramesOf1019Bytes) {
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    IntercomChannel* cli = open(IntercomChannelIdCli);
    ASSERT_TRUE(advance_until([&] { return ready_seen(IntercomChannelIdCli); }, 100));

    struct Case {
        size_t size;
        std::vector<size_t> frames;
    };
    for(const Case& c : {Case{1, {1}}, Case{1019, {1019}}, Case{1020, {1019, 1}}, Case{2500, {1019, 1019, 462}}}) {
        SCOPED_TRACE(c.size);
        /* Type 3 in the shell's status byte: the peer's shell drops them, the link carries them. */
        std::vector<uint8_t> data(c.size);
        // The remainder stays below 64, so it never touches the two top bits that hold the type.
        // As 61 doesn't divide 1019, each frame starts at another point of the pattern, and a lost
        // or swapped frame shows up in the joined data.
        for(size_t i = 0; i < c.size; i++) data[i] = uint8_t(0xC0 | (i % 61));
        size_t before = sim_coprocessor_received().size();
        size_t sent = 0;
        ASSERT_TRUE(run([&] { sent = intercom_tx(cli, data.data(), data.size(), 0); }));
        // The first frame takes the free slot and the next would have to wait, so of 2500 bytes
        // 1019 are accepted and the remaining 1481 go out in the second call.
        EXPECT_EQ(sent, c.frames.size() == 1 ? c.size : c.frames[0]) << "timeout 0: only what finds the slot free";
        ASSERT_TRUE(run([&] {
            size_t rest = c.size - sent;
            if(rest) {
                EXPECT_EQ(intercom_tx(cli, data.data() + sent, rest, 1000), rest);
            }
        }));
        // A send returns when the service has taken the data, not when the peer has it, so the
        // frames are awaited on the peer's side.
        ASSERT_TRUE(advance_until([&] { return sim_coprocessor_received().size() >= before + c.frames.size(); }, 100));
        auto received = sim_coprocessor_received();
        std::vector<uint8_t> joined;
        for(size_t f = 0; f < c.frames.size(); f++) {
            const SimCoprocessorFrame& frame = received[before + f];
            EXPECT_EQ(frame.channel, IntercomChannelIdCli);
            EXPECT_EQ(frame.payload.size(), c.frames[f]);
            joined.insert(joined.end(), frame.payload.begin(), frame.payload.end());
        }
        EXPECT_EQ(joined, data);
    }
    EXPECT_EQ(sim_coprocessor_status().bad_frames, 0u) << "the peer checks every frame itself";
}

// The send and the transfer are two steps. The send succeeds as soon as the service takes the
// frame; that the peer never lets it through shows only later, in the status of the link.
TEST_F(IntercomLinkTest, AFrameTheCtsHoldsBackEndsInErrorTimeoutAfter1000Ms) {
    mivo_test::LogCapture log;
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    IntercomChannel* lights = open(IntercomChannelIdStatusLights);
    ASSERT_TRUE(advance_until([&] { return ready_seen(IntercomChannelIdStatusLights); }, 100));
    // Lets the announcements still under way finish, so that the frame held back is the one sent
    // below.
    advance(10);
    sim_coprocessor_set_fault(SimCoprocessorFaultHoldCts, true);

    const uint8_t command[6] = {0, 1, 0, 0, 255, 255};
    size_t sent = 0;
    ASSERT_TRUE(run([&] { sent = intercom_tx(lights, command, sizeof(command), 5000); }));
    EXPECT_EQ(sent, sizeof(command)) << "handed to the service, not yet on the wire";
    // The 1000 ms count from the moment the service has the frame, so at 999 the link must still
    // be Ok.
    KernelTick handed = kernel_tick();
    advance(999);
    EXPECT_EQ(status(), IntercomStatusOk);
    ASSERT_TRUE(wait_status(IntercomStatusErrorTimeout, 2));
    EXPECT_GE(kernel_tick() - handed, 1000u);
    EXPECT_LE(kernel_tick() - handed, 1001u);
    EXPECT_NE(log.text().find("Other side is not responding"), std::string::npos);

    /* The slot never opens again: a send with a limit gets 0 once its time is up. */
    KernelTick started = kernel_tick();
    ASSERT_TRUE(run([&] { sent = intercom_tx(lights, command, sizeof(command), 250); }));
    EXPECT_EQ(sent, 0u);
    EXPECT_GE(kernel_tick() - started, 250u);
    EXPECT_LE(kernel_tick() - started, 251u);
}

// The clock is advanced on a thread of its own and watched in real time, because a clock that
// stands still would never let advance() return.
TEST_F(IntercomLinkTest, ALinkStoppedForGoodLetsTheClockGoOn) {
    mivo_test::LogCapture log;
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    sim_coprocessor_set_fault(SimCoprocessorFaultCorruptNextFrame, true);
    const uint8_t report[4] = {0, 0, 0, 0};
    ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdInput, report, sizeof(report)));
    ASSERT_TRUE(wait_status(IntercomStatusErrorFraming, 100));

    /* The device no longer reads its port: the co-processor's heartbeats pile up behind the full
     * receiver. Time must still move on for everything else. */
    KernelTick before = kernel_tick();
    auto stepping = std::async(std::launch::async, [] { advance(16000); });
    if(stepping.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
        fprintf(stderr, "FAILED: the clock stands still behind a stopped link\n");
        // The future of std::async waits for its thread when it is destroyed. Leaving the test the
        // normal way would hang as well, so the process ends at once.
        std::_Exit(1);
    }
    EXPECT_EQ(kernel_tick() - before, 16000u);
    EXPECT_EQ(status(), IntercomStatusErrorFraming);
}

// The channel number is a known one and only has no user yet, so the frame is dropped and the link
// goes on. A number beyond the known channels ends it instead, as the bad frame table shows.
TEST_F(IntercomLinkTest, AFrameOnAChannelNobodyOpenedIsDroppedWithAWarning) {
    mivo_test::LogCapture log;
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    const uint8_t report[4] = {0, 0, 0, 0};
    ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdInput, report, sizeof(report)));
    ASSERT_TRUE(advance_until(
        [&] { return log.text().find("Receive callback is NOT set, but other side is sending data") != std::string::npos; },
        100));
    // Leaves time for the link to fail after the warning, if it were going to.
    advance(100);
    EXPECT_EQ(status(), IntercomStatusOk);
}

TEST_F(IntercomLinkTest, ReceivedPayloadReachesTheChannelCallback) {
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    // Static because the callback is a plain function pointer, so the lambda can't capture a
    // local. It outlives the test and is therefore emptied first.
    static std::vector<std::vector<uint8_t>> got;
    got.clear();
    open(IntercomChannelIdSlInfo, [](const void* data, size_t size, void*) {
        auto* bytes = static_cast<const uint8_t*>(data);
        // Copies the bytes, so that the checks below don't depend on how long the received buffer
        // stays as it is.
        got.emplace_back(bytes, bytes + size);
    });
    /* The peer sends its information list once we announce the channel. */
    ASSERT_TRUE(advance_until([&] { return got.size() == sim_coprocessor_info().size(); }, 200));
    for(const auto& payload : got) EXPECT_EQ(payload.size(), 259u);
    // The payload begins with a zero-terminated string, and the entries arrive in the order of the
    // peer's own list.
    EXPECT_STREQ(reinterpret_cast<const char*>(got[0].data()), sim_coprocessor_info()[0].first.c_str());
}

/* ---- Frames this side must refuse: each ends the link with ErrorFraming and a dump ---- */

struct BadFrame {
    const char* name;
    void (*build)(IntercomFrame* frame);
    const char* dump_head;
};

// Fills in a correct check. A case that changes nothing afterwards is therefore refused for its
// content alone.
void refill(IntercomFrame* frame, uint8_t channel, std::vector<uint8_t> payload) {
    intercom_frame_fill(frame, channel, payload.data(), payload.size());
}

// Oversize is one above the largest payload of 1019. A message on channel 11 has two bytes, a type
// and a channel, so three bytes, type 2 and channel 11 as its own subject are all refused. Channel
// 12 is the first number past the known ones.
const BadFrame kBadFrames[] = {
    {"Oversize",
        [](IntercomFrame* f) {
            refill(f, 0, {1, 2, 3, 4});
            f->data_size = 1020;
        },
        "chan : 0\r\nsize : 1020\r\n"},
    {"BadCheck",
        [](IntercomFrame* f) {
            refill(f, 3, {0, 1, 2, 3, 4, 5});
            // One more than the right value is enough; the cast lets 0xFFFF wrap to 0.
            f->check = uint16_t(f->check + 1);
        },
        "chan : 3\r\nsize : 6\r\n"},
    {"MetaOfThreeBytes", [](IntercomFrame* f) { refill(f, 11, {0, 1, 2}); }, "chan : 11\r\nsize : 3\r\n"},
    {"MetaOfUnknownType", [](IntercomFrame* f) { refill(f, 11, {2, 0}); }, "chan : 11\r\nsize : 2\r\n"},
    {"ChannelReadyForTheMetaChannel", [](IntercomFrame* f) { refill(f, 11, {0, 11}); },
        "chan : 11\r\nsize : 2\r\n"},
    {"UnknownChannel", [](IntercomFrame* f) { refill(f, 12, {9}); }, "chan : 12\r\nsize : 1\r\n"},
};

class IntercomBadFrameTest : public IntercomLinkTest, public testing::WithParamInterface<BadFrame> {};

// Whatever the reason for the refusal, the outcome is the same: the status changes, the dump shows
// the head and the check as they arrived, and reception stops for good.
TEST_P(IntercomBadFrameTest, EndsTheLinkWithErrorFramingAndADump) {
    mivo_test::LogCapture log;
    start_coprocessor();
    start_intercom();
    ASSERT_TRUE(wait_link_up());
    IntercomFrame frame;
    GetParam().build(&frame);
    // Sent as finished bytes, so the peer doesn't compute a new check and repair the frame on the
    // way.
    ASSERT_TRUE(sim_coprocessor_send_bytes(&frame, sizeof(frame)));
    ASSERT_TRUE(wait_status(IntercomStatusErrorFraming, 100));
    // The status can change before the log line is out, so the line is awaited separately.
    ASSERT_TRUE(advance_until([&] { return log.text().find("Corrupt frame received") != std::string::npos; }, 10));
    std::string text = log.text();
    EXPECT_NE(text.find(GetParam().dump_head), std::string::npos) << text;
    char check[32];
    snprintf(check, sizeof(check), "check: 0x%04X\r\n", unsigned(frame.check));
    EXPECT_NE(text.find(check), std::string::npos);

    /* Nothing is received any more: a valid frame after it reaches no callback. */
    const uint8_t report[4] = {0, 0, 0, 0};
    // Cleared first, so that only what the next frame causes can be found.
    log.clear();
    sim_coprocessor_send_raw(IntercomChannelIdInput, report, sizeof(report));
    advance(50);
    // Nobody has opened the input channel, so a frame that was still received would leave this
    // warning. Its absence shows that the link no longer reads.
    EXPECT_EQ(log.text().find("Receive callback is NOT set"), std::string::npos);
}

// The name of the case becomes part of the test name, so it may hold only letters and digits and
// must be unique in the table.
INSTANTIATE_TEST_SUITE_P(Table, IntercomBadFrameTest, testing::ValuesIn(kBadFrames),
    [](const testing::TestParamInfo<BadFrame>& info) { return std::string(info.param.name); });

} // namespace
