#include "fuzz_memory_file.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "storage.h"

struct File {
    const uint8_t* data;
    size_t size;
    size_t position;
    bool open;
};

namespace {
const uint8_t* g_data = nullptr;
size_t g_size = 0;
} // namespace

void fuzz_memory_file_serve(const uint8_t* data, size_t size) {
    g_data = data;
    g_size = size;
}

File* storage_file_alloc(Storage*) { return new File{nullptr, 0, 0, false}; }
void storage_file_free(File* file) { delete file; }
bool storage_file_open(File* file, const char*, FS_AccessMode, FS_OpenMode) {
    *file = File{g_data, g_size, 0, true};
    return true;
}
size_t storage_file_read(File* file, void* buffer, size_t size) {
    if(!file->open) abort();
    const size_t count = std::min(size, file->size - file->position);
    std::memcpy(buffer, file->data + file->position, count);
    file->position += count;
    return count;
}
bool storage_file_seek(File* file, uint32_t offset, bool from_start) {
    if(!file->open || !from_start) abort();
    file->position = std::min<size_t>(offset, file->size);
    return offset <= file->size;
}
uint64_t storage_file_size(File* file) { return file->size; }
