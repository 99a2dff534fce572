/*
 * Decodes the serial stream into chip state and turns that state into pixel words. feed() shifts
 * bits through the nine registers and counts the clocks with LE high; when LE falls, or on idle(),
 * command() acts on that count using the words then in the registers. Grey-scale words collect in
 * `received` and reach `shown` when a frame is full or on Vsync. visible_pwm() reads `shown` and
 * changes nothing.
 */
#include "board/led_chain.h"

#include "board/emitted_light.h"

#include <cmath>

namespace {

// LE pulse lengths in clocks. The four configuration writes are 2 apart, which command() relies on
// to index `cfg`.
enum : uint32_t {
    kCmdDataLatch = 1,
    kCmdVsync = 3,
    kCmdWriteCfg1 = 4,
    kCmdWriteCfg2 = 6,
    kCmdWriteCfg3 = 8,
    kCmdWriteCfg4 = 10,
    kCmdEnOp = 12,
    kCmdDisOp = 13,
    kCmdPreactive = 14,
};

uint32_t lines_of(const SimLedChip& chip) {
    uint32_t scan_line = (chip.cfg[0] >> 8) & 0x1F;
    // The cap keeps `slot` inside the 384-word arrays: a field of 23 or 31 gives 24 lines, 0 gives
    // 1.
    return scan_line + 1 < SimLedChainLines ? scan_line + 1 : SimLedChainLines;
}

} // namespace

void SimLedChain::feed(const uint8_t* bytes, size_t count) {
    counts_.bytes += count;
    constexpr uint8_t kLeBits = 0xAA;
    for(size_t i = 0; i < count; i++) {
        uint8_t byte = bytes[i];
        // The shortcut needs no pending LE count, as otherwise the first low clock must run a
        // command before shifting. It gathers bits 6, 4, 2 and 0: 0x45 gives 0xB.
        if((byte & kLeBits) == 0 && le_cycles_ == 0) {
            /* Most bytes of a frame hold LE low throughout: their four bits only shift in. */
            shift_in_four(uint16_t(((byte >> 3) & 0x8) | ((byte >> 2) & 0x4) | ((byte >> 1) & 0x2) | (byte & 0x1)));
            continue;
        }
        for(int pair = 3; pair >= 0; pair--) {
            clock(((byte >> (2 * pair + 1)) & 1) != 0, ((byte >> (2 * pair)) & 1) != 0);
        }
    }
}

void SimLedChain::shift_in_four(uint16_t bits) {
    // Runs from the last chip back so that each one takes its neighbour's old top bits.
    for(uint32_t k = SimLedChainChips - 1; k > 0; k--) {
        shift_[k] = uint16_t((shift_[k] << 4) | (shift_[k - 1] >> 12));
    }
    shift_[0] = uint16_t((shift_[0] << 4) | bits);
}

void SimLedChain::idle() {
    if(le_cycles_ == 0) return;
    command(le_cycles_);
    le_cycles_ = 0;
}

void SimLedChain::clock(bool le, bool sdi) {
    // The command acts before this clock's bit shifts in; that bit already belongs to the next
    // word.
    if(!le && le_cycles_ != 0) {
        command(le_cycles_);
        le_cycles_ = 0;
    }
    for(uint32_t k = SimLedChainChips - 1; k > 0; k--) {
        shift_[k] = uint16_t((shift_[k] << 1) | (shift_[k - 1] >> 15));
    }
    shift_[0] = uint16_t((shift_[0] << 1) | (sdi ? 1 : 0));
    if(le) le_cycles_++;
}

void SimLedChain::latch_slot() {
    counts_.data_latches++;
    bool shown = false;
    for(uint32_t k = 0; k < SimLedChainChips; k++) {
        SimLedChip& chip = chips_[k];
        chip.received[chip.slot] = shift_[k];
        // Each chip counts to its own line setting. Chips that finish on the same latch count as
        // one shown frame.
        if(++chip.slot >= lines_of(chip) * SimLedChainChannels) {
            chip.shown = chip.received;
            chip.slot = 0;
            shown = true;
        }
    }
    if(shown) counts_.frames_shown++;
}

