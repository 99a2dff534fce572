/*
 * Emulates the flash controller's registers and the programming of OTP memory and option bytes,
 * both kept in state files. Two keys in order open the control register, and a second pair then
 * opens the option bytes. OTP words are collected in the controller until four make a quad word,
 * which is programmed as a whole; an option value is staged first and stored when the start bit is
 * written. Refused programming shows as error bits in the status register. One mutex guards the
 * controller and is released before a reload resets the board.
 */
#include "board/flash.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "board/board.h"
#include "board/identity.h"
#include "board/state_files.h"

namespace {

constexpr uint32_t kBlockSize = 128;
constexpr uint32_t kQuadWordBytes = 16;

struct Controller {
    uint32_t sr = 0;
    uint32_t cr = SimFlashCrLock | SimFlashCrOptlock;
    int key_stage = 0, opt_key_stage = 0;
    uint32_t staged_optr = 0;
    bool optr_staged = false;
    std::array<uint32_t, 4> quad{};
    uint32_t quad_address = 0;
    uint32_t quad_words = 0;
};

std::mutex lock;
Controller ctl;

/* A new OTP memory: the board's factory blocks from board.conf. */
void program_factory_blocks(uint8_t* otp) {
    for(uint32_t block = 0; block < 4; block++) {
        std::string key = "otp" + std::to_string(block + 1);
        std::string hex = sim_board_config(key.c_str());
        // Takes two hex digits per byte; a short string leaves the rest at 0xFF, and an odd last
        // digit is ignored.
        for(size_t i = 0; i < kBlockSize && 2 * i + 1 < hex.size(); i++) {
            otp[block * kBlockSize + i] = uint8_t(strtoul(hex.substr(2 * i, 2).c_str(), nullptr, 16));
        }
    }
}

uint8_t* otp_memory() {
    bool created = false;
    uint8_t* otp = sim_state_file_map_ex("otp.bin", SimOtpSize, 0xFF, &created);
    if(created) program_factory_blocks(otp);
    return otp;
}

volatile uint32_t* optr_memory() {
    bool created = false;
    auto* optr = reinterpret_cast<volatile uint32_t*>(
        sim_state_file_map_ex("option_bytes.bin", sizeof(uint32_t), 0, &created));
    if(created) *optr = SimFlashOptrFactory;
    return optr;
}

void program_quad() {
    uint8_t* otp = otp_memory();
    uint32_t offset = ctl.quad_address - SimOtpBase;
    // All 16 bytes must still be erased; a single programmed one refuses the quad word before
    // anything is copied.
    for(uint32_t i = 0; i < kQuadWordBytes; i++) {
        if(otp[offset + i] != 0xFF) {
            ctl.sr |= SimFlashSrProgerr;
            return;
        }
    }
    memcpy(otp + offset, ctl.quad.data(), kQuadWordBytes);
    ctl.sr |= SimFlashSrEop;
}

} // namespace

uint32_t sim_flash_read(SimFlashReg reg) {
    std::lock_guard guard(lock);
    switch(reg) {
    case SimFlashSR: return ctl.sr;
    case SimFlashCR: return ctl.cr;
    case SimFlashOPTR: return *optr_memory();
    case SimFlashSIZE: return sim_board_flash_size_kib() & 0xFFFFu;
    case SimFlashKEYR:
    case SimFlashOPTKEYR: return 0;
    }
    return 0;
}

