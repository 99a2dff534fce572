/*
 * Drives the serial driver on one port against a simulated USART and checks both ends: registers
 * and driver results on the device side, bytes on the peer's socket on the other. Driver calls run
 * as kernel jobs, and wait_idle() lets bytes and callbacks settle before the test reads the
 * counters. The tests share one global handle and a second init of it fails a check, so each test
 * outside the death cases deinitialises it before it ends.
 */
#include <atomic>
#include <cstring>
#include <vector>

#include "board/gpio.h"
#include "mivo_hal_serial.h"
#include "serial_fixture.h"

namespace {

/* The driver works on handles the arbiter hands out; these tests own the handles directly. */
MivoHalSerialHandle usart1{MivoHalSerialIdUsart1, true};

// Filled by the driver's callback and read by the test body. The fields are atomic because the two
// need not share a thread.
struct RxLog {
    std::atomic<int> calls{0};
    std::atomic<uint32_t> events{0};
};

void record_rx(MivoHalSerialHandle*, MivoHalSerialRxEvent events, void* context) {
    auto* log = static_cast<RxLog*>(context);
    log->calls++;
    // Events are merged by OR, so the mask tells which kinds came and the call counter tells how
    // often.
    log->events |= events;
}

// Global because record_tx is registered with a null context. A test that uses it must set it to
// zero first.
std::atomic<int> tx_complete_calls{0};
void record_tx(MivoHalSerialHandle*, MivoHalSerialTxEvent event, void*) {
    if(event == MivoHalSerialTxEventComplete) tx_complete_calls++;
}

void send_from_peer(const std::string& text) {
    sim_usart_peer_send(SimUsart1, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

TEST_F(SerialTest, BaudRateRegisters) {
    /* The rate the registers really give: the divisor is whole, so fast rates come out off. */
    const struct {
        // The divisor is rounded to the nearest whole number. At 9600, 160000000 / 9600 is
        // 16666.7, so 16667 is used and gives 9599. With oversampling by 8 the clock counts twice:
        // 320000000 / 11250000 is 28.4, so 28 is used and gives 11428571.
        uint32_t baud;
        bool over8;
        // The register's code, not the factor. Slow rates need it because the divisor has 16 bits:
        // 2400 would take 66667, above 65535, while code 1 halves the clock and 33333 fits.
        uint32_t presc_code;
        uint32_t actual;
    } cases[] = {
        {11250000, true, 0, 11428571}, {20000000, true, 0, 20000000}, {230400, false, 0, 230547},
        {9600, false, 0, 9599}, {2400, false, 1, 2400}, {1200, false, 2, 1200},
        {300, false, 5, 300}, {150, false, 8, 150}, {10, false, 11, 10},
    };
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_serial_init(&usart1, 115200);
        for(const auto& c : cases) {
            SCOPED_TRACE(c.baud);
            mivo_hal_serial_set_baud_rate(&usart1, c.baud);
            EXPECT_EQ((sim_usart_read(SimUsart1, SimUsartCR1) & SimUsartCr1Over8) != 0, c.over8);
            EXPECT_EQ(sim_usart_read(SimUsart1, SimUsartPRESC), c.presc_code);
            uint32_t back = mivo_hal_serial_get_baud_rate(&usart1);
            EXPECT_EQ(back, c.actual);
            /* The model derives the rate from the registers on its own. */
            EXPECT_EQ(sim_usart_configured_baud(SimUsart1), back);
        }
        // Changing the rate must leave the port enabled. The supported range includes both ends:
        // 10 and 20000000 are set above, and the two rates refused below lie one step outside.
        EXPECT_TRUE(mivo_hal_serial_is_enabled(&usart1));
        EXPECT_FALSE(mivo_hal_serial_is_baud_rate_supported(&usart1, 9));
        EXPECT_FALSE(mivo_hal_serial_is_baud_rate_supported(&usart1, 20000001));
        mivo_hal_serial_deinit(&usart1);
    }));
}

