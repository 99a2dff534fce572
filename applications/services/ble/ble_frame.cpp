/*
 * Translates between byte buffers and the header and record structs, and refuses received bytes
 * that do not fit the format. A received frame goes through ble_frame_parse; a service frame's
 * data then goes through ble_char_pack_check before a reader walks its records. In the other
 * direction a writer is initialised, takes records one by one and leaves a complete pack in the
 * caller's buffer. Nothing is allocated: parsed data and records point into the buffer they came
 * from, which must outlive them.
 */
#include "ble_frame.h"

#include <cstring>

namespace {

void put16(uint8_t* out, uint16_t value) {
    out[0] = uint8_t(value);
    out[1] = uint8_t(value >> 8);
}

void put32(uint8_t* out, uint32_t value) {
    for(int i = 0; i < 4; i++) out[i] = uint8_t(value >> (8 * i));
}

uint16_t get16(const uint8_t* in) {
    return uint16_t(in[0] | (in[1] << 8));
}

uint32_t get32(const uint8_t* in) {
    // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more shifted by
    // 24 would run into the sign bit.
    return uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
}

bool command_known(const BleFrameHeader& header) {
    if(header.source == BleIntercomFrameSourceSystem) {
        return header.command >= BleSystemCommandInit && header.command <= BleSystemCommandSetDeviceName;
    }
    return header.command >= BleServiceCommandInit && header.command <= BleServiceCommandUpdate &&
           header.service_index < kBleServiceCount;
}

} // namespace

// Written field by field because the struct cannot be copied as it is: its data_size is aligned to
// offset 12, while on the wire it starts at byte 10.
void ble_frame_header_write(uint8_t* out, const BleFrameHeader* header) {
    out[0] = header->result;
    out[1] = header->command;
    put16(out + 2, header->service_index);
    put32(out + 4, header->num);
    out[8] = header->source;
    out[9] = header->frame_type;
    put32(out + 10, header->data_size);
}

void ble_frame_header_read(const uint8_t* in, BleFrameHeader* header) {
    header->result = in[0];
    header->command = in[1];
    header->service_index = get16(in + 2);
    header->num = get32(in + 4);
    header->source = in[8];
    header->frame_type = in[9];
    header->data_size = get32(in + 10);
}

bool ble_frame_parse(const uint8_t* frame, size_t size, BleFrameHeader* header, const uint8_t** data) {
    if(frame == nullptr || size < kBleFrameHeaderSize || size > kBleFrameSizeMax) return false;
    ble_frame_header_read(frame, header);
    // Cannot wrap, as size is at least 14 here. A frame of 33 bytes must announce exactly 19.
    if(header->data_size != size - kBleFrameHeaderSize) return false;
    if(header->source != BleIntercomFrameSourceSystem && header->source != BleIntercomFrameSourceService) return false;
    if(header->frame_type != BleIntercomFrameTypeRequest && header->frame_type != BleIntercomFrameTypeResponse) {
        return false;
    }
    if(!command_known(*header)) return false;
    *data = frame + kBleFrameHeaderSize;
    return true;
}

void ble_char_pack_reader_init(BleCharPackReader* reader, const uint8_t* data, size_t size) {
    reader->data = data;
    reader->size = size;
    reader->offset = 4;
    // A buffer too short for the count yields no records.
    reader->remaining = size >= 4 ? get32(data) : 0;
}

bool ble_char_pack_next(BleCharPackReader* reader, BleCharRecord* record) {
    // Tested first: after a start with fewer than 4 bytes the offset lies beyond the size, and the
    // subtraction below would wrap.
    if(reader->remaining == 0) return false;
    if(reader->size - reader->offset < kBleCharRecordHeaderSize) return false;
    const uint8_t* head = reader->data + reader->offset;
    record->index = get16(head);
    record->data_size = get16(head + 2);
    record->frame_type = head[4];
    record->seq_num = get32(head + 5);
    if(reader->size - reader->offset - kBleCharRecordHeaderSize < record->data_size) return false;
    record->data = head + kBleCharRecordHeaderSize;
    reader->offset += kBleCharRecordHeaderSize + record->data_size;
    reader->remaining--;
    return true;
}

bool ble_char_pack_check(const uint8_t* data, size_t size) {
    if(data == nullptr || size < 4) return false;
    const uint32_t count = get32(data);
    if(count > kBleCharCountMax) return false;
    BleCharPackReader reader;
    ble_char_pack_reader_init(&reader, data, size);
    BleCharRecord record;
    for(uint32_t i = 0; i < count; i++) {
        if(!ble_char_pack_next(&reader, &record)) return false;
        if(record.frame_type == BleIntercomFrameTypeResponse && record.data_size != 0) return false;
        if(record.frame_type != BleIntercomFrameTypeRequest && record.frame_type != BleIntercomFrameTypeResponse) {
            return false;
        }
    }
    // Refuses trailing bytes. A count of 0 in exactly 4 bytes is a valid, empty pack.
    return reader.offset == size;
}

void ble_char_pack_writer_init(BleCharPackWriter* writer, uint8_t* out, size_t cap) {
    writer->out = out;
    writer->cap = cap;
    // The count takes the first 4 bytes, so even a pack without records can be sent.
    writer->size = cap >= 4 ? 4 : 0;
    writer->count = 0;
    if(cap >= 4) put32(out, 0);
}

bool ble_char_pack_add(BleCharPackWriter* writer, const BleCharRecord* record) {
    const size_t need = kBleCharRecordHeaderSize + record->data_size;
    // Checked before anything is written, so a record that does not fit leaves the pack as it was.
    if(writer->cap < 4 || writer->cap - writer->size < need) return false;
    uint8_t* head = writer->out + writer->size;
    put16(head, record->index);
    put16(head + 2, record->data_size);
    head[4] = record->frame_type;
    put32(head + 5, record->seq_num);
    if(record->data_size > 0) std::memcpy(head + kBleCharRecordHeaderSize, record->data, record->data_size);
    writer->size += need;
    writer->count++;
    put32(writer->out, writer->count);
    return true;
}
