/*
 * Converts colours between packed integer layouts, parses them from text and packs grey pixels for
 * a 4-bit display, all without shared state.
 */
#include "toolbox/color/color.h"

#include "mivo/core/check.h"

uint32_t color_hex_to_rgb(uint32_t hex) {
    mivo_check(hex < 0x1000000u);
    return 0xFF000000u | hex;
}

bool color_try_hex_to_rgb(uint32_t hex, uint32_t* out) {
    mivo_check(out);
    if(hex >= 0x1000000u) return false;
    *out = color_hex_to_rgb(hex);
    return true;
}

uint32_t color_hexa_to_rgb(uint32_t hexa) {
    // A rotation right by 8 bits: 0x11223344 becomes 0x44112233.
    return (hexa >> 8) | (hexa << 24);
}

namespace {

int hex_digit(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

bool color_parse_hexa_string(const char* text, Color* out) {
    mivo_check(out);
    if(!text || text[0] != '#') return false;
    uint32_t value = 0;
    for(int index = 1; index <= 8; index++) {
        const int digit = hex_digit(text[index]);
        // The terminator is no digit either, so a short text ends the loop here and is not read
        // past its end.
        if(digit < 0) return false;
        value = (value << 4) | uint32_t(digit);
    }
    if(text[9] != '\0') return false;
    out->r = uint8_t(value >> 24);
    out->g = uint8_t(value >> 16);
    out->b = uint8_t(value >> 8);
    out->a = uint8_t(value);
    return true;
}

void color_buf_l8_to_l4(uint8_t* dst, const uint8_t* src, size_t size) {
    mivo_check((dst && src) || size == 0);
    for(size_t index = 0; index < size; index++) {
        const uint8_t first = src[index * 2];
        const uint8_t second = src[index * 2 + 1];
        // First 0xAB and second 0xCD give 0x0A | 0xC0 = 0xCA; the low nibbles are dropped, not
        // rounded.
        dst[index] = uint8_t((first >> 4) | (second & 0xF0));
    }
}
