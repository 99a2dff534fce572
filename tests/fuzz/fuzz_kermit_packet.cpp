/* The Kermit sender on arbitrary answers from the bootloader's line: the receiver and the
 * transfer states take any bytes without reading or writing out of bounds, and every packet the
 * sender builds stays within the lengths in force. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "kermit.h"

namespace {

struct Line {
    size_t file_left;
    size_t max_ext;
};

size_t file_read(void* context, uint8_t* buffer, size_t length) {
    auto* line = static_cast<Line*>(context);
    size_t n = length < line->file_left ? length : line->file_left;
    for(size_t i = 0; i < n; i++) buffer[i] = uint8_t(i * 37);
    line->file_left -= n;
    return n;
}

size_t line_send(void* context, const uint8_t* data, size_t length) {
    auto* line = static_cast<Line*>(context);
    if(length < 6 || data[0] != 0x01 || data[length - 1] != 0x0D) abort();
    /* Normal packets stay within 94; long ones within the agreed length. */
    if(data[1] != ' ' && size_t(data[1] - 32) > 94) abort();
    if(data[1] == ' ') {
        size_t lenx = size_t(data[4] - 32) * 95 + size_t(data[5] - 32);
        if(lenx > line->max_ext || lenx > KERMIT_MAX_EXT_PACKET_LENGTH) abort();
    }
    return length;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Line line = {size * 40, KERMIT_MAX_EXT_PACKET_LENGTH};
    KermitIo io = {file_read, line_send};
    kermit_t* k = kermit_alloc(&io, &line);
    kermit_start(k, 2);
    /* Fed in pieces of varying sizes, as the line hands them over. */
    size_t at = 0;
    while(at < size) {
        size_t piece = 1 + data[at] % 17;
        if(piece > size - at) piece = size - at;
        line.max_ext = kermit_max_ext_packet_length(k);
        if(!kermit_feed_serial_data(k, data + at, piece)) break;
        at += piece;
    }
    kermit_free(k);
    return 0;
}