void SimLedChain::command(uint32_t pulse) {
    // Any command uses up the Preactive: lengths 14, 4 write register 1, but 14, 1, 4 do not.
    bool after_preactive = preactive_;
    preactive_ = false;
    switch(pulse) {
    case kCmdDataLatch: latch_slot(); break;
    case kCmdVsync:
        counts_.vsyncs++;
        counts_.frames_shown++;
        for(SimLedChip& chip : chips_) {
            chip.shown = chip.received;
            chip.slot = 0;
        }
        break;
    case kCmdWriteCfg1:
    case kCmdWriteCfg2:
    case kCmdWriteCfg3:
    case kCmdWriteCfg4:
        if(!after_preactive) break;
        counts_.config_writes++;
        // Each chip takes the word in its own shift register; length 8 gives index 2, the third
        // register.
        for(uint32_t k = 0; k < SimLedChainChips; k++) chips_[k].cfg[(pulse - kCmdWriteCfg1) / 2] = shift_[k];
        break;
    case kCmdEnOp:
        if(!after_preactive) break;
        for(SimLedChip& chip : chips_) chip.outputs_on = true;
        break;
    case kCmdDisOp:
        for(SimLedChip& chip : chips_) chip.outputs_on = false;
        break;
    case kCmdPreactive: preactive_ = true; break;
    default: counts_.other_commands++; break;
    }
}

void SimLedChain::visible_pwm(const uint8_t* column_codes, bool gclk_running, uint16_t* rgb_words) const {
    for(uint32_t i = 0; i < SimFrontMatrixWidth * SimFrontMatrixHeight * 3; i++) rgb_words[i] = 0;
    if(!gclk_running) return;
    for(uint32_t k = 0; k < SimLedChainChips; k++) {
        const SimLedChip& chip = chips_[k];
        if(!chip.outputs_on) continue;
        uint32_t segment = k / 3, colour = k % 3;
        for(uint32_t line = 0; line < lines_of(chip); line++) {
            /* A code sent in one scan period is latched at its end: it selects the column of the
             * next period's line. */
            int column = sim_led_chain_column_of(column_codes[(line + SimLedChainLines - 1) % SimLedChainLines]);
            if(column < 0) continue;
            uint32_t x = segment * 24 + uint32_t(column);
            for(uint32_t channel = 0; channel < SimLedChainChannels; channel++) {
                uint32_t y = sim_led_chain_row_of(channel);
                // Chip 4 is segment 1, green: column 5 of its segment is x = 29, written at offset
                // 1 of the pixel.
                rgb_words[(y * SimFrontMatrixWidth + x) * 3 + colour] = chip.shown[line * SimLedChainChannels + channel];
            }
        }
    }
}

int sim_led_chain_column_of(uint8_t code) {
    // If several enable bits are set, the lowest decoder wins. 0x12 enables decoder 1 with address
    // 1, which is column 9.
    int decoder = (code & 0x01) ? 0 : (code & 0x02) ? 1 : (code & 0x40) ? 2 : -1;
    if(decoder < 0) return -1;
    int address = ((code >> 4) & 1) | (((code >> 3) & 1) << 1) | (((code >> 2) & 1) << 2);
    return decoder * 8 + address;
}

uint32_t sim_led_chain_row_of(uint32_t channel) {
    // Channels 0 to 7 give rows 15 down to 8, channels 8 to 15 rows 0 up to 7.
    return channel < 8 ? 15 - channel : channel - 8;
}

uint8_t sim_led_chain_emitted_level(uint16_t pwm) {
    return sim_emitted_light_srgb(double(pwm) / 65535.0);
}
