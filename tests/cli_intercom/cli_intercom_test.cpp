/* The shell bridge against the simulated co-processor's shell. */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "cli_intercom.h"
#include "heap_leak_check.h"
#include "intercom_frame.h"
#include "link_fixture.h"
#include "mivo/core/record.h"

namespace {

using link_test::run;
using mivo_test::advance;
using mivo_test::advance_until;

// Drives the bridge between a user's pipe and the shell of the simulated co-processor over the
// intercom link. start_all() brings up the link, the command registry and the service and must
// come before spawn(), which hands one side of a new pipe to the bridge and keeps the other as the
// user's terminal. Tests type into that side, gather replies in screen_ and step the clock until a
// condition holds, while the simulator tells what crossed the link. The pipes stay the test's
// property until TearDown frees them.
class CliIntercomTest : public LinkTest {
protected:
    /* The pipes are the test's: the session still open ends when the user's side goes, and
     * both sides of every pipe the bridge took are freed once it let go of them. */
    void TearDown() override {
        if(!pipes_.empty()) {
            EXPECT_TRUE(run([this] {
                // The order matters: freeing Alice's sides ends the open session, join waits until
                // the bridge has let go, and only then may Bob's sides be freed. Freed earlier,
                // they could still be in use by the bridge.
                for(const PipeSideBundle& pipe : pipes_) pipe_free(pipe.alices_side);
                cli_intercom_join(bridge_);
                for(const PipeSideBundle& pipe : pipes_) pipe_free(pipe.bobs_side);
            }));
        }
        LinkTest::TearDown();
    }
    void start_all() {
        start_coprocessor();
        start_intercom();
        ASSERT_TRUE(wait_link_up());
        {
            /* The command registry stays for the rest of the boot, as on the device. */
            mivo_test::LastingSetUp set_up;
            ASSERT_TRUE(run([] { mivo_record_create(CLI_RECORD, cli_registry_alloc()); }));
        }
        start_service("CliIntercomSrv", "cli_intercom", 2048, cli_intercom_srv);
        ASSERT_TRUE(run([this] { bridge_ = static_cast<CliIntercom*>(mivo_record_open(CLI_INTERCOM_RECORD)); }));
        // The argument is a bit mask of channels, hence the shift by the channel's number.
        ASSERT_TRUE(wait_device_ready(1u << IntercomChannelIdCli));
    }
    /* A pipe whose Bob side goes to the bridge; the test talks on Alice's. */
    CliIntercomSpawnStatus spawn(bool close_on_detach = true) {
        // Preset so that a body that never ran is not reported as Ok.
        CliIntercomSpawnStatus status = CliIntercomSpawnStatus(99);
        EXPECT_TRUE(run([&] {
            PipeSideBundle pipe = pipe_alloc(256, 1);
            status = cli_intercom_spawn(bridge_, pipe.bobs_side, close_on_detach);
            // Only an accepted pipe becomes the user's terminal and is kept for TearDown; after a
            // refusal user_ still points to the earlier session.
            if(status == CliIntercomSpawnStatusOk) {
                user_ = pipe.alices_side;
                pipes_.push_back(pipe);
            } else {
                // A refused pipe was not taken by the bridge, so both sides are freed at once.
                pipe_free(pipe.alices_side);
                pipe_free(pipe.bobs_side);
            }
        }));
        return status;
    }
    void type(const std::string& text) {
        ASSERT_TRUE(run([&] { pipe_send(user_, text.data(), text.size()); }));
    }
    std::string read_all() {
        std::string out;
        EXPECT_TRUE(run([&] {
            size_t n;
            // Asks for no more than is available, so the receive has nothing to wait for; the loop
            // ends when the pipe is empty.
            while((n = pipe_bytes_available(user_)) > 0) {
                std::string chunk(n, '\0');
                out.append(chunk, 0, pipe_receive(user_, chunk.data(), n));
            }
        }));
        return out;
    }
    // Output piles up in screen_, so a text that arrives in pieces is still found. Nothing clears
    // it: a text seen earlier in the test matches at once.
    bool wait_for(const std::string& text, KernelTick max_ticks = 200) {
        return advance_until(
            [&] {
                screen_ += read_all();
                return screen_.find(text) != std::string::npos;
            },
            max_ticks);
    }
    PipeState user_pipe_state() {
        // Starts as open, so a failed run can't pass for a broken pipe.
        PipeState state = PipeStateOpen;
        EXPECT_TRUE(run([&] { state = pipe_state(user_); }));
        return state;
    }
    uint32_t dropped() {
        uint32_t n = 0;
        EXPECT_TRUE(run([&] { n = cli_intercom_dropped_bytes(bridge_); }));
        return n;
    }
    // Payload sizes of the CLI frames from index `from` on; frames of other channels are skipped.
    std::vector<size_t> cli_frame_sizes_since(size_t from) {
        std::vector<size_t> sizes;
        auto frames = sim_coprocessor_received();
        for(size_t i = from; i < frames.size(); i++) {
            if(frames[i].channel == IntercomChannelIdCli) sizes.push_back(frames[i].payload.size());
        }
        return sizes;
    }

