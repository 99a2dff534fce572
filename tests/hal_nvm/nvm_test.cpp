/*
 * Tests the small record kept in backup SRAM: a magic word, a version, a word of flags, a boot
 * mode and fault data. Tests plant raw bytes or call the setters, then check both the getters and
 * the stored words, since the layout must stay readable across restarts. mivo_hal_nvm_init_early()
 * comes first in each test: it makes the record usable and applies the debug flag, while
 * mivo_hal_nvm_init() writes the log messages. A power cycle of the board stands for a restart
 * that keeps the SRAM.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "board/backup_sram.h"
#include "board/board.h"
#include "hal_test.h"
#include "mivo/core/log.h"
#include "mivo_hal_nvm.h"
#include "mivo_test.h"

namespace {

class NvmTest : public hal_test::BoardTest {
protected:

    // Writes byte by byte because the memory is volatile, which memcpy does not accept. Bytes
    // beyond size keep what they held before.
    static void fill_sram(const uint8_t* bytes, size_t size) {
        volatile uint8_t* sram = sim_backup_sram();
        for(size_t i = 0; i < size; i++) sram[i] = bytes[i];
    }
    // Builds the word from the lowest address up, so the bytes 05 00 0B B0 read as 0xB00B0005 on
    // any host.
    static uint32_t sram_word(size_t offset) {
        volatile uint8_t* sram = sim_backup_sram();
        return uint32_t(sram[offset]) | uint32_t(sram[offset + 1]) << 8 |
               uint32_t(sram[offset + 2]) << 16 | uint32_t(sram[offset + 3]) << 24;
    }
    static size_t count(const std::string& text, const std::string& what) {
        size_t found = 0;
        for(size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) found++;
        return found;
    }
};

struct BadRecord {
    const char* name;
    std::vector<uint8_t> bytes;
};

// A fixed seed yields the same bytes in each run, so a failure can be repeated.
std::vector<uint8_t> random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<uint8_t> bytes(size);
    for(auto& byte : bytes) byte = uint8_t(generator());
    return bytes;
}

// The last two cases each spoil one field of an otherwise valid header: byte 4 holds version 2
// where 1 is expected, and byte 3 of the magic is B1 in place of B0. Their flag word is all ones,
// so a reset that rewrote the header but left the old flags would fail.
TEST_F(NvmTest, BadHeaderIsResetAndReportedOnce) {
    const BadRecord cases[] = {
        {"blank", std::vector<uint8_t>(24, 0x00)},
        {"random", random_bytes(SimBackupSramSize, 1234)},
        {"old version", {0x05, 0x00, 0x0B, 0xB0, 0x02, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
        {"wrong magic", {0x05, 0x00, 0x0B, 0xB1, 0x01, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for(const auto& bad : cases) {
        SCOPED_TRACE(bad.name);
        fill_sram(bad.bytes.data(), bad.bytes.size());
        mivo_test::LogCapture log;

        mivo_hal_nvm_init_early();
        mivo_hal_nvm_init();
        // The second call shows that the warning about the reset is given once and then forgotten,
        // while "Init OK" is logged on each call.
        mivo_hal_nvm_init();

        EXPECT_TRUE(mivo_hal_nvm_is_valid());
        EXPECT_FALSE(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug));
        EXPECT_EQ(mivo_hal_nvm_get_boot_mode(), MivoHalNvmBootModeNormal);
        EXPECT_EQ(mivo_hal_nvm_get_fault_data(), 0u);
        /* The stored layout is what the next firmware reads: check the bytes themselves. */
        EXPECT_EQ(sram_word(0), 0xB00B0005u);
        EXPECT_EQ(sram_word(4), 1u);
        EXPECT_EQ(sram_word(8), 0u);
        EXPECT_EQ(sram_word(20), 0u);
        EXPECT_EQ(count(log.text(), "[W][MivoHalNvm] \033[0mData was reset"), 1u) << log.text();
        EXPECT_EQ(count(log.text(), "[I][MivoHalNvm] \033[0mInit OK"), 2u);
    }
}