TEST_F(SerialTest, PolledBytesReachTheFarEndAndBack) {
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_serial_init(&usart1, 115200);
        const uint8_t hello[] = {'h', 'e', 'l', 'l', 'o'};
        EXPECT_EQ(mivo_hal_serial_tx(&usart1, hello, sizeof(hello), 100), sizeof(hello));
        // The count from tx says the bytes were taken; this wait covers those still on their way
        // out.
        EXPECT_TRUE(mivo_hal_serial_tx_wait_complete(&usart1, 100));
    }));
    mivo_test::wait_idle();
    EXPECT_EQ(peer_read(SimUsart1), "hello");

    // The port stays initialised between the two jobs, so these bytes can arrive with no reader
    // waiting and are polled out afterwards.
    send_from_peer("abc");
    ASSERT_TRUE(mivo_test::run([&] {
        std::string got;
        while(mivo_hal_serial_rx_available(&usart1)) got.push_back(char(mivo_hal_serial_rx(&usart1)));
        EXPECT_EQ(got, "abc");
        mivo_hal_serial_deinit(&usart1);
    }));
}

TEST_F(SerialTest, DmaReceptionHoldsThePeerOffWithRtsBetweenBlocks) {
    // The log and the buffer live in the test, not in the job: the driver still writes to both
    // after the job that registers them has returned.
    RxLog log;
    uint8_t frame[16];
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_serial_init(&usart1, 11250000);
        mivo_hal_serial_set_hw_flow_control(&usart1, MivoHalSerialHwFlowControlRtsCts);
        mivo_hal_serial_set_rx_callback(&usart1, record_rx, &log);
        mivo_hal_serial_dma_init(&usart1);
        mivo_hal_serial_dma_rx_start(&usart1, frame, sizeof(frame));
    }));
    std::string sent;
    // Forty different characters, so a lost or repeated byte shows. Two blocks of 16 take the
    // first 32, and the last 8 are left unread.
    for(int i = 0; i < 40; i++) sent.push_back(char('A' + i));
    send_from_peer(sent);
    mivo_test::wait_idle();

    // One callback for the whole block, not one per byte, and the exact match below leaves no room
    // for an error event.
    EXPECT_EQ(log.calls, 1);
    EXPECT_EQ(log.events, uint32_t(MivoHalSerialRxEventData));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), sizeof(frame)), sent.substr(0, 16));
    /* No reception running and the FIFO full: RTS holds the peer back. */
    EXPECT_TRUE(sim_gpio_level(GpioPortB, 3));

    // A full block ends the reception, so the caller has to start the next one. The bytes held
    // back then follow on from index 16.
    ASSERT_TRUE(mivo_test::run([&] { mivo_hal_serial_dma_rx_start(&usart1, frame, sizeof(frame)); }));
    mivo_test::wait_idle();
    EXPECT_EQ(log.calls, 2);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(frame), sizeof(frame)), sent.substr(16, 16));
    // An overrun flag would mean that bytes were lost while RTS should have held the peer.
    EXPECT_EQ(sim_usart_read(SimUsart1, SimUsartISR) & SimUsartIsrOre, 0u);
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_serial_deinit(&usart1); }));
}

TEST_F(SerialTest, DmaTransmissionWaitsForCts) {
    std::vector<uint8_t> frame(1024);
    // The values step by 7 and wrap at 256 (index 37 gives 259, stored as 3), so a missing or
    // swapped byte shows.
    for(size_t i = 0; i < frame.size(); i++) frame[i] = uint8_t(i * 7);
    tx_complete_calls = 0;
    sim_gpio_drive(GpioPortB, 4, true); /* the peer is not ready */
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_serial_init(&usart1, 11250000);
        mivo_hal_serial_set_hw_flow_control(&usart1, MivoHalSerialHwFlowControlRtsCts);
        mivo_hal_serial_set_tx_callback(&usart1, record_tx, nullptr);
        mivo_hal_serial_dma_init(&usart1);
        EXPECT_TRUE(mivo_hal_serial_get_pin_state(&usart1, MivoHalSerialPinCts));
        // Queued while CTS is high. The transfer reads the vector after this job has returned, so
        // the vector belongs to the test.
        mivo_hal_serial_dma_tx(&usart1, frame.data(), frame.size());
    }));
    // Time passes with CTS high to show that neither a byte nor the completion event gets out
    // early.
    mivo_test::advance(10);
    EXPECT_EQ(tx_complete_calls, 0);
    EXPECT_EQ(peer_read(SimUsart1), "");

    sim_gpio_drive(GpioPortB, 4, false);
    mivo_test::wait_idle();
    EXPECT_EQ(tx_complete_calls, 1);
    std::string got = peer_read(SimUsart1);
    // Stops the test on a short result, so memcmp does not read past the end.
    ASSERT_EQ(got.size(), frame.size());
    EXPECT_EQ(memcmp(got.data(), frame.data(), frame.size()), 0);
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_serial_deinit(&usart1); }));
}

