/* The tar reader on arbitrary archives: headers, extended headers and data of every entry are
 * read to the end or to an error, within the archive's bounds. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "toolbox/tar/tar_format.h"

namespace {

struct Memory {
    const uint8_t* data;
    size_t size;
    size_t position;
};

int memory_read(void* context, void* out, size_t size) {
    auto* memory = static_cast<Memory*>(context);
    if(size > memory->size - memory->position) return -1;
    std::memcpy(out, memory->data + memory->position, size);
    memory->position += size;
    return 0;
}

int memory_write(void*, const void*, size_t) { return -1; }

int memory_seek(void* context, size_t position) {
    auto* memory = static_cast<Memory*>(context);
    if(position > memory->size) return -1;
    memory->position = position;
    return 0;
}

const TarFormatIo kIo = {memory_read, memory_write, memory_seek};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Memory memory{data, size, 0};
    TarFormat tar;
    tar_format_init(&tar, &kIo, &memory);
    static TarFormatEntry entry;
    uint8_t buffer[700];
    /* Every header takes at least one block: more entries than blocks would be a loop. */
    for(size_t entries = 0; entries <= size / TAR_FORMAT_BLOCK_SIZE; entries++) {
        if(tar_format_read_header(&tar, &entry) != TarFormatOk) return 0;
        const size_t name_length = std::strlen(entry.name);
        if(name_length > TAR_FORMAT_NAME_MAX) abort();
        /* A name that was cut is cut at the limit. */
        if(entry.name_too_long && name_length != TAR_FORMAT_NAME_MAX) abort();
        if(entries % 2 == 0) continue; /* skipped data: the next header seeks past it */
        size_t read = 0;
        do {
            if(tar_format_read_data(&tar, buffer, sizeof(buffer), &read) != TarFormatOk) return 0;
        } while(read > 0);
    }
    abort();
}
