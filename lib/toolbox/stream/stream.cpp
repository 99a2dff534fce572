/*
 * Forwards each stream operation to the function table of the stream it is given, and builds
 * rewinding and copying on top of those calls, so they work between any two kinds of stream. The
 * seek rule is kept here as plain arithmetic, for implementations to apply before they move their
 * own position.
 */
#include "toolbox/stream/stream.h"

#include <cstdlib>

#include "mivo/core/check.h"

namespace {
constexpr size_t kCopyChunk = 512;

const StreamVTable* vtable_of(Stream* stream) {
    mivo_check(stream && stream->vtable);
    return stream->vtable;
}
} // namespace

void stream_free(Stream* stream) { vtable_of(stream)->free(stream); }
bool stream_seek(Stream* stream, int32_t offset, StreamOffset type) { return vtable_of(stream)->seek(stream, offset, type); }
size_t stream_tell(Stream* stream) { return vtable_of(stream)->tell(stream); }
size_t stream_size(Stream* stream) { return vtable_of(stream)->size(stream); }
size_t stream_write(Stream* stream, const uint8_t* data, size_t size) { return vtable_of(stream)->write(stream, data, size); }
size_t stream_read(Stream* stream, uint8_t* data, size_t size) { return vtable_of(stream)->read(stream, data, size); }
bool stream_rewind(Stream* stream) { return stream_seek(stream, 0, StreamOffsetFromStart); }
bool stream_eof(Stream* stream) { return vtable_of(stream)->eof(stream); }
void stream_clean(Stream* stream) { vtable_of(stream)->clean(stream); }

bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    return vtable_of(stream)->delete_and_insert(stream, delete_size, write_callback, context);
}

size_t stream_copy(Stream* from, Stream* to, size_t size) {
    mivo_check(from && to);
    auto* buffer = static_cast<uint8_t*>(malloc(kCopyChunk));
    size_t copied = 0;
    while(copied < size) {
        const size_t want = size - copied < kCopyChunk ? size - copied : kCopyChunk;
        const size_t got = stream_read(from, buffer, want);
        // A short read is still written before the loop stops, so its bytes are not lost. After a
        // short write `from` stands further on than the returned count says.
        const size_t put = stream_write(to, buffer, got);
        copied += put;
        if(got != want || put != got) break;
    }
    free(buffer);
    return copied;
}

size_t stream_copy_full(Stream* from, Stream* to) {
    if(!stream_rewind(from) || !stream_rewind(to)) return 0;
    // Nothing here shortens `to`: if it was longer, its old tail remains and the caller must
    // truncate. An empty `from` also returns 0.
    return stream_copy(from, to, stream_size(from));
}

bool stream_seek_target(size_t position, size_t size, int32_t offset, StreamOffset offset_type, size_t* target) {
    int64_t base = 0;
    switch(offset_type) {
    case StreamOffsetFromStart: base = 0; break;
    case StreamOffsetFromEnd: base = int64_t(size); break;
    case StreamOffsetFromCurrent: base = int64_t(position); break;
    default: mivo_crash(MIVO_CRASH_MESSAGE_CHECK);
    }
    // Computed in signed 64 bits so that a target before the start shows as negative. At position
    // 90 of 100, an offset of 20 wants 110 and gives 100 with false, -95 wants -5 and gives 0 with
    // false, and 10 lands exactly on the end with true.
    const int64_t wanted = base + offset;
    if(wanted < 0) {
        *target = 0;
        return false;
    }
    if(wanted > int64_t(size)) {
        *target = size;
        return false;
    }
    *target = size_t(wanted);
    return true;
}
