/* The gzip decoder on arbitrary streams, alone and beneath the tar reader as "tar x" runs it on a
 * ".tgz". Byte 0 picks the read sizes; the rest is the compressed stream.
 *
 * The decoder must end, never read or write out of bounds, keep its read contract (short reads
 * only at the end of the stream, 0 after it, -1 once failed), decode the same bytes again after
 * a reset, and seek forward to exactly where a read would have got. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_chunked_source.h"
#include "toolbox/compress/compress.h"
#include "toolbox/tar/tar_format.h"

namespace {

/* What is decoded of a stream here: enough for archives of many entries, small enough that a
 * dense stream (zlib's expands about a thousandfold) keeps the runs quick. */
constexpr size_t kMaxDecoded = 1u << 20;

/* Decodes everything; false when the stream is corrupt. */
bool decode_all(CompressStreamDecoder* decoder, size_t read_size, std::vector<uint8_t>* out) {
    std::vector<uint8_t> buffer(read_size);
    bool short_seen = false;
    while(out->size() < kMaxDecoded) {
        const int32_t count = compress_stream_decoder_read(decoder, buffer.data(), buffer.size());
        if(count < 0) return false;
        if(size_t(count) > buffer.size()) abort();
        /* A short read is the end: every read after it gives nothing. */
        if(short_seen && count != 0) abort();
        if(count == 0) return true;
        if(size_t(count) < buffer.size()) short_seen = true;
        out->insert(out->end(), buffer.begin(), buffer.begin() + count);
        if(compress_stream_decoder_tell(decoder) != out->size()) abort();
    }
    return true;
}

struct Archive {
    CompressStreamDecoder* decoder;
    FuzzChunkedSource* source;
};

int archive_read(void* context, void* data, size_t size) {
    auto* archive = static_cast<Archive*>(context);
    const int32_t count = compress_stream_decoder_read(archive->decoder, static_cast<uint8_t*>(data), size);
    return count == int32_t(size) ? 0 : -1;
}

int archive_write(void*, const void*, size_t) { return -1; }

int archive_seek(void* context, size_t position) {
    auto* archive = static_cast<Archive*>(context);
    if(position == 0) {
        archive->source->position = 0;
        return compress_stream_decoder_reset(archive->decoder) ? 0 : -1;
    }
    if(position < compress_stream_decoder_tell(archive->decoder)) return -1;
    return compress_stream_decoder_seek(archive->decoder, position) ? 0 : -1;
}

const TarFormatIo kArchiveIo = {archive_read, archive_write, archive_seek};

/* `decodable`: the most the stream can give. A failed read drops the bytes it made, so what one
 * series of reads got says nothing about another of other sizes. */
void read_archive(CompressStreamDecoder* decoder, FuzzChunkedSource* source, size_t decodable) {
    Archive archive{decoder, source};
    TarFormat tar;
    tar_format_init(&tar, &kArchiveIo, &archive);
    static TarFormatEntry entry;
    uint8_t buffer[700];
    for(size_t entries = 0; entries <= decodable / TAR_FORMAT_BLOCK_SIZE; entries++) {
        if(tar_format_read_header(&tar, &entry) != TarFormatOk) return;
        if(strlen(entry.name) > TAR_FORMAT_NAME_MAX) abort();
        if(entries % 2 == 0) continue; /* skipped data: the next header seeks past it */
        size_t read = 0;
        do {
            if(tar_format_read_data(&tar, buffer, sizeof(buffer), &read) != TarFormatOk) return;
        } while(read > 0);
    }
    /* Every header takes a block of what can be decoded: more entries would be a loop. */
    abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    const size_t read_size = 1 + (data[0] & 0x1F) * 97;
    FuzzChunkedSource source{data + 1, size - 1, 0, size_t(1 + (data[0] >> 5) * 700)};
    CompressStreamDecoder* decoder =
        compress_stream_decoder_alloc(CompressTypeGzip, nullptr, fuzz_chunked_source_read, &source);

    std::vector<uint8_t> first;
    const bool whole = decode_all(decoder, read_size, &first);

    /* After a reset from the start of the input the same bytes come out. */
    source.position = 0;
    if(!compress_stream_decoder_reset(decoder)) abort();
    std::vector<uint8_t> again;
    if(decode_all(decoder, read_size, &again) != whole || again != first) abort();

    /* A forward seek lands where reading would have. */
    if(whole && !first.empty()) {
        source.position = 0;
        if(!compress_stream_decoder_reset(decoder)) abort();
        const size_t target = first.size() / 2;
        if(!compress_stream_decoder_seek(decoder, target)) abort();
        if(compress_stream_decoder_tell(decoder) != target) abort();
        uint8_t byte = 0;
        if(compress_stream_decoder_read(decoder, &byte, 1) != 1 || byte != first[target]) abort();
    }

    source.position = 0;
    if(!compress_stream_decoder_reset(decoder)) abort();
    /* Deflate expands at most 1032 times. */
    read_archive(decoder, &source, (size - 1) * 1032 + TAR_FORMAT_BLOCK_SIZE);
    compress_stream_decoder_free(decoder);
    return 0;
}
