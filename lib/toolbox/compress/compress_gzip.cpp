/* Gzip behind the decoder interface, on zlib's inflate with the gzip wrapper. */
#include <cstdlib>

#include "compress_stream_decoder_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

#define TAG "Compress"

namespace {

// Upper limit on the compressed bytes requested from the callback at once.
constexpr size_t kStagingSize = 8192;
// Seek output is discarded through a stack buffer of this size, because decode_buffer holds unread
// compressed input here.
constexpr size_t kSeekScratchSize = 1024;
/* 15 window bits plus 16: expect the gzip wrapper. */
constexpr int kGzipWindowBits = 31;

/* zlib's blocks come from the firmware heap like every other. */
voidpf gz_alloc(voidpf, uInt items, uInt size) { return calloc(items, size); }
void gz_free_block(voidpf, voidpf address) { free(address); }

// Shared by init and reset. A failure is also kept in `failed`, so a caller that drops the result
// still gets -1 from later reads.
bool gz_init_stream(CompressStreamDecoder* decoder) {
    auto& gz = decoder->gzip;
    // Zeroing leaves avail_in at 0, so leftover input is forgotten and the next read starts by
    // calling the callback.
    gz.stream = z_stream{};
    gz.stream.zalloc = gz_alloc;
    gz.stream.zfree = gz_free_block;
    gz.input_ended = false;
    gz.stream_ended = false;
    gz.failed = false;
    const int result = inflateInit2(&gz.stream, kGzipWindowBits);
    if(result != Z_OK) {
        MIVO_LOG_E(TAG, "inflateInit2 returned %d", result);
        gz.failed = true;
        return false;
    }
    return true;
}

// Releases zlib's state alone; the common free releases the staging buffer and the object.
void gz_free(CompressStreamDecoder* decoder) {
    inflateEnd(&decoder->gzip.stream);
}

// Runs inflate until `out` is full or the stream ends, refilling the staging buffer on the way. A
// count below `size` means that the stream or its input ended.
int32_t gz_read(CompressStreamDecoder* decoder, uint8_t* out, size_t size) {
    auto& gz = decoder->gzip;
    mivo_check(size <= INT32_MAX);
    if(gz.failed) return -1;
    if(gz.stream_ended || size == 0) return 0;

    gz.stream.next_out = out;
    gz.stream.avail_out = uInt(size);
    while(gz.stream.avail_out > 0) {
        // Refill only once inflate has used everything up: next_in points into this buffer, and
        // new data would overwrite unread bytes.
        if(gz.stream.avail_in == 0 && !gz.input_ended) {
            const int32_t count = decoder->read_cb(decoder->read_context, decoder->decode_buffer, decoder->decode_buffer_size);
            if(count < 0) {
                MIVO_LOG_E(TAG, "gz_read: read_cb failed with %ld", long(count));
                gz.failed = true;
                return -1;
            }
            // Remembered so that the callback is not asked again. inflate still runs with no
            // input, as it may hold output that did not fit earlier.
            if(count == 0) gz.input_ended = true;
            gz.stream.next_in = decoder->decode_buffer;
            gz.stream.avail_in = uInt(count);
        }
        const int result = inflate(&gz.stream, Z_NO_FLUSH);
        if(result == Z_STREAM_END) {
            gz.stream_ended = true;
            break;
        }
        if(result == Z_BUF_ERROR) {
            /* No progress although input was offered whenever it was missing: the input ended
             * before the stream did. What was produced is handed out; the next read fails. */
            MIVO_LOG_E(TAG, "gz_read: input ended before the stream");
            gz.failed = true;
            break;
        }
        if(result != Z_OK) {
            MIVO_LOG_E(TAG, "gz_read: inflate returned %d (%s)", result, gz.stream.msg ? gz.stream.msg : "no message");
            gz.failed = true;
            return -1;
        }
    }
    const size_t produced = size - gz.stream.avail_out;
    // Bytes made before the input ran out are returned first: with 70 of 100 produced, this read
    // gives 70 and the next one -1.
    if(produced == 0 && gz.failed) return -1;
    return int32_t(produced);
}

size_t gz_tell(CompressStreamDecoder* decoder) {
    return size_t(decoder->gzip.stream.total_out);
}

// Moves forward by decoding and discarding: going from 0 to 2500 takes chunks of 1024, 1024 and
// 452. A smaller position than the current one fails the check, so going back needs a reset first.
bool gz_seek(CompressStreamDecoder* decoder, size_t position) {
    size_t current = gz_tell(decoder);
    mivo_check(position >= current);
    uint8_t scratch[kSeekScratchSize];
    while(current < position) {
        const size_t chunk = position - current < kSeekScratchSize ? position - current : kSeekScratchSize;
        const int32_t count = gz_read(decoder, scratch, chunk);
        if(count <= 0) {
            MIVO_LOG_E(TAG, "gz_read error");
            return false;
        }
        current += size_t(count);
    }
    return true;
}

// The callback is not told of the reset, so the caller has to rewind its source as well.
bool gz_reset(CompressStreamDecoder* decoder) {
    inflateEnd(&decoder->gzip.stream);
    return gz_init_stream(decoder);
}

constexpr CompressDecoderOps kGzipOps = {gz_free, gz_read, gz_seek, gz_tell, gz_reset};

} // namespace

void compress_gzip_init(CompressStreamDecoder* decoder) {
    decoder->ops = &kGzipOps;
    decoder->decode_buffer_size = kStagingSize;
    decoder->decode_buffer = static_cast<uint8_t*>(malloc(kStagingSize));
    gz_init_stream(decoder);
}
