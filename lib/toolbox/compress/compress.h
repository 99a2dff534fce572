/* Pull-model decompression of archives: the decoder reads its compressed input through a
 * callback and hands out decoded bytes on request.
 *
 * Heatshrink reads return the full requested size or -1 (the stream ended early or is
 * corrupt). Gzip reads return what was produced: short only at the end of the stream, 0 after
 * it, -1 when the input failed, is corrupt, or ended before the stream did. Seeks go forward
 * only (decoding into scratch space); going back means reset, then the caller repositions its
 * input at the start of the compressed data. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef enum {
    CompressTypeHeatshrink = 0,
    CompressTypeGzip = 1,
} CompressType;

typedef struct {
    uint16_t window_sz2;
    uint16_t lookahead_sz2;
    uint16_t input_buffer_sz; /* bytes of the decoder's input staging buffer */
} CompressConfigHeatshrink;

/* Reads up to `size` bytes: the count, 0 at the end, negative on error. */
typedef int32_t (*CompressIoCallback)(void* context, uint8_t* buffer, size_t size);

typedef struct CompressStreamDecoder CompressStreamDecoder;

/* pre: a heatshrink config for heatshrink, with parameters that
 * compress_heatshrink_params_valid accepts; another type is a crash ("Unimplemented"). */
CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
    CompressIoCallback read_cb, void* read_context);
void compress_stream_decoder_free(CompressStreamDecoder* decoder);

int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
/* pre: position >= tell (a backward seek is a crash). False when the stream cannot get there. */
bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position);
size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder);
bool compress_stream_decoder_reset(CompressStreamDecoder* decoder);

/* Window 4 to 15 bits, lookahead from 3 bits to below the window. */
bool compress_heatshrink_params_valid(uint16_t window_sz2, uint16_t lookahead_sz2);
