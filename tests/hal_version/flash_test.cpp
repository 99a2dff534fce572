/*
 * Checks how the flash driver programs the one-time blocks, clears an option bit for good and
 * works out where flash ends. The calls are made directly, with the scheduler not started. Results
 * are read back through pointers into the blocks or from the registers, and a power cycle shows
 * what was really stored.
 */
#include "board/board.h"
#include "board/flash.h"
#include "version_fixture.h"

namespace {

using FlashTest = VersionTest;

TEST_F(FlashTest, OtpIsWrittenOnceOnly) {
    const uint8_t first[10] = {0x13, 0x37, 2, 0, 1, 2, 3, 4, 5, 6};
    // Shares its first four bytes with the first record and differs in the rest, so the comparison
    // below would show a second write that got through.
    const uint8_t second[10] = {0x13, 0x37, 2, 0, 9, 9, 9, 9, 9, 9};
    EXPECT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp2, first, sizeof(first)));
    EXPECT_FALSE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp2, second, sizeof(second)));
    EXPECT_EQ(memcmp(otp(MivoHalOtpBlockOtp2), first, sizeof(first)), 0);
    /* The rest of the quad-word was padded, not left for later. */
    EXPECT_EQ(otp(MivoHalOtpBlockOtp2)[15], 0xFF);
    // The ten bytes above used up a whole unit of 16, so even four bytes at its start are refused.
    const uint8_t tail[4] = {1, 2, 3, 4};
    EXPECT_FALSE(mivo_hal_flash_program_otp_block(
        mivo_hal_flash_otp_get_block_address(MivoHalOtpBlockOtp2), tail, sizeof(tail)));
    /* The next quad-word of the block is still blank. */
    EXPECT_TRUE(mivo_hal_flash_program_otp_block(
        mivo_hal_flash_otp_get_block_address(MivoHalOtpBlockOtp2) + 16, tail, sizeof(tail)));

    board.power_cycle();
    EXPECT_EQ(memcmp(otp(MivoHalOtpBlockOtp2), first, sizeof(first)), 0);
    /* Other blocks untouched. */
    for(size_t i = 0; i < 128; i++) ASSERT_EQ(otp(MivoHalOtpBlockOtp1)[i], 0xFF) << i;
}

TEST_F(FlashTest, WholeBlockFits) {
    // 128 bytes are eight quad-words, exactly one block, and index 127 is its last byte.
    std::vector<uint8_t> full(128, 0x5A);
    EXPECT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp4, full.data(), full.size()));
    EXPECT_EQ(otp(MivoHalOtpBlockOtp4)[127], 0x5A);
}

TEST_F(FlashTest, PullUpOptionIsClearedOnceForGood) {
    EXPECT_TRUE(sim_flash_read(SimFlashOPTR) & SimFlashOptrPa15Pupen);
    sim_board_set_reset_reexec(false);
    mivo_hal_flash_init();
    EXPECT_FALSE(sim_flash_read(SimFlashOPTR) & SimFlashOptrPa15Pupen);
    // The init has to leave the control register locked again after changing the option.
    EXPECT_TRUE(sim_flash_read(SimFlashCR) & SimFlashCrLock);
    board.power_cycle();
    EXPECT_FALSE(sim_flash_read(SimFlashOPTR) & SimFlashOptrPa15Pupen);
    // Compares the whole register, so a change to another option bit fails too.
    EXPECT_EQ(sim_flash_read(SimFlashOPTR), SimFlashOptrFactory & ~SimFlashOptrPa15Pupen);
}

TEST_F(FlashTest, FlashEndFromTheSizeRegister) {
    const struct {
        const char* conf;
        // The flash base 0x08000000 plus the size: 2048 KiB is 0x200000, which gives 0x08200000.
        // The sizes 0 and 0xFFFF are not taken at their word and give the same end as 4096 KiB.
        uint32_t end;
    } cases[] = {
        {"", 0x08400000u}, {"flash_size_kib = 2048\n", 0x08200000u},
        {"flash_size_kib = 0\n", 0x08400000u}, {"flash_size_kib = 0xFFFF\n", 0x08400000u},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.conf);
        // configure() replaces the whole file, so the id has to be written again with each case.
        board.configure(std::string(kUidConf) + c.conf);
        EXPECT_EQ(mivo_hal_flash_get_free_end_address(), c.end);
    }
}

using FlashDeathTest = VersionTest;

TEST_F(FlashDeathTest, ProgrammingStaysInsideItsBlock) {
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"more than a block", [] {
             // One byte more than a block holds.
             static uint8_t data[129];
             mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, data, sizeof(data));
         }},
        {"into the next block", [] {
             // Starts in the block's last quad-word, and 112 + 32 = 144 would run 16 bytes into
             // the next block.
             static uint8_t data[32];
             mivo_hal_flash_program_otp_block(mivo_hal_flash_otp_get_block_address(MivoHalOtpBlockOtp1) + 112, data, sizeof(data));
         }},
        {"the area's end address", [] {
             // The end address is exclusive: offset 128 of the last block is already outside.
             static uint8_t data[16];
             mivo_hal_flash_program_otp_block(mivo_hal_flash_otp_get_block_address(MivoHalOtpBlockOtp4) + 128, data, sizeof(data));
         }},
        {"unaligned", [] {
             // Offset 4 is not a multiple of the 16-byte unit.
             static uint8_t data[4];
             mivo_hal_flash_program_otp_block(mivo_hal_flash_otp_get_block_address(MivoHalOtpBlockOtp1) + 4, data, sizeof(data));
         }},
        {"no data", [] { mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, nullptr, 4); }},
        {"block 5", [] { (void)mivo_hal_flash_otp_get_block_address(MivoHalFlashOtpBlock(5)); }},
        {"block 0", [] { (void)mivo_hal_flash_otp_get_block_address(MivoHalFlashOtpBlock(0)); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(c.call(), ::testing::ExitedWithCode(4), "mivo_check failed");
    }
}

} // namespace
