/*
 * Turns pixels and register values into the chain's bit pairs. The gamma and index tables must be
 * built before front_display_encode_frame uses them. Data bits are written first as whole bytes
 * with LE low, and LE pulses are ORed in afterwards, so the order within each encoder matters.
 */
#include "front_display_encoding.h"

#include <array>
#include <cmath>
#include <cstring>

#include "mivo/core/check.h"

namespace {

constexpr float kGammaExponent = 1.0f / 0.35f;

/* Bit i of a nibble becomes bit 2i of the byte: the SDI bits, LE left low. */
constexpr std::array<uint8_t, 16> kNibbleSpread = {0x00, 0x01, 0x04, 0x05, 0x10, 0x11, 0x14, 0x15, 0x40, 0x41,
    0x44, 0x45, 0x50, 0x51, 0x54, 0x55};

/* Sets LE in the last `cycles` clock cycles of the word ending at `word_end`. */
void set_le_tail(uint8_t* word_end, uint32_t cycles) {
    for(uint32_t cycle = 0; cycle < cycles; cycle++) {
        // Counts back from the word's end, four cycles to a byte: 6 cycles set 0xAA in the last
        // byte and 0x0A in the one before.
        word_end[-1 - int(cycle / 4)] |= uint8_t(0x02u << (2 * (cycle % 4)));
    }
}

// 0x1730 becomes 0x01, 0x15, 0x05, 0x00.
inline void spread(uint8_t* out, uint16_t word) {
    out[0] = kNibbleSpread[(word >> 12) & 0xF];
    out[1] = kNibbleSpread[(word >> 8) & 0xF];
    out[2] = kNibbleSpread[(word >> 4) & 0xF];
    out[3] = kNibbleSpread[word & 0xF];
}

} // namespace

void front_display_gamma_build(uint16_t* gamma, uint8_t brightness) {
    mivo_check(gamma != nullptr);
    if(brightness > FrontDisplayBrightnessMax) brightness = FrontDisplayBrightnessMax;
    // Rounds down: brightness 50 gives 32767. The product stays below 2^32.
    uint32_t peak = uint32_t(brightness) * 65535u / 100u;
    for(uint32_t i = 0; i < FrontDisplayGammaSize; i++) {
        gamma[i] = uint16_t(float(peak) * std::pow(float(i) / 255.0f, kGammaExponent));
    }
}

void front_display_index_build(uint16_t* index) {
    mivo_check(index != nullptr);
    for(uint32_t i = 0; i < FrontDisplaySlotCount; i++) {
        uint32_t group = i / 3;
        uint32_t slot = group % 16;
        // Rows run 15 down to 8, then 0 up to 7. Slot 0 is x 48, y 15 (index 1128); slots 1 and 2
        // are x 24 and x 0 of that row.
        uint32_t y = slot < 8 ? 15 - slot : slot - 8;
        uint32_t x = (i / 48) + 24 * (2 - (i % 3));
        index[i] = uint16_t(y * FRONT_DISPLAY_WIDTH + x);
    }
}

void front_display_encode_word(uint8_t* out, uint16_t word, LedDriverCommand command) {
    mivo_check(out != nullptr && command <= 16);
    spread(out, word);
    set_le_tail(out + FrontDisplayWordBytes, command);
}

void front_display_encode_frame(uint8_t* out, const uint8_t* frame, const uint16_t* gamma, const uint16_t* index) {
    mivo_check(out != nullptr && frame != nullptr && gamma != nullptr && index != nullptr);
    uint8_t* p = out;
    for(uint32_t i = 0; i < FrontDisplaySlotCount; i++) {
        const uint8_t* pixel = frame + size_t(index[i]) * 3;
        // Gamma of 0 is 0, so this shortcut gives the same data and also clears old LE bits.
        if((pixel[0] | pixel[1] | pixel[2]) == 0) {
            memset(p, 0, 3 * FrontDisplayWordBytes);
        } else {
            spread(p, gamma[pixel[0]]);
            spread(p + 4, gamma[pixel[1]]);
            spread(p + 8, gamma[pixel[2]]);
        }
        p += 3 * FrontDisplayWordBytes;
        /* The group's last word closes with a DataLatch: LE high in its last cycle. */
        if(i % 3 == 2) p[-1] |= 0x02;
    }
}

void front_display_encode_register_write(uint8_t* out, LedDriverCommand command, uint16_t red, uint16_t green,
    uint16_t blue) {
    mivo_check(out != nullptr && command <= 16);
    front_display_encode_word(out, 0x0000, LedDriverCmdPreactive);
    uint8_t* p = out + FrontDisplayWordBytes;
    for(int group = 0; group < 3; group++) {
        spread(p, blue);
        spread(p + 4, green);
        spread(p + 8, red);
        p += 3 * FrontDisplayWordBytes;
    }
    // After the loop, as spread would overwrite the pulse.
    set_le_tail(p, command);
}
