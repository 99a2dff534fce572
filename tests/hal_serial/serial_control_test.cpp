/*
 * Checks how serial ports are handed out and where the log goes meanwhile. The fixture brings the
 * port arbiter up on a running kernel. Each test makes its calls through mivo_test::run and then
 * looks from outside, at the console's text through a tap or at another port's bytes through its
 * peer socket. A port that a test acquires is released inside the same test. The contract cases
 * expect the process to end with exit code 4.
 */
#include <mutex>
#include <string>

#include "board/console.h"
#include "mivo/core/log.h"
#include "mivo_hal_serial_control.h"
#include "serial_fixture.h"

namespace {

/* What a terminal on the console port shows. */
class ConsoleScreen {
public:
    // The tap keeps a raw pointer to this object, so the destructor must take it out before the
    // members go.
    ConsoleScreen() {
        sim_console_set_echo(false);
        sim_console_set_tap(on_write, this);
    }
    ~ConsoleScreen() {
        sim_console_set_tap(nullptr, nullptr);
        sim_console_set_echo(true);
    }
    std::string take() {
        std::lock_guard guard(lock_);
        // Leaves an empty string behind, so a second take() returns just what was written since
        // the first.
        return std::exchange(text_, {});
    }

private:
    static void on_write(const uint8_t* data, size_t size, void* context) {
        auto* self = static_cast<ConsoleScreen*>(context);
        // Keeps an append from overlapping take() when the two run on different threads.
        std::lock_guard guard(self->lock_);
        self->text_.append(reinterpret_cast<const char*>(data), size);
    }
    std::mutex lock_;
    std::string text_;
};

class SerialControlTest : public SerialTest {
protected:
    void SetUp() override {
        // The base starts the scheduler, so the arbiter can be initialised in a job on the running
        // kernel.
        SerialTest::SetUp();
        ASSERT_TRUE(mivo_test::run([] { mivo_hal_serial_control_init(); }));
    }
    void TearDown() override {
        // EXPECT rather than ASSERT, which would return here, skip the base TearDown and leave the
        // kernel up.
        EXPECT_TRUE(mivo_test::run([] { mivo_hal_serial_control_deinit(); }));
        SerialTest::TearDown();
    }
};

TEST_F(SerialControlTest, LogLeavesTheConsoleWhileItsPortIsHandedOut) {
    ConsoleScreen screen;
    MivoHalSerialHandle* console = nullptr;
    ASSERT_TRUE(mivo_test::run([&] {
        MIVO_LOG_I("Test", "before");
        console = mivo_hal_serial_control_acquire(MivoHalSerialIdUsart6);
        // A failed ASSERT in the lambda leaves just the lambda, not the test.
        ASSERT_NE(console, nullptr);
        MIVO_LOG_I("Test", "while taken");
        mivo_hal_serial_init(console, 115200);
        const uint8_t own[] = {'o', 'w', 'n'};
        mivo_hal_serial_tx(console, own, sizeof(own), 100);
        mivo_hal_serial_control_release(console);
        MIVO_LOG_I("Test", "after");
    }));
    std::string shown = screen.take();
    EXPECT_NE(shown.find("[I][Test] \033[0mbefore\r\n"), std::string::npos) << shown;
    // The line logged while the port was out is dropped, not kept for later: this text was taken
    // after the release.
    EXPECT_EQ(shown.find("while taken"), std::string::npos) << shown;
    EXPECT_NE(shown.find("own"), std::string::npos) << shown;
    EXPECT_NE(shown.find("[I][Test] \033[0mafter\r\n"), std::string::npos) << shown;
    EXPECT_LT(shown.find("own"), shown.find("after"));
    /* The log came back at the console's rate. */
    EXPECT_EQ(sim_usart_configured_baud(SimUsart6), 160000000u / 694);
}

TEST_F(SerialControlTest, PortsAreHandedOutOnceAtATime) {
    ASSERT_TRUE(mivo_test::run([&] {
        MivoHalSerialHandle* first = mivo_hal_serial_control_acquire(MivoHalSerialIdUsart1);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(first->id, MivoHalSerialIdUsart1);
        EXPECT_TRUE(mivo_hal_serial_control_is_busy(MivoHalSerialIdUsart1));
        EXPECT_EQ(mivo_hal_serial_control_acquire(MivoHalSerialIdUsart1), nullptr);
        EXPECT_FALSE(mivo_hal_serial_control_is_busy(MivoHalSerialIdUsart2));

        mivo_hal_serial_init(first, 115200);
        // Released while still initialised, because the release itself has to shut the driver
        // down.
        mivo_hal_serial_control_release(first);
        EXPECT_FALSE(mivo_hal_serial_is_initialized(first));
        EXPECT_FALSE(mivo_hal_serial_control_is_busy(MivoHalSerialIdUsart1));
        EXPECT_EQ(mivo_hal_serial_control_acquire(MivoHalSerialIdUsart1), first);
        mivo_hal_serial_control_release(first);
    }));
}

TEST_F(SerialControlTest, LogFollowsItsConfiguredPort) {
    ConsoleScreen screen;
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_serial_control_set_logging_config(MivoHalSerialIdUsart2, 9600);
        MIVO_LOG_I("Test", "on the bootloader port");
        // The Max id is accepted and silences the log, whereas id 7 fails a check in the cases
        // below.
        mivo_hal_serial_control_set_logging_config(MivoHalSerialIdMax, 9600);
        MIVO_LOG_I("Test", "nowhere");
    }));
    // peer_read() does not block, so the output has to arrive before the socket is read.
    mivo_test::wait_idle();
    EXPECT_EQ(screen.take(), "");
    std::string far_end = peer_read(SimUsart2);
    EXPECT_NE(far_end.find("on the bootloader port"), std::string::npos) << far_end;
    EXPECT_EQ(far_end.find("nowhere"), std::string::npos);
}

using SerialControlDeathTest = SerialControlTest;

TEST_F(SerialControlDeathTest, ContractViolations) {
    const struct {
        const char* name;
        // A plain function pointer, so the lambdas cannot capture anything; the stray handle is
        // static inside its own.
        void (*call)();
    } cases[] = {
        {"release of a free port", [] {
             static MivoHalSerialHandle stray{MivoHalSerialIdUsart3, false};
             mivo_hal_serial_control_release(&stray);
         }},
        {"log baud too low", [] { mivo_hal_serial_control_set_logging_config(MivoHalSerialIdUsart6, 9599); }},
        {"log baud too high", [] { mivo_hal_serial_control_set_logging_config(MivoHalSerialIdUsart6, 4000001); }},
        {"log port out of range", [] { mivo_hal_serial_control_set_logging_config(MivoHalSerialId(7), 9600); }},
        {"second init", [] { mivo_hal_serial_control_init(); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(mivo_test::run(c.call), ::testing::ExitedWithCode(4), "mivo_check failed");
    }
}

} // namespace
