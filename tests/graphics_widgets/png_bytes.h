/*
 * PNG files made in memory for the decoder tests (libpng's simplified writer).
 */
#pragma once

#include <cstdint>
#include <vector>

/* rgba: w x h pixels of red, green, blue, alpha bytes. */
std::vector<uint8_t> png_from_rgba(uint32_t w, uint32_t h, const std::vector<uint8_t>& rgba);
