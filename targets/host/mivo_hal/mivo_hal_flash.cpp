/*
 * Programs the one-time area of the flash, clears one option bit at start and reports where the
 * image and the flash end. Both writers unlock the control register with its two keys, do their
 * work between waits on the busy flag, check the error flags and lock it again, all inside one
 * critical section. Option bytes need a second unlock on top of the first.
 */
#include "mivo_hal_flash.h"

#include <cstring>

#include "flash_registers.h"
#include "hal_critical_i.h"
#include "hal_wait_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

/* Placed by the linker: the first byte of the executable and the end of its initialised data. */
extern "C" const char __executable_start[];
extern "C" const char edata[];

namespace {

constexpr const char kTag[] = "MivoHalFlash";
constexpr uint32_t kBusyTimeoutMs = 1000;
constexpr uint32_t kFallbackFlashEnd = 0x08400000u;
constexpr size_t kQuadWordBytes = 16;

uintptr_t otp_base() {
    return reinterpret_cast<uintptr_t>(sim_flash_otp());
}

void wait_not_busy() {
    // A flag still up after 1000 ms fails the check, so callers go on without a result to look at.
    mivo_check(hal_wait_until([] { return !(sim_flash_read(SimFlashSR) & SimFlashSrBsy); }, kBusyTimeoutMs));
}

void wait_write_buffer() {
    mivo_check(hal_wait_until([] { return !(sim_flash_read(SimFlashSR) & SimFlashSrWdw); }, kBusyTimeoutMs));
}

void set_cr(uint32_t set, uint32_t clear) {
    // Bits are cleared first and set second, so a bit named in both ends up set.
    sim_flash_write(SimFlashCR, (sim_flash_read(SimFlashCR) & ~clear) | set);
}

bool words_blank(const volatile uint8_t* bytes, size_t length) {
    for(size_t i = 0; i < length; i++) {
        if(bytes[i] != 0xFF) return false;
    }
    return true;
}

} // namespace

uintptr_t mivo_hal_flash_get_base(void) {
    return reinterpret_cast<uintptr_t>(__executable_start);
}

uintptr_t mivo_hal_flash_get_image_end(void) {
    return reinterpret_cast<uintptr_t>(edata);
}

uint32_t mivo_hal_flash_get_free_end_address(void) {
    uint32_t kib = sim_flash_read(SimFlashSIZE);
    // A size of 0 or 0xFFFF counts as no size, and the fixed end is used; 4096 KiB gives the base
    // plus 0x400000.
    if(kib == 0 || kib == 0xFFFF) return kFallbackFlashEnd;
    return SimFlashBase + kib * 1024u;
}

void mivo_hal_flash_unlock(void) {
    // Unlocks do not nest: a second one without a lock in between fails here.
    mivo_check(sim_flash_read(SimFlashCR) & SimFlashCrLock);
    sim_flash_write(SimFlashKEYR, SimFlashKey1);
    sim_flash_write(SimFlashKEYR, SimFlashKey2);
    mivo_check(!(sim_flash_read(SimFlashCR) & SimFlashCrLock));
}

void mivo_hal_flash_lock(void) {
    set_cr(SimFlashCrLock, 0);
}

void mivo_hal_flash_ob_unlock(void) {
    uint32_t cr = sim_flash_read(SimFlashCR);
    // The main lock has to be open already, and the option lock still closed.
    mivo_check(!(cr & SimFlashCrLock) && (cr & SimFlashCrOptlock));
    sim_flash_write(SimFlashOPTKEYR, SimFlashOptKey1);
    sim_flash_write(SimFlashOPTKEYR, SimFlashOptKey2);
    mivo_check(!(sim_flash_read(SimFlashCR) & SimFlashCrOptlock));
}