TEST_F(NvmTest, RecordSurvivesPowerCycleAndDebugFlagSetsLogLevel) {
    mivo_hal_nvm_init_early();
    mivo_hal_nvm_init();
    mivo_hal_nvm_set_flag(MivoHalNvmFlagDebug);
    mivo_hal_nvm_set_boot_mode(MivoHalNvmBootModeUpdate);
    mivo_hal_nvm_set_fault_data(0x00C0FFEEu);

    board.power_cycle();
    // The capture begins after the power cycle, so a reset message from the first start, when the
    // SRAM held no record yet, cannot be mistaken for one from this start.
    mivo_test::LogCapture log;
    mivo_hal_nvm_init_early();
    mivo_hal_nvm_init();

    EXPECT_EQ(log.text().find("Data was reset"), std::string::npos);
    EXPECT_TRUE(mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug));
    EXPECT_EQ(mivo_hal_nvm_get_boot_mode(), MivoHalNvmBootModeUpdate);
    EXPECT_EQ(mivo_hal_nvm_get_fault_data(), 0x00C0FFEEu);
    EXPECT_EQ(mivo_log_get_level(), MivoLogLevelDebug);
    EXPECT_TRUE(sim_board_debug_in_low_power());

    mivo_hal_nvm_reset_flag(MivoHalNvmFlagDebug);
    board.power_cycle();
    // The early init alone has to bring the log level and the debug state in line with the flag,
    // which is why the later init is not called here.
    mivo_hal_nvm_init_early();
    EXPECT_EQ(mivo_log_get_level(), MivoLogLevelInfo);
    EXPECT_FALSE(sim_board_debug_in_low_power());
}

// Flag n is bit n of the word at offset 8, so flag 3 would be stored as 8. Comparing the whole
// word also catches a setter that disturbs neighbouring bits.
TEST_F(NvmTest, EachFlagIsItsOwnBit) {
    mivo_hal_nvm_init_early();
    for(uint32_t flag = 0; flag < MivoHalNvmFlagCount; flag++) {
        SCOPED_TRACE(flag);
        mivo_hal_nvm_set_flag(MivoHalNvmFlag(flag));
        EXPECT_EQ(sram_word(8), 1u << flag);
        for(uint32_t other = 0; other < MivoHalNvmFlagCount; other++) {
            EXPECT_EQ(mivo_hal_nvm_is_flag_set(MivoHalNvmFlag(other)), other == flag);
        }
        mivo_hal_nvm_reset_flag(MivoHalNvmFlag(flag));
        EXPECT_EQ(sram_word(8), 0u);
    }
}

TEST_F(NvmTest, BootModeIsTheLowByte) {
    mivo_hal_nvm_init_early();
    const uint8_t upper[] = {0x00, 0xCC, 0xBB, 0xAA};
    volatile uint8_t* sram = sim_backup_sram();
    // Starts at 1 to leave the mode byte alone; upper[0] just keeps the indices aligned. Storing
    // Update (1) must then give 0xAABBCC01, and the getter has to mask those upper bytes off.
    for(size_t i = 1; i < 4; i++) sram[12 + i] = upper[i];

    mivo_hal_nvm_set_boot_mode(MivoHalNvmBootModeUpdate);
    EXPECT_EQ(sram_word(12), 0xAABBCC01u);
    EXPECT_EQ(mivo_hal_nvm_get_boot_mode(), MivoHalNvmBootModeUpdate);
    mivo_hal_nvm_set_boot_mode(MivoHalNvmBootModeNormal);
    EXPECT_EQ(mivo_hal_nvm_get_boot_mode(), MivoHalNvmBootModeNormal);
}

using NvmDeathTest = NvmTest;

// The flag word has 32 bits, so 32 is the first number outside it. Shifting a 32-bit value that
// far is undefined in C, so the number has to be checked before the shift.
TEST_F(NvmDeathTest, FlagNumberOutsideTheWordIsAContractCrash) {
    mivo_hal_nvm_init_early();
    const struct {
        const char* name;
        void (*call)();
    } calls[] = {
        {"set", [] { mivo_hal_nvm_set_flag(MivoHalNvmFlag(32)); }},
        {"reset", [] { mivo_hal_nvm_reset_flag(MivoHalNvmFlag(40)); }},
        {"is_set", [] { (void)mivo_hal_nvm_is_flag_set(MivoHalNvmFlag(255)); }},
    };
    for(const auto& call : calls) {
        SCOPED_TRACE(call.name);
        EXPECT_EXIT(call.call(), ::testing::ExitedWithCode(SimBoardExitReset), "mivo_check failed");
    }
}

} // namespace
