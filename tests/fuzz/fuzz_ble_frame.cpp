/* Frames on the channel Ble as the co-processor could send them: the frame check and, for an
 * accepted service frame, the characteristic pack. An accepted frame's data lies inside the
 * input; a pack that checks walks to its end with every value inside it, and each record read
 * back builds the same bytes again. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ble_frame.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    BleFrameHeader header;
    const uint8_t* payload = nullptr;
    if(ble_frame_parse(data, size, &header, &payload)) {
        if(payload != data + kBleFrameHeaderSize || kBleFrameHeaderSize + header.data_size != size) abort();
        if(size > kBleFrameSizeMax) abort();
    }
    /* The pack on its own, whatever the header said. */
    const uint8_t* pack = size >= kBleFrameHeaderSize ? data + kBleFrameHeaderSize : data;
    const size_t pack_size = size >= kBleFrameHeaderSize ? size - kBleFrameHeaderSize : size;
    if(!ble_char_pack_check(pack, pack_size)) return 0;
    std::vector<uint8_t> rebuilt(pack_size + 16);
    BleCharPackWriter writer;
    ble_char_pack_writer_init(&writer, rebuilt.data(), rebuilt.size());
    BleCharPackReader reader;
    ble_char_pack_reader_init(&reader, pack, pack_size);
    BleCharRecord record;
    uint32_t count = 0;
    while(ble_char_pack_next(&reader, &record)) {
        if(record.data < pack || record.data + record.data_size > pack + pack_size) abort();
        if(!ble_char_pack_add(&writer, &record)) abort();
        count++;
    }
    if(count > kBleCharCountMax || reader.offset != pack_size) abort();
    if(writer.size != pack_size || std::memcmp(rebuilt.data(), pack, pack_size) != 0) abort();
    return 0;
}
