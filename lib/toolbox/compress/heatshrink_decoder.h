/* Decoder of the heatshrink LZSS bit stream.
 *
 * The stream is a sequence of bits, most significant bit of each byte first:
 * - tag 1, then 8 bits: a literal byte;
 * - tag 0, then `window_sz2` bits of (distance - 1) and `lookahead_sz2` bits of (length - 1):
 *   copy `length` bytes starting `distance` bytes back in the output.
 * The stream ends with its input; the bits left in the last byte are padding.
 *
 * Input is pulled through a callback into a staging buffer, so a decoder reads any source in
 * bounded memory: the window (2^window_sz2 bytes) and the staging buffer. */
#pragma once

#include <cstddef>
#include <cstdint>

#define HEATSHRINK_MIN_WINDOW_BITS 4
#define HEATSHRINK_MAX_WINDOW_BITS 15
#define HEATSHRINK_MIN_LOOKAHEAD_BITS 3

typedef struct HeatshrinkDecoder HeatshrinkDecoder;

/* Reads up to `size` bytes of input; returns the count, 0 at the end, negative on error. */
typedef int32_t (*HeatshrinkInputCallback)(void* context, uint8_t* buffer, size_t size);

/* True when the decoder accepts these parameters: window 4 to 15 bits, lookahead from 3 bits
 * to below the window. */
bool heatshrink_decoder_params_valid(uint8_t window_sz2, uint8_t lookahead_sz2);

/* pre: parameters valid, input_buffer_size >= 1, input not NULL. */
HeatshrinkDecoder* heatshrink_decoder_alloc(size_t input_buffer_size, uint8_t window_sz2,
    uint8_t lookahead_sz2, HeatshrinkInputCallback input, void* context);
void heatshrink_decoder_free(HeatshrinkDecoder* decoder);

/* Up to `size` decoded bytes into `out`. Returns the count (less than `size` only at the end of
 * the stream) or -1: the input callback failed, or a reference reached before the start of the
 * output (a corrupt stream). After -1 every later read returns -1 until a reset. */
int32_t heatshrink_decoder_read(HeatshrinkDecoder* decoder, uint8_t* out, size_t size);

/* Back to the start of a stream: empty window, staging buffer dropped (the caller repositions
 * its source). */
void heatshrink_decoder_reset(HeatshrinkDecoder* decoder);

/* Bytes produced since the last reset. */
uint64_t heatshrink_decoder_tell(const HeatshrinkDecoder* decoder);
