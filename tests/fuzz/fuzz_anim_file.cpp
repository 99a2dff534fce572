/* The ".anim" reader on arbitrary files: opening, section requests and playback must never
 * read or write out of bounds, whatever the header, sections and frames say. Byte 0 is the
 * number of steps (and, in its low bits, the play flags of a request for section "a" halfway);
 * the rest is the file, served from memory. */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "anim_file.h"
#include "fuzz_memory_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    fuzz_memory_file_serve(data + 1, size - 1);
    static int storage_stand_in;
    auto* storage = reinterpret_cast<Storage*>(&storage_stand_in);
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
