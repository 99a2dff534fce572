/* Colour conversions of themes, status lights and the back display. */
#pragma once

#include <cstddef>
#include <cstdint>

/* One pixel in memory order blue, green, red, alpha. */
typedef struct {
    uint8_t b;
    uint8_t g;
    uint8_t r;
    uint8_t a;
} Color;

/* 0xRRGGBB -> 0xFFRRGGBB (opaque). pre: hex < 0x1000000 (the firmware's own colours; a
 * colour that comes from outside goes through color_try_hex_to_rgb). */
uint32_t color_hex_to_rgb(uint32_t hex);

/* The same for a value from outside (a file, a request): false, and `out` untouched, for a
 * value beyond 24 bits. pre: out not NULL. */
bool color_try_hex_to_rgb(uint32_t hex, uint32_t* out);

/* 0xRRGGBBAA -> 0xAARRGGBB. */
uint32_t color_hexa_to_rgb(uint32_t hexa);

/* "#RRGGBBAA": exactly "#" and eight hexadecimal digits, nothing else. False (out untouched)
 * for any other text. pre: out not NULL. */
bool color_parse_hexa_string(const char* text, Color* out);

/* Packs 8-bit grey into 4-bit grey, two pixels a byte: the first pixel's high nibble in the low
 * nibble, the second's in the high nibble. `size` is the number of output bytes (2 x size
 * input pixels). */
void color_buf_l8_to_l4(uint8_t* dst, const uint8_t* src, size_t size);
