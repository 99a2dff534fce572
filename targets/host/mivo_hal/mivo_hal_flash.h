/* The program flash: where the image lies, option bytes and the one-time-programmable blocks. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    MivoHalOtpBlockOtp1 = 1,
    MivoHalOtpBlockOtp2 = 2,
    MivoHalOtpBlockOtp3 = 3,
    MivoHalOtpBlockOtp4 = 4,
} MivoHalFlashOtpBlock;

/* The first 4 bytes of every OTP block (little-endian). */
typedef struct __attribute__((packed)) {
    uint16_t magic;
    uint8_t index; /* the block's number */
    uint8_t version;
} MivoHalFlashOtpHeader;

#define MIVO_HAL_FLASH_OTP_MAGIC 0x3713u
#define MIVO_HAL_FLASH_OTP_BLOCK_SIZE 128u
#define MIVO_HAL_FLASH_OTP_AREA_SIZE 512u

/* Start of the program image. On this board: the start of the executable in memory. */
uintptr_t mivo_hal_flash_get_base(void);
/* End of the programmed image (code, constants and initial data). Anything between the base and
 * here is constant; the crash routine tells constant texts from texts built in RAM by it. */
uintptr_t mivo_hal_flash_get_image_end(void);
/* End of the chip's flash in its own address map, from the flash-size register. */
uint32_t mivo_hal_flash_get_free_end_address(void);

/* pre: locked. Crashes when the unlock does not take. */
void mivo_hal_flash_unlock(void);
void mivo_hal_flash_lock(void);
/* pre: flash unlocked, option bytes locked. */
void mivo_hal_flash_ob_unlock(void);
/* Clears the PA15 pull-up option for good (it would load the USB-PD CC1 line). */
void mivo_hal_flash_init(void);

/* Where a block can be read. pre: block 1-4. */
uintptr_t mivo_hal_flash_otp_get_block_address(MivoHalFlashOtpBlock block);
/* Programs `length` bytes at the start of `block`; false, writing nothing, when any of the
 * words is already written. pre: 1 <= length <= 128. */
bool mivo_hal_flash_otp_program(MivoHalFlashOtpBlock block, const uint8_t* data, size_t length);
/* pre: `address` inside the OTP area, 16-byte aligned; data; 1 <= length and the bytes stay
 * within the address's block. */
bool mivo_hal_flash_program_otp_block(uintptr_t address, const uint8_t* data, size_t length);