TEST_F(SerialTest, LineErrorsReachTheReceiveCallback) {
    const struct {
        uint32_t fault;
        uint32_t event;
    } cases[] = {
        {SimUsartIsrNe, MivoHalSerialRxEventNoiseError},
        {SimUsartIsrFe, MivoHalSerialRxEventFrameError},
        {SimUsartIsrPe, MivoHalSerialRxEventParityError},
    };
    RxLog log;
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_serial_init(&usart1, 115200);
        mivo_hal_serial_set_rx_callback(&usart1, record_rx, &log);
        mivo_hal_serial_async_rx_start(&usart1, true);
    }));
    for(const auto& c : cases) {
        SCOPED_TRACE(c.event);
        // The mask gathers events, so without this the noise error of the first case would still
        // be set in the next.
        log.events = 0;
        sim_usart_inject_errors(SimUsart1, c.fault);
        send_from_peer("x");
        mivo_test::wait_idle();
        // The data event may come along and is masked out, but a second kind of error fails the
        // case.
        EXPECT_EQ(log.events & ~uint32_t(MivoHalSerialRxEventData), c.event);
        ASSERT_TRUE(mivo_test::run([&] {
            // A byte with a line error is still delivered. Reading it also empties the receiver
            // for the next case.
            EXPECT_EQ(mivo_hal_serial_rx(&usart1), 'x');
        }));
        /* The flag was cleared by the handler. */
        EXPECT_EQ(sim_usart_read(SimUsart1, SimUsartISR) & c.fault, 0u);
    }
    ASSERT_TRUE(mivo_test::run([] { mivo_hal_serial_deinit(&usart1); }));
}

TEST_F(SerialTest, AutoBaudSucceedsOnlyWhenDetectionFinishesCleanly) {
    const struct {
        const char* name;
        uint32_t peer_baud;
        bool peer_sends;
        bool expected;
    } cases[] = {
        {"peer at 115200", 115200, true, true},
        {"unmeasurable peer", 0, true, false},
        {"silent line times out", 115200, false, false},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_usart_set_peer_baud(SimUsart1, c.peer_baud);
        // Spawned rather than run, because the detection waits for the line and the test has to be
        // free to send the byte meanwhile.
        mivo_test::Job job = mivo_test::spawn([&] {
            mivo_hal_serial_init(&usart1, 9600);
            EXPECT_EQ(mivo_hal_serial_set_auto_baud_rate(&usart1,
                          MivoHalSerialAutoBaudRateMode0x7FFrame, 50),
                c.expected);
            if(c.expected) {
                // Allows about one percent, as the rate is measured. The port starts at 9600, so
                // the old rate cannot pass.
                EXPECT_NEAR(double(mivo_hal_serial_get_baud_rate(&usart1)), 115200.0, 1200.0);
            }
            mivo_hal_serial_deinit(&usart1);
        });
        if(c.peer_sends) send_from_peer("\x7f");
        // The job captured the loop's case by reference, so it has to finish before the loop moves
        // on.
        ASSERT_TRUE(job.wait(1000));
    }
}

using SerialDeathTest = SerialTest;

TEST_F(SerialDeathTest, ContractViolations) {
    const struct {
        const char* name;
        void (*call)();
        // Kept per case because a bad direction ends with the driver's own message, while the
        // other three end in a failed check.
        const char* report;
    } cases[] = {
        {"unsupported baud", [] {
             mivo_hal_serial_init(&usart1, 115200);
             mivo_hal_serial_set_baud_rate(&usart1, 20000001);
         }, "mivo_check failed"},
        {"double init", [] {
             mivo_hal_serial_init(&usart1, 115200);
             mivo_hal_serial_init(&usart1, 115200);
         }, "mivo_check failed"},
        {"uninitialised port", [] { (void)mivo_hal_serial_rx(&usart1); }, "mivo_check failed"},
        {"bad direction", [] {
             mivo_hal_serial_init(&usart1, 115200);
             mivo_hal_serial_set_transfer_direction(&usart1, MivoHalSerialDirection(4));
         }, "Serial: Invalid transfer direction"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The call runs in a child process, so a port that a case opens and leaves open is still
        // uninitialised here for the next one.
        EXPECT_EXIT(mivo_test::run(c.call), ::testing::ExitedWithCode(4), c.report);
    }
}

} // namespace
