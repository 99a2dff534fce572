/* Stream: a seekable byte stream behind a table of operations, so code that copies or edits data
 * need not know where the bytes live. Every implementation starts with `Stream`. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct Stream Stream;

typedef enum {
    StreamOffsetFromCurrent = 0,
    StreamOffsetFromStart = 1,
    StreamOffsetFromEnd = 2,
} StreamOffset;

/* Writes the data to insert into `stream`; false to abort. */
typedef bool (*StreamWriteCB)(Stream* stream, const void* context);

typedef struct {
    void (*free)(Stream* stream);
    bool (*eof)(Stream* stream);
    void (*clean)(Stream* stream);
    /* A target before the start moves to 0, past the end to the end; both return false. */
    bool (*seek)(Stream* stream, int32_t offset, StreamOffset offset_type);
    size_t (*tell)(Stream* stream);
    size_t (*size)(Stream* stream);
    size_t (*write)(Stream* stream, const uint8_t* data, size_t size);
    size_t (*read)(Stream* stream, uint8_t* data, size_t size);
    /* Replaces `delete_size` bytes at the position (fewer at the end) by what `write_callback`
     * writes, leaving the position right after the inserted data. */
    bool (*delete_and_insert)(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);
} StreamVTable;

struct Stream {
    const StreamVTable* vtable;
};

/* Each crashes for a NULL stream. */
void stream_free(Stream* stream);
bool stream_seek(Stream* stream, int32_t offset, StreamOffset offset_type);
size_t stream_tell(Stream* stream);
size_t stream_size(Stream* stream);
size_t stream_write(Stream* stream, const uint8_t* data, size_t size);
size_t stream_read(Stream* stream, uint8_t* data, size_t size);
bool stream_rewind(Stream* stream);
bool stream_eof(Stream* stream);
void stream_clean(Stream* stream);
bool stream_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context);

/* Copies up to `size` bytes from the position of `from` to that of `to` in 512-byte chunks,
 * stopping at the first short read or write. Returns the bytes copied. */
size_t stream_copy(Stream* from, Stream* to, size_t size);
/* Rewinds both and copies all of `from`; 0 when a rewind failed. */
size_t stream_copy_full(Stream* from, Stream* to);

/* Where the common seek rule puts a target: clamps it into [0, size]; false when clamped. */
bool stream_seek_target(size_t position, size_t size, int32_t offset, StreamOffset offset_type, size_t* target);
