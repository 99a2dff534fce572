/*
 * Tests the I2C bus layer by comparing what callers ask for with the transactions a simulated bus
 * records. A small chip model stores the bytes written to it and answers reads with consecutive
 * values, so lost, repeated or reordered bytes show up in the data. Tests follow the same path:
 * acquire the handle on a kernel thread, transfer, release, then inspect the log. Timeouts are
 * measured in kernel ticks, and breaking the rules of use ends the process in a child.
 */
#include <gtest/gtest.h>

#include <vector>

#include "board/gpio.h"
#include "board/i2c.h"
#include "hal_test.h"
#include "heap_leak_check.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_i2c.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

namespace {

/* A memory chip at 7-bit address 0x50 that answers every read with a counting pattern. */
struct CountingChip {
    // The value of the next byte read. It wraps from 255 to 0, which is why long reads are
    // compared with uint8_t(i).
    uint8_t next = 0;
    std::vector<uint8_t> written;
};
// Global because the callbacks below capture nothing and are attached with a null context; SetUp
// replaces it so that tests start from zero.
CountingChip counting;
const SimI2cDeviceOps counting_ops = {
    [](void*, bool) { return true; },
    [](void*, uint8_t byte) { counting.written.push_back(byte); return true; },
    [](void*) { return counting.next++; },
    [](void*) {},
};
// The HAL takes the address shifted left by one, 0xA0 here, whereas the simulator's attach and
// detach take the plain 0x50.
constexpr uint8_t kChip = 0x50 << 1;
constexpr uint8_t kNobody = 0x20 << 1;

class I2cTest : public hal_test::HalTest {
protected:
    void SetUp() override {
        /* The buses' locks are made at start-up and kept, as on the device. */
        mivo_test::LastingSetUp set_up;
        hal_test::HalTest::SetUp();
        mivo_hal_i2c_init_early();
        counting = CountingChip{};
        sim_i2c_attach(0x50, &counting_ops, nullptr);
        sim_i2c_record(true);
    }
    void TearDown() override {
        sim_i2c_detach(0x50);
        hal_test::HalTest::TearDown();
    }
    static std::vector<SimI2cTransaction> recorded() {
        std::vector<SimI2cTransaction> all(16);
        // Capped at the 16 entries provided, so resize only ever shrinks the vector.
        all.resize(std::min<size_t>(sim_i2c_recorded(all.data(), all.size()), all.size()));
        return all;
    }
};

TEST_F(I2cTest, LongTransfersGoIn255BytePieces) {
    // The hardware's byte counter has 8 bits, so a piece holds at most 255 bytes. Pieces before
    // the last set reload to keep the transfer open, and the last sets autoend to send the stop:
    // 300 becomes 255 + 45. An exact multiple such as 510 must not end in an empty piece.
    const struct {
        size_t size;
        std::vector<SimI2cPiece> pieces;
    } cases[] = {
        {1, {{1, false, true}}},
        {255, {{255, false, true}}},
        {256, {{255, true, false}, {1, false, true}}},
        {300, {{255, true, false}, {45, false, true}}},
        {510, {{255, true, false}, {255, false, true}}},
        {511, {{255, true, false}, {255, true, false}, {1, false, true}}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.size);
        // Starts a fresh log, so the single transaction expected below belongs to this case.
        sim_i2c_record(true);
        counting.next = 0;
        std::vector<uint8_t> data(c.size);
        ASSERT_TRUE(mivo_test::run([&] {
            mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
            EXPECT_TRUE(mivo_hal_i2c_rx(&mivo_hal_i2c_handle_1, kChip, data.data(), data.size(), 100));
            mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
        }));
        for(size_t i = 0; i < data.size(); i++) ASSERT_EQ(data[i], uint8_t(i)) << i;
        auto log = recorded();
        // However many pieces it took, the transfer is one transaction on the wire, with a single
        // stop.
        ASSERT_EQ(log.size(), 1u);
        EXPECT_TRUE(log[0].read);
        EXPECT_TRUE(log[0].stopped);
        EXPECT_EQ(log[0].length, c.size);
        ASSERT_EQ(log[0].piece_count, c.pieces.size());
        for(size_t i = 0; i < c.pieces.size(); i++) {
            EXPECT_EQ(log[0].pieces[i].nbytes, c.pieces[i].nbytes) << i;
            EXPECT_EQ(log[0].pieces[i].reload, c.pieces[i].reload) << i;
            EXPECT_EQ(log[0].pieces[i].autoend, c.pieces[i].autoend) << i;
        }
    }
}

TEST_F(I2cTest, RegisterHelpersPutBytesOnTheWireInOrder) {
    uint8_t value = 0;
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
        EXPECT_TRUE(mivo_hal_i2c_write_reg_16(&mivo_hal_i2c_handle_1, kChip, 0x07, 0x1234, 50));
        EXPECT_TRUE(mivo_hal_i2c_write_reg_8(&mivo_hal_i2c_handle_1, kChip, 0x09, 0xAB, 50));
        // Set just before the read so that the value is known whatever happened earlier.
        counting.next = 0x5A;
        EXPECT_TRUE(mivo_hal_i2c_read_reg_8(&mivo_hal_i2c_handle_1, kChip, 0x0C, &value, 50));
        mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
    }));
    // 16-bit values go out high byte first, each after its register number. The final 0x0C is the
    // register selected for the read.
    EXPECT_EQ(counting.written, (std::vector<uint8_t>{0x07, 0x12, 0x34, 0x09, 0xAB, 0x0C}));
    EXPECT_EQ(value, 0x5A);
    auto log = recorded();
    // Two writes, then the read helper's register write and its read. All four end with a stop, so
    // the helper does not use a repeated start.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_FALSE(log[2].read);
    EXPECT_TRUE(log[3].read);
    for(const auto& t : log) EXPECT_TRUE(t.stopped);
}

