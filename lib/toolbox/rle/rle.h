/* Block-oriented run-length coding of animation frames and screen frames.
 *
 * The data is a sequence of records over blocks of `blk_size` bytes (3 for RGB pixels):
 * - a control byte with bit 7 set: a literal run of (control & 0x7F) blocks follows;
 * - a control byte with bit 7 clear: one block follows, repeated `control` times.
 * Counts are 1 to 127. A trailing partial block of the input is not encoded.
 *
 * Both functions return false, with *result_len 0 for compression, when the output does not fit
 * `dest_len`; decompression also refuses records that run past the input or carry a count of 0.
 * pre: blk_size >= 1, result_len not NULL. */
#pragma once

#include <cstddef>
#include <cstdint>

bool rle_compress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
    size_t* result_len);

bool rle_decompress(const uint8_t* src, size_t src_len, uint8_t* dest, size_t dest_len, size_t blk_size,
    size_t* result_len);
