/*
 * The flash controller, the OTP area and the option bytes.
 *
 * OTP: 512 bytes in four blocks, kept in the state file "otp.bin" (erased = 0xFF). Programming
 * works in quad-words (four 32-bit words, 16-byte aligned) under the PG bit; a quad-word that
 * is not blank is refused with PROGERR, as one-time memory must. A new OTP memory takes the
 * factory data "otp1" ... "otp4" of board.conf.
 * Option bytes: OPTR, kept in "option_bytes.bin"; a new board has the chip's factory value.
 * Writes stage a new OPTR, OPTSTRT commits it, OBL_LAUNCH reloads it, which resets the chip:
 * the simulator starts again (with re-execution off, as in tests, the reload happens in place).
 * Main flash is not programmable here.
 */
#pragma once

#include <cstdint>

constexpr uint32_t SimFlashBase = 0x08000000u;
constexpr uint32_t SimOtpBase = 0x0BFA0000u;
constexpr uint32_t SimOtpSize = 512;

typedef enum {
    SimFlashKEYR,
    SimFlashOPTKEYR,
    SimFlashSR,
    SimFlashCR,
    SimFlashOPTR,
    SimFlashSIZE, /* the flash-size register: KiB */
} SimFlashReg;

enum : uint32_t {
    SimFlashKey1 = 0x45670123u,
    SimFlashKey2 = 0xCDEF89ABu,
    SimFlashOptKey1 = 0x08192A3Bu,
    SimFlashOptKey2 = 0x4C5D6E7Fu,

    SimFlashSrEop = 1u << 0,
    SimFlashSrOperr = 1u << 1,
    SimFlashSrProgerr = 1u << 3,
    SimFlashSrWrperr = 1u << 4,
    SimFlashSrPgaerr = 1u << 5,
    SimFlashSrSizerr = 1u << 6,
    SimFlashSrPgserr = 1u << 7,
    SimFlashSrOptwerr = 1u << 13,
    SimFlashSrBsy = 1u << 16,
    SimFlashSrWdw = 1u << 17,
    SimFlashSrErrors = SimFlashSrOperr | SimFlashSrProgerr | SimFlashSrWrperr | SimFlashSrPgaerr |
                       SimFlashSrSizerr | SimFlashSrPgserr | SimFlashSrOptwerr,

    SimFlashCrPg = 1u << 0,
    SimFlashCrOptstrt = 1u << 17,
    SimFlashCrOblLaunch = 1u << 27,
    SimFlashCrOptlock = 1u << 30,
    SimFlashCrLock = 1u << 31,

    SimFlashOptrPa15Pupen = 1u << 25,
    SimFlashOptrFactory = 0x1FEFF8AAu, /* PA15 pull-up on */
};

uint32_t sim_flash_read(SimFlashReg reg);
void sim_flash_write(SimFlashReg reg, uint32_t value);
/* A word stored at a chip address while programming. */
void sim_flash_write_word(uint32_t address, uint32_t value);
/* The OTP area as the core reads it. */
const volatile uint8_t* sim_flash_otp(void);
