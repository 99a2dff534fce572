/* The decoder object and the per-algorithm operations behind it. */
#pragma once

#include <zlib.h>

#include "toolbox/compress/compress.h"
#include "toolbox/compress/heatshrink_decoder.h"

/* One table per format, constant and shared by its decoders. The public functions check the
   pointers before calling through it. */
typedef struct {
    void (*free)(CompressStreamDecoder* decoder);
    int32_t (*read)(CompressStreamDecoder* decoder, uint8_t* out, size_t size);
    bool (*seek)(CompressStreamDecoder* decoder, size_t position);
    size_t (*tell)(CompressStreamDecoder* decoder);
    bool (*reset)(CompressStreamDecoder* decoder);
} CompressDecoderOps;

struct CompressStreamDecoder {
    const CompressDecoderOps* ops;
    /* The format chosen at allocation decides which member is live. `ops` must match it, because
       nothing else records the choice. */
    union {
        struct {
            HeatshrinkDecoder* decoder;
        } heatshrink;
        struct {
            z_stream stream;
            /* The callback returned 0; it is not called again before a reset. */
            bool input_ended;
            bool stream_ended;
            /* Sticky: reads return -1 until a reset succeeds. */
            bool failed;
        } gzip;
    };
    size_t decode_buffer_size;
    size_t decode_buffer_position;
    uint8_t* decode_buffer; /* input staging (gzip) or seek scratch (heatshrink) */
    CompressIoCallback read_cb;
    void* read_context;
};

void compress_heatshrink_init(CompressStreamDecoder* decoder, const CompressConfigHeatshrink* config);
void compress_gzip_init(CompressStreamDecoder* decoder);
