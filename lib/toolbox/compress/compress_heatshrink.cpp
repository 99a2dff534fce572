/* Heatshrink behind the decoder interface: reads are all or nothing. */
#include <cstdlib>

#include "compress_stream_decoder_i.h"
#include "mivo/core/check.h"

namespace {

void hs_free(CompressStreamDecoder* decoder) {
    heatshrink_decoder_free(decoder->heatshrink.decoder);
}

// A short count becomes -1: asking for 100 bytes with 60 left fails, although those 60 were
// written to `out` and the position moved past them. Callers therefore need to know how much
// output to expect.
int32_t hs_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    const int32_t count = heatshrink_decoder_read(decoder->heatshrink.decoder, out, size);
    return count == int32_t(size) ? count : -1;
}

size_t hs_tell(CompressStreamDecoder* decoder) {
    return size_t(heatshrink_decoder_tell(decoder->heatshrink.decoder));
}

// Forward only, like the gzip seek. The decoded bytes can go into decode_buffer because the
// heatshrink decoder stages its compressed input in a buffer of its own.
bool hs_seek(CompressStreamDecoder* decoder, size_t position) {
    size_t current = hs_tell(decoder);
    mivo_check(position >= current);
    while(current < position) {
        const size_t chunk = position - current < decoder->decode_buffer_size ? position - current
                                                                             : decoder->decode_buffer_size;
        if(hs_read(decoder, decoder->decode_buffer, chunk) < 0) return false;
        current += chunk;
    }
    return true;
}

bool hs_reset(CompressStreamDecoder* decoder) {
    heatshrink_decoder_reset(decoder->heatshrink.decoder);
    return true;
}

constexpr CompressDecoderOps kHeatshrinkOps = {hs_free, hs_read, hs_seek, hs_tell, hs_reset};

} // namespace

// The range is tested before the casts, since 0x0108 cut to eight bits would become 8 and could
// pass as a valid window.
bool compress_heatshrink_params_valid(uint16_t window_sz2, uint16_t lookahead_sz2) {
    return window_sz2 <= 0xFF && lookahead_sz2 <= 0xFF &&
           heatshrink_decoder_params_valid(uint8_t(window_sz2), uint8_t(lookahead_sz2));
}

// read_cb and read_context are handed on to the inner decoder here, so they must be set in the
// object before this call.
void compress_heatshrink_init(CompressStreamDecoder* decoder, const CompressConfigHeatshrink* config) {
    mivo_check(compress_heatshrink_params_valid(config->window_sz2, config->lookahead_sz2));
    mivo_check(config->input_buffer_sz >= 1);
    decoder->ops = &kHeatshrinkOps;
    decoder->heatshrink.decoder = heatshrink_decoder_alloc(config->input_buffer_sz, uint8_t(config->window_sz2),
        uint8_t(config->lookahead_sz2), decoder->read_cb, decoder->read_context);
    decoder->decode_buffer_size = config->input_buffer_sz;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(decoder->decode_buffer_size));
}