TEST_F(I2cTest, RepeatedStartKeepsTheBus) {
    uint8_t reg = 0x20, data[3];
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
        // Ends without a stop, so the bus stays claimed and the read can follow with a repeated
        // start.
        EXPECT_TRUE(mivo_hal_i2c_tx_ext(&mivo_hal_i2c_handle_1, kChip, false, &reg, 1,
            MivoHalI2cBeginStart, MivoHalI2cEndAwaitRestart, 50));
        EXPECT_TRUE(mivo_hal_i2c_rx_ext(&mivo_hal_i2c_handle_1, kChip, false, data, 2,
            MivoHalI2cBeginRestart, MivoHalI2cEndPause, 50));
        // Resuming continues the paused read with no new start or address, so the log shows one
        // read of 3 bytes in 2 pieces.
        EXPECT_TRUE(mivo_hal_i2c_rx_ext(&mivo_hal_i2c_handle_1, kChip, false, data + 2, 1,
            MivoHalI2cBeginResume, MivoHalI2cEndStop, 50));
        mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
    }));
    auto log = recorded();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_FALSE(log[0].stopped);
    EXPECT_TRUE(log[1].read);
    EXPECT_EQ(log[1].length, 3u);
    EXPECT_EQ(log[1].piece_count, 2u);
    EXPECT_TRUE(log[1].stopped);
    EXPECT_EQ(data[0], 0);
    // The chip's count ran on across the pause; a new transfer of the same bytes or a skipped one
    // would change this value.
    EXPECT_EQ(data[2], 2);
}

TEST_F(I2cTest, FailuresEndWithinTheDeadline) {
    // An address nobody acknowledges is known at once, so the 40-tick timeout must not be waited
    // out. A stuck bus gives no answer and has to use it up, with 2 ticks of slack.
    const struct {
        const char* name;
        bool stuck;
        uint8_t address;
        KernelTick min_ticks, max_ticks;
    } cases[] = {
        {"nobody answers: at once", false, kNobody, 0, 1},
        {"a stuck bus: at the deadline", true, kChip, 40, 42},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_i2c_set_stuck(c.stuck);
        KernelTick elapsed = 0;
        // Starts as true so that the false checked below must come from the transfer.
        bool result = true;
        ASSERT_TRUE(mivo_test::run([&] {
            const uint8_t bytes[] = {1, 2};
            mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
            // Taken after the acquire, so waiting for the bus is not counted as part of the
            // transfer.
            KernelTick start = kernel_tick();
            result = mivo_hal_i2c_tx(&mivo_hal_i2c_handle_1, c.address, bytes, sizeof(bytes), 40);
            elapsed = kernel_tick() - start;
            mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
        }));
        EXPECT_FALSE(result);
        EXPECT_GE(elapsed, c.min_ticks);
        EXPECT_LE(elapsed, c.max_ticks);
        sim_i2c_set_stuck(false);
        /* The bus is usable again afterwards. */
        ASSERT_TRUE(mivo_test::run([&] {
            uint8_t byte;
            mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
            EXPECT_TRUE(mivo_hal_i2c_rx(&mivo_hal_i2c_handle_1, kChip, &byte, 1, 40));
            mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
        }));
    }
}

TEST_F(I2cTest, ReleaseLeavesThePinsQuiet) {
    ASSERT_TRUE(mivo_test::run([&] {
        mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
        // Checked while the handle is held, to show that the analog mode found later is the work
        // of release.
        EXPECT_EQ(sim_gpio_mode(GpioPortB, 8), uint32_t(SimGpioModeAlternate));
        mivo_hal_i2c_release(&mivo_hal_i2c_handle_1);
    }));
    EXPECT_EQ(sim_gpio_mode(GpioPortB, 8), uint32_t(SimGpioModeAnalog));
    EXPECT_EQ(sim_gpio_mode(GpioPortB, 9), uint32_t(SimGpioModeAnalog));
    EXPECT_EQ(sim_i2c_read(SimI2cCR1) & SimI2cCr1Pe, 0u);
}

using I2cDeathTest = I2cTest;

TEST_F(I2cDeathTest, ContractViolations) {
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"transfer without the bus", [] {
             uint8_t byte = 0;
             mivo_hal_i2c_tx(&mivo_hal_i2c_handle_1, kChip, &byte, 1, 10);
         }},
        {"zero timeout", [] {
             uint8_t byte = 0;
             // The bus is held here and in the next case, so the zero argument is what fails the
             // check.
             mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
             mivo_hal_i2c_tx(&mivo_hal_i2c_handle_1, kChip, &byte, 1, 0);
         }},
        {"zero size", [] {
             uint8_t byte = 0;
             mivo_hal_i2c_acquire(&mivo_hal_i2c_handle_1);
             mivo_hal_i2c_rx(&mivo_hal_i2c_handle_1, kChip, &byte, 0, 10);
         }},
        {"release without holding", [] { mivo_hal_i2c_release(&mivo_hal_i2c_handle_1); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(mivo_test::run(c.call), ::testing::ExitedWithCode(4), "mivo_check failed");
    }
}

} // namespace
