/*
 * Creates a decoder for the requested format and forwards read, seek, tell and reset to it through
 * the `ops` table that the format's init installs. The input callback is stored first, because an
 * init may pass it on. Output is then pulled by reads, which call the callback when they need more
 * compressed data.
 */
#include "toolbox/compress/compress.h"

#include <cstdlib>

#include "compress_stream_decoder_i.h"
#include "mivo/core/check.h"

CompressStreamDecoder* compress_stream_decoder_alloc(CompressType type, const void* config,
    CompressIoCallback read_cb, void* read_context) {
    mivo_check(read_cb);
    // Zeroed memory gives the fields that an init leaves alone a defined value.
    auto* decoder = static_cast<CompressStreamDecoder*>(calloc(1, sizeof(CompressStreamDecoder)));
    decoder->read_cb = read_cb;
    decoder->read_context = read_context;
    switch(type) {
    case CompressTypeHeatshrink:
        // Heatshrink streams carry no parameters, so they must come from the config; the gzip
        // branch ignores it.
        mivo_check(config);
        compress_heatshrink_init(decoder, static_cast<const CompressConfigHeatshrink*>(config));
        break;
    case CompressTypeGzip:
        compress_gzip_init(decoder);
        break;
    default:
        mivo_crash("Unimplemented");
    }
    return decoder;
}

void compress_stream_decoder_free(CompressStreamDecoder* decoder) {
    mivo_check(decoder);
    // The format's own state goes first, since its free function reaches it through the object.
    decoder->ops->free(decoder);
    free(decoder->decode_buffer);
    free(decoder);
}

int32_t compress_stream_decoder_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    mivo_check(decoder && (out || size == 0));
    return decoder->ops->read(decoder, out, size);
}

bool compress_stream_decoder_seek(CompressStreamDecoder* decoder, size_t position) {
    mivo_check(decoder);
    return decoder->ops->seek(decoder, position);
}

size_t compress_stream_decoder_tell(CompressStreamDecoder* decoder) {
    mivo_check(decoder);
    return decoder->ops->tell(decoder);
}

bool compress_stream_decoder_reset(CompressStreamDecoder* decoder) {
    mivo_check(decoder);
    return decoder->ops->reset(decoder);
}
