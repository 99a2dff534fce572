/* The heatshrink decoder on arbitrary streams and parameters: it must end (never spin), never
 * read or write out of bounds, and reads must be all or nothing. Byte 0 picks the window, byte
 * 1 the lookahead, byte 2 the input buffer and read sizes; the rest is the stream. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_chunked_source.h"
#include "toolbox/compress/compress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 3) return 0;
    const uint16_t window = uint16_t(4 + data[0] % 12);
    const uint16_t lookahead = uint16_t(3 + data[1] % (window - 3));
    if(!compress_heatshrink_params_valid(window, lookahead)) abort();
    const uint16_t input_buffer = uint16_t(1 + (data[2] & 0x3F) * 37);
    FuzzChunkedSource source{data + 3, size - 3, 0, size_t(1 + (data[2] >> 6) * 300)};

    const CompressConfigHeatshrink config{window, lookahead, input_buffer};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, fuzz_chunked_source_read, &source);
    std::vector<uint8_t> out(1 + data[2] * 13);
    /* A stream of n input bytes decodes to at most 8n / 9 literals times the longest copy. */
    const size_t bound = (size * 8 + 8) * (size_t(1) << lookahead);
    size_t produced = 0;
    while(true) {
        const int32_t count = compress_stream_decoder_read(decoder, out.data(), out.size());
        if(count < 0) break;
        if(size_t(count) != out.size()) abort();
        produced += size_t(count);
        if(produced > bound) abort();
    }
    compress_stream_decoder_free(decoder);
    return 0;
}
