/*
 * Checksums an open file from its start, carrying the CRC from one chunk to the next in a stack
 * buffer.
 */
#include "toolbox/crc32/crc32_file.h"

#include "mivo/core/check.h"
#include "storage.h"
#include "toolbox/crc32/crc32.h"

namespace {
constexpr size_t kChunkSize = 512;
}

bool crc32_calc_file(File* file, Crc32ProgressCallback progress_cb, void* context, uint32_t* crc) {
    mivo_check(file && crc && storage_file_is_open(file));
    if(!storage_file_seek(file, 0, true)) return false;
    const uint64_t size = storage_file_size(file);
    uint8_t buffer[kChunkSize];
    uint32_t value = 0;
    uint64_t total = 0;
    while(true) {
        const size_t count = storage_file_read(file, buffer, sizeof(buffer));
        // Tested before the count, so that a failed read is not taken for the end of the file.
        if(storage_file_get_error(file) != FSE_OK) return false;
        if(count == 0) break;
        value = crc32_calc_buffer(value, buffer, count);
        total += count;
        // A 1300-byte file reports 39 and 78; its last 276 bytes bring no call, so 100 is not
        // guaranteed.
        if(progress_cb && total % kChunkSize == 0) progress_cb(uint8_t(size ? total * 100 / size : 0), context);
    }
    *crc = value;
    return true;
}