void mivo_hal_flash_init(void) {
    if(!(sim_flash_read(SimFlashOPTR) & SimFlashOptrPa15Pupen)) return;
    /* Once per chip: a new board's first start ends here in a reset, and this line says why. */
    MIVO_LOG_I(kTag, "Clearing the PA15 pull-up option (USB-PD CC1): the option-byte reload resets the chip once");
    wait_not_busy();
    {
        HalCritical critical;
        mivo_hal_flash_unlock();
        mivo_hal_flash_ob_unlock();
        // Only this option bit changes; the rest is written back as read, and the start bit below
        // begins the programming.
        sim_flash_write(SimFlashOPTR, sim_flash_read(SimFlashOPTR) & ~SimFlashOptrPa15Pupen);
        set_cr(SimFlashCrOptstrt, 0);
        wait_not_busy();
        mivo_check(!(sim_flash_read(SimFlashSR) & (SimFlashSrOptwerr | SimFlashSrPgserr)));
        /* The reload resets the chip; on the way back the bit reads clear and this is skipped. */
        set_cr(SimFlashCrOblLaunch, 0);
        mivo_hal_flash_lock();
    }
    mivo_check(!(sim_flash_read(SimFlashOPTR) & SimFlashOptrPa15Pupen));
}

uintptr_t mivo_hal_flash_otp_get_block_address(MivoHalFlashOtpBlock block) {
    mivo_check(block >= MivoHalOtpBlockOtp1 && block <= MivoHalOtpBlockOtp4);
    // Blocks count from 1, so block value 3 starts two block sizes past the base.
    return otp_base() + (uint32_t(block) - 1) * MIVO_HAL_FLASH_OTP_BLOCK_SIZE;
}

bool mivo_hal_flash_otp_program(MivoHalFlashOtpBlock block, const uint8_t* data, size_t length) {
    return mivo_hal_flash_program_otp_block(mivo_hal_flash_otp_get_block_address(block), data, length);
}

bool mivo_hal_flash_program_otp_block(uintptr_t address, const uint8_t* data, size_t length) {
    const uintptr_t base = otp_base();
    mivo_check(address >= base && address < base + MIVO_HAL_FLASH_OTP_AREA_SIZE);
    mivo_check((address - base) % kQuadWordBytes == 0);
    mivo_check(data != nullptr && length > 0);
    /* Never past the block the address lies in (and so never past the area). */
    const uintptr_t block_end =
        base + ((address - base) / MIVO_HAL_FLASH_OTP_BLOCK_SIZE + 1) * MIVO_HAL_FLASH_OTP_BLOCK_SIZE;
    mivo_check(length <= block_end - address);

    /* Whole quad-words are programmed: every one touched must be blank. */
    const size_t span = (length + kQuadWordBytes - 1) / kQuadWordBytes * kQuadWordBytes;
    // A length of 20 gives a span of 32, so bytes 20 to 31 must be blank too; false comes back
    // before anything is unlocked.
    if(!words_blank(reinterpret_cast<const volatile uint8_t*>(address), span)) return false;

    // The caller's address points into host memory; the write goes by the chip's own address at
    // the same offset.
    const uint32_t chip_address = SimOtpBase + uint32_t(address - base);
    HalCritical critical;
    mivo_hal_flash_unlock();
    for(size_t offset = 0; offset < length; offset += kQuadWordBytes) {
        uint8_t quad[kQuadWordBytes];
        // A short last quad-word is filled up with 0xFF: of 20 bytes, the second pass copies 4 and
        // pads 12.
        memset(quad, 0xFF, sizeof(quad));
        memcpy(quad, data + offset, length - offset < kQuadWordBytes ? length - offset : kQuadWordBytes);
        wait_not_busy();
        // Old error flags go first, so the check after the write sees only this quad-word's
        // errors.
        sim_flash_write(SimFlashSR, SimFlashSrErrors);
        set_cr(SimFlashCrPg, 0);
        for(size_t word = 0; word < 4; word++) {
            uint32_t value;
            memcpy(&value, quad + 4 * word, sizeof(value));
            sim_flash_write_word(chip_address + uint32_t(offset + 4 * word), value);
        }
        wait_write_buffer();
        wait_not_busy();
        sim_flash_write(SimFlashSR, SimFlashSrEop);
        mivo_check(!(sim_flash_read(SimFlashSR) & SimFlashSrErrors));
        set_cr(0, SimFlashCrPg);
    }
    mivo_hal_flash_lock();
    /* The instruction cache holds nothing of the OTP area on this board. */
    return true;
}
