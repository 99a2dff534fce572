/*
 * Backs the storage calls with process-wide state: reads copy from the served bytes, writes append
 * to g_written. Only the pointer to the served bytes is kept, so the caller's buffer must outlive
 * each file opened on it. A save goes through create, write, close and rename, and it is the
 * rename that copies g_written to g_saved, so text that was written but not renamed stays unseen
 * by fuzz_memory_file_saved().
 */
#include "fuzz_memory_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "mivo/core/record.h"
#include "storage.h"

struct File {
    const uint8_t* data;
    size_t size;
    size_t position;
    bool open;
    bool created; /* opened to be written from nothing: what is written goes to g_written */
};

namespace {
const uint8_t* g_data = nullptr;
size_t g_size = 0;
std::string g_written;
std::string g_saved;
bool g_has_saved = false;
} // namespace

void fuzz_memory_file_serve(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
    g_written.clear();
    // g_saved keeps its old text; clearing the flag is what hides it.
    g_has_saved = false;
}

const std::string* fuzz_memory_file_saved(void) { return g_has_saved ? &g_saved : nullptr; }

/* The storage record, for code that opens it itself: no call here looks at it. */
void* mivo_record_open(const char*) {
    static int storage_stand_in;
    return &storage_stand_in;
}
void mivo_record_close(const char*) {}

File* storage_file_alloc(Storage*) { return new File{nullptr, 0, 0, false, false}; }
void storage_file_free(File* file) { delete file; }
bool storage_file_open(File* file, const char*, FS_AccessMode access, FS_OpenMode mode) {
    if((access & FSAM_WRITE) && mode == FSOM_CREATE_ALWAYS) {
        // Created files share this one buffer, so a second create drops what the first collected.
        g_written.clear();
        *file = File{nullptr, 0, 0, true, true};
    } else {
        *file = File{g_data, g_size, 0, true, false};
    }
    return true;
}
bool storage_file_close(File* file) {
    if(!file->open) abort();
    file->open = false;
    return true;
}
size_t storage_file_read(File* file, void* buffer, size_t size) {
    if(!file->open || file->created) abort();
    // The subtraction cannot wrap, because seek and read keep position at or below size; at the
    // end the count is 0.
    const size_t count = std::min(size, file->size - file->position);
    std::memcpy(buffer, file->data + file->position, count);
    file->position += count;
    return count;
}
size_t storage_file_write(File* file, const void* buffer, size_t size) {
    if(!file->open || !file->created) abort();
    g_written.append(static_cast<const char*>(buffer), size);
    return size;
}
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    if(!file->open || !from_start) abort();
    // Seeking to 12 in a 10-byte file leaves position at 10 and returns false.
    file->position = std::min<size_t>(offset, file->size);
    return offset <= file->size;
}
uint64_t storage_file_size(File* file) { return file->size; }
bool storage_file_exists(Storage*, const char*) { return false; }
FS_Error storage_common_rename(Storage*, const char*, const char*) {
    g_saved = g_written;
    g_has_saved = true;
    return FSE_OK;
}
bool storage_simply_remove(Storage*, const char*) { return true; }
