/*
 * Implements the stream operations on a storage file. Most of them recover the FileStream from the
 * Stream pointer and forward to the storage call. Replacing bytes in the middle is the exception:
 * the new content is assembled in a scratch file, itself a file stream, and then copied back over
 * the original. A new stream holds a closed file, so file_stream_open has to succeed before data
 * can move.
 */
#include "toolbox/stream/file_stream.h"

#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "storage.h"

#define TAG "FileStream"

namespace {

// `stream_base` must stay the first member, because the Stream pointer given to callers is cast
// back to this type and freed through it. The file is owned and freed with the stream; the storage
// is only borrowed.
struct FileStream {
    Stream stream_base;
    Storage* storage;
    File* file;
};

// Declared ahead of its definition because file_stream_of compares against its address, while the
// table itself needs the functions below.
extern const StreamVTable file_stream_vtable;

FileStream* file_stream_of(Stream* stream) {
    // The table's address serves as a type tag: a stream of another kind stops here instead of
    // being cast wrongly.
    mivo_check(stream && stream->vtable == &file_stream_vtable);
    return reinterpret_cast<FileStream*>(stream);
}

void fs_free(Stream* stream) {
    FileStream* file_stream = file_stream_of(stream);
    storage_file_free(file_stream->file);
    free(file_stream);
}

bool fs_eof(Stream* stream) { return storage_file_eof(file_stream_of(stream)->file); }
size_t fs_tell(Stream* stream) { return size_t(storage_file_tell(file_stream_of(stream)->file)); }
size_t fs_size(Stream* stream) { return size_t(storage_file_size(file_stream_of(stream)->file)); }

size_t fs_write(Stream* stream, const uint8_t* data, size_t size) {
    return storage_file_write(file_stream_of(stream)->file, data, size);
}

size_t fs_read(Stream* stream, uint8_t* data, size_t size) {
    return storage_file_read(file_stream_of(stream)->file, data, size);
}

bool fs_seek(Stream* stream, int32_t offset, StreamOffset offset_type) {
    File* file = file_stream_of(stream)->file;
    size_t target;
    const bool inside = stream_seek_target(size_t(storage_file_tell(file)), size_t(storage_file_size(file)), offset,
        offset_type, &target);
    // The seek is made even for a clamped target, so a false result can still mean that the
    // position moved to the start or the end.
    const bool moved = storage_file_seek(file, uint32_t(target), true);
    return inside && moved;
}

void fs_clean(Stream* stream) {
    File* file = file_stream_of(stream)->file;
    // Truncation cuts at the current position, so the seek to 0 must come first.
    storage_file_seek(file, 0, true);
    storage_file_truncate(file);
}

bool fs_delete_and_insert(Stream* stream, size_t delete_size, StreamWriteCB write_callback, const void* context) {
    FileStream* file_stream = file_stream_of(stream);
    Storage* storage = file_stream->storage;
    MivoString* name = mivo_string_alloc();
    storage_get_next_filename(storage, "/ext", ".scratch", ".pad", name, 255);
    MivoString* scratch_path = mivo_string_alloc_printf("/ext/%s.pad", mivo_string_get_cstr(name));
    mivo_string_free(name);

    Stream* scratch = file_stream_alloc(storage);
    bool ok = file_stream_open(scratch, mivo_string_get_cstr(scratch_path), FSAM_READ_WRITE, FSOM_CREATE_NEW);
    bool copied_back_partly = false;
    if(ok) {
        const size_t position = stream_tell(stream);
        const size_t size = stream_size(stream);
        // Limits the deletion to what is left: at position 90 of 100, a delete_size of 20 removes
        // 10 and leaves no tail.
        const size_t deleted = delete_size < size - position ? delete_size : size - position;
        const size_t tail = size - position - deleted;
        ok = stream_rewind(stream) && stream_copy(stream, scratch, position) == position;
        // The scratch file stands right after the copied head, so the callback's output lands at
        // the edit point. Without a callback this is a plain deletion.
        if(ok && write_callback) ok = write_callback(scratch, context);
        // Taken before the tail is appended, as this is where the stream's position must end up.
        const size_t insert_end = ok ? stream_tell(scratch) : 0;
        ok = ok && stream_seek(stream, int32_t(deleted), StreamOffsetFromCurrent);
        ok = ok && stream_copy(stream, scratch, tail) == tail;
        if(ok) {
            /* From here on the stream's file is being overwritten: a failure leaves the scratch
             * file as the one complete copy. */
            copied_back_partly = true;
            const size_t total = stream_size(scratch);
            // The copy leaves the stream at the end of the new content, where the truncation then
            // drops old bytes. With 100 bytes, position 20, 30 deleted and 5 inserted, the total
            // is 75 and the last 25 go.
            ok = stream_copy_full(scratch, stream) == total;
            ok = ok && storage_file_truncate(file_stream->file);
            ok = ok && stream_seek(stream, int32_t(insert_end), StreamOffsetFromStart);
        }
    }
    // Freed before the removal below, so that the scratch file is no longer held open.
    stream_free(scratch);
    // A failure before the copy back leaves the original content intact, though its position may
    // have moved, so the scratch file can go.
    if(ok || !copied_back_partly) {
        storage_simply_remove(storage, mivo_string_get_cstr(scratch_path));
    } else {
        MIVO_LOG_E(TAG, "Rewrite failed; the complete content is kept in \"%s\"", mivo_string_get_cstr(scratch_path));
    }
    mivo_string_free(scratch_path);
    return ok;
}

// The entries are positional and must follow the member order of StreamVTable.
const StreamVTable file_stream_vtable = {
    fs_free, fs_eof, fs_clean, fs_seek, fs_tell, fs_size, fs_write, fs_read, fs_delete_and_insert,
};

} // namespace

Stream* file_stream_alloc(Storage* storage) {
    mivo_check(storage);
    auto* file_stream = static_cast<FileStream*>(calloc(1, sizeof(FileStream)));
    file_stream->stream_base.vtable = &file_stream_vtable;
    file_stream->storage = storage;
    file_stream->file = storage_file_alloc(storage);
    return &file_stream->stream_base;
}

bool file_stream_open(Stream* stream, const char* path, FS_AccessMode access_mode, FS_OpenMode open_mode) {
    return storage_file_open(file_stream_of(stream)->file, path, access_mode, open_mode);
}

bool file_stream_close(Stream* stream) {
    return storage_file_close(file_stream_of(stream)->file);
}

FS_Error file_stream_get_error(Stream* stream) {
    return storage_file_get_error(file_stream_of(stream)->file);
}