void sim_flash_write(SimFlashReg reg, uint32_t value) {
    bool reload = false;
    {
        std::lock_guard guard(lock);
        switch(reg) {
        case SimFlashKEYR:
            // Any value out of order starts the sequence again: key 1, key 1, key 2 stays locked.
            if(ctl.key_stage == 0 && value == SimFlashKey1) {
                ctl.key_stage = 1;
            } else if(ctl.key_stage == 1 && value == SimFlashKey2) {
                ctl.key_stage = 0;
                ctl.cr &= ~SimFlashCrLock;
            } else {
                ctl.key_stage = 0; /* a wrong key keeps it locked */
            }
            break;
        case SimFlashOPTKEYR:
            if(ctl.cr & SimFlashCrLock) break;
            if(ctl.opt_key_stage == 0 && value == SimFlashOptKey1) {
                ctl.opt_key_stage = 1;
            } else if(ctl.opt_key_stage == 1 && value == SimFlashOptKey2) {
                ctl.opt_key_stage = 0;
                ctl.cr &= ~SimFlashCrOptlock;
            } else {
                ctl.opt_key_stage = 0;
            }
            break;
        // Flags clear by writing 1 to them; other bits of the value have no effect.
        case SimFlashSR: ctl.sr &= ~(value & (SimFlashSrErrors | SimFlashSrEop)); break;
        case SimFlashCR: {
            if(ctl.cr & SimFlashCrLock) {
                /* Only the lock bits can be set while locked. */
                ctl.cr |= value & (SimFlashCrLock | SimFlashCrOptlock);
                break;
            }
            uint32_t locks = value & (SimFlashCrLock | SimFlashCrOptlock);
            // The start and launch bits act once and are not stored. Writing here can set the
            // option lock but not clear it; that takes the option keys.
            ctl.cr = (value & ~(SimFlashCrOptstrt | SimFlashCrOblLaunch)) |
                     (ctl.cr & SimFlashCrOptlock) | locks;
            // Leaving programming mode drops a quad word that is not complete.
            if(!(ctl.cr & SimFlashCrPg)) ctl.quad_words = 0;
            // Checked against the new register value, so a write that also sets the option lock
            // starts nothing.
            if((value & SimFlashCrOptstrt) && !(ctl.cr & SimFlashCrOptlock)) {
                if(ctl.optr_staged) *optr_memory() = ctl.staged_optr;
                ctl.optr_staged = false;
                ctl.sr |= SimFlashSrEop;
            }
            if((value & SimFlashCrOblLaunch) && !(ctl.cr & SimFlashCrOptlock)) reload = true;
            break;
        }
        case SimFlashOPTR:
            if(ctl.cr & SimFlashCrOptlock) {
                ctl.sr |= SimFlashSrOptwerr;
            } else {
                // Reads of the register give the stored value until the start bit commits this
                // one.
                ctl.staged_optr = value;
                ctl.optr_staged = true;
            }
            break;
        case SimFlashSIZE: break;
        }
        if(reload) {
            /* Reloading the option bytes resets the controller. */
            ctl = Controller{};
        }
    }
    // Outside the lock, because the reset runs shutdown hooks. With re-execution off the program
    // carries on with just the controller reset.
    if(reload && sim_board_reset_reexec()) sim_board_system_reset();
}

void sim_flash_write_word(uint32_t address, uint32_t value) {
    std::lock_guard guard(lock);
    if((ctl.cr & SimFlashCrLock) || !(ctl.cr & SimFlashCrPg)) {
        ctl.sr |= SimFlashSrPgserr;
        return;
    }
    if(address < SimOtpBase || address + 4 > SimOtpBase + SimOtpSize || address % 4 != 0) {
        ctl.sr |= SimFlashSrPgaerr;
        return;
    }
    // The first word must lie on a 16-byte boundary and the others follow at +4, +8 and +12; a gap
    // discards the words collected so far.
    if(ctl.quad_words == 0) {
        if(address % kQuadWordBytes != 0) {
            ctl.sr |= SimFlashSrPgaerr;
            return;
        }
        ctl.quad_address = address;
    } else if(address != ctl.quad_address + 4 * ctl.quad_words) {
        ctl.sr |= SimFlashSrPgserr;
        ctl.quad_words = 0;
        return;
    }
    ctl.quad[ctl.quad_words++] = value;
    if(ctl.quad_words == 4) {
        ctl.quad_words = 0;
        program_quad();
    }
}

const volatile uint8_t* sim_flash_otp(void) {
    std::lock_guard guard(lock);
    return otp_memory();
}

void sim_flash_reset(void) {
    std::lock_guard guard(lock);
    ctl = Controller{};
}