    CliIntercom* bridge_ = nullptr;
    PipeSide* user_ = nullptr;
    // All accepted pipes, those of ended sessions included, since both sides are freed only in
    // TearDown.
    std::vector<PipeSideBundle> pipes_;
    std::string screen_;
};

TEST_F(CliIntercomTest, CarriesBytesBothWays) {
    start_all();
    ASSERT_EQ(spawn(), CliIntercomSpawnStatusOk);
    ASSERT_TRUE(wait_for("co-processor shell\r\nnwp> "));
    EXPECT_TRUE(sim_coprocessor_shell_session());
    type("echo over the link\r");
    // First the shell's echo of the typed line, then the command's output, then a new prompt.
    ASSERT_TRUE(wait_for("echo over the link\r\nover the link\r\nnwp> "));
    EXPECT_EQ(sim_coprocessor_shell_history(), std::vector<std::string>{"echo over the link"});
}

TEST_F(CliIntercomTest, TypedBytesGoOutInMessagesOfAtMost63) {
    start_all();
    ASSERT_EQ(spawn(), CliIntercomSpawnStatusOk);
    ASSERT_TRUE(wait_for("nwp> "));
    // Frames sent while the session was opened must not count.
    size_t before = sim_coprocessor_received().size();
    type(std::string(100, 'x'));
    ASSERT_TRUE(advance_until([&] { return cli_frame_sizes_since(before).size() >= 2; }, 200));
    // 100 bytes split into 63 and 37, each with one byte more in front, so payloads of 64 and 38.
    // Comparing the whole list also catches a split into more frames.
    EXPECT_EQ(cli_frame_sizes_since(before), (std::vector<size_t>{1 + 63, 1 + 37}));
    ASSERT_TRUE(wait_for(std::string(100, 'x')));
}

TEST_F(CliIntercomTest, ASecondSpawnFindsTheChannelTaken) {
    start_all();
    ASSERT_EQ(spawn(), CliIntercomSpawnStatusOk);
    PipeSide* first = user_;
    EXPECT_EQ(spawn(), CliIntercomSpawnStatusChannelTaken);
    user_ = first;
    // The refused attempt must leave the first session working in both directions.
    type("echo still here\r");
    EXPECT_TRUE(wait_for("still here\r\n"));
}

TEST_F(CliIntercomTest, ThePeersDisconnectEndsTheSessionAndReleasesJoin) {
    start_all();
    ASSERT_EQ(spawn(true), CliIntercomSpawnStatusOk);
    ASSERT_TRUE(wait_for("nwp> "));
    // Join blocks while the session lasts, so it waits in a task of its own while the test goes on
    // typing.
    link_test::Task joiner = link_test::spawn([this] { cli_intercom_join(bridge_); });
    advance(50);
    EXPECT_FALSE(joiner.done());
    type("exit\r");
    ASSERT_TRUE(joiner.wait(200));
    EXPECT_EQ(user_pipe_state(), PipeStateBroken) << "closed on detach";
    EXPECT_FALSE(sim_coprocessor_shell_session());
    /* The channel is free again. */
    EXPECT_EQ(spawn(), CliIntercomSpawnStatusOk);
    EXPECT_TRUE(wait_for("co-processor shell"));
}

TEST_F(CliIntercomTest, ClosingThePipeSendsDisconnect) {
    start_all();
    ASSERT_EQ(spawn(false), CliIntercomSpawnStatusOk);
    ASSERT_TRUE(wait_for("nwp> "));
    // The peer must have opened its session first, or the wait for its end below would succeed
    // without any disconnect.
    ASSERT_TRUE(advance_until([] { return sim_coprocessor_shell_session(); }, 100));
    ASSERT_TRUE(run([this] { pipe_close(user_); }));
    ASSERT_TRUE(advance_until([] { return !sim_coprocessor_shell_session(); }, 500));
    /* Join with no session returns at once. */
    EXPECT_TRUE(run([this] { cli_intercom_join(bridge_); }, 5));
}

TEST_F(CliIntercomTest, OutputWithNoSessionIsDroppedAndCounted) {
    start_all();
    advance(10);
    ASSERT_TRUE(sim_coprocessor_shell_output(std::string(500, 'z')));
    // Exactly 500: each byte is counted once, and none is kept for later.
    ASSERT_TRUE(advance_until([&] { return dropped() == 500; }, 200));
    /* A later session starts clean. */
    ASSERT_EQ(spawn(), CliIntercomSpawnStatusOk);
    ASSERT_TRUE(wait_for("nwp> "));
    // Neither the greeting nor the prompt contains a z, so one on the screen would be left over
    // from before the session.
    EXPECT_EQ(screen_.find('z'), std::string::npos);
}

TEST_F(CliIntercomTest, ASlowReaderNeverHoldsTheLinkUp) {
    start_all();
    // Static because the channel callback is a lambda without captures; it is reset below since
    // the value outlives one run of the test.
    static std::atomic<int> reports{0};
    reports = 0;
    ASSERT_TRUE(run([this] {
        intercom_channel_open(intercom, IntercomChannelIdInput, [](const void*, size_t, void*) { reports++; }, nullptr);
    }));
    ASSERT_EQ(spawn(), CliIntercomSpawnStatusOk);
    advance(20);
    /* The peer reports its switch position when the channel opens. */
    const int before = reports.load();
    /* Far more than the pipe and the receive buffer hold, and nobody reads. */
    ASSERT_TRUE(sim_coprocessor_shell_output(std::string(10000, 'f')));
    const uint8_t report[4] = {0, 0, 0, 0};
    // Sent after the flood, so its arrival shows that the link was still being read with the pipe
    // full.
    ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdInput, report, sizeof(report)));
    ASSERT_TRUE(advance_until([&] { return reports.load() == before + 1; }, 500)) << "other channels keep flowing";
    EXPECT_GT(dropped(), 0u);
    EXPECT_EQ(status(), IntercomStatusOk);
    /* What the reader takes later is the beginning, in order. */
    std::string got = read_all();
    // The first read makes room in the pipe; a few ticks let the bridge pass on what it still
    // held.
    advance(10);
    got += read_all();
    EXPECT_GE(got.size(), 256u);
    // From the first f to the end there must be nothing else; the greeting before it has no f.
    EXPECT_EQ(got.find_first_not_of('f', got.find('f')), std::string::npos);
}

TEST_F(CliIntercomTest, ALinkFailureEndsTheSession) {
    start_all();
    ASSERT_EQ(spawn(true), CliIntercomSpawnStatusOk);
    ASSERT_TRUE(wait_for("nwp> "));
    IntercomFrame bad;
    // A frame of nothing but 0xFF is sent to provoke the framing error awaited below.
    memset(&bad, 0xFF, sizeof(bad));
    ASSERT_TRUE(sim_coprocessor_send_bytes(&bad, sizeof(bad)));
    ASSERT_TRUE(wait_status(IntercomStatusErrorFraming, 100));
    // The session was spawned with close on detach, so its end shows as a broken pipe on the
    // user's side.
    ASSERT_TRUE(advance_until([&] { return user_pipe_state() == PipeStateBroken; }, 3000));
}

} // namespace
