/* The ".anim" reader on arbitrary files: opening, section requests and playback must never
 * read or write out of bounds, whatever the header, sections and frames say. Byte 0 is the
 * number of steps (and, in its low bits, the play flags of a request for section "a" halfway);
 * the rest is the file, served from memory by the stand-in file calls below. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim_file.h"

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

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    g_data = data + 1;
    g_size = size - 1;
    auto* storage = reinterpret_cast<Storage*>(&g_data);
    AnimFile* anim = anim_file_alloc(storage, "/ext/fuzz.anim");
    if(anim == nullptr) return 0;
    const AnimFileInfo info = anim_file_info(anim);
    if(info.out_buffer_size != info.width * info.height * 3) abort();
    std::vector<uint8_t> out(info.out_buffer_size);
    anim_file_set_out_buf(anim, out.data());
    const unsigned steps = data[0];
    for(unsigned n = 0; n < steps; n++) {
        if(n == steps / 2) anim_file_set_section(anim, AnimFilePlayFlag(data[0] & 3), "a");
        const AnimFileFrameInfo frame = anim_file_frame(anim);
        if(frame.index >= info.frames) abort();
    }
    anim_file_free(anim);
    return 0;
}
