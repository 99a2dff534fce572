/*
 * Splits one protobuf message into a flat list of its fields and offers lookups over that list.
 * parse() walks the bytes with one cursor, which the varint reader moves on itself and the other
 * cases move by hand. all(), first() and has() then scan the list in wire order.
 */
#include "proto_reader.h"

#include <gtest/gtest.h>

namespace proto_reader {

namespace {

bool read_varint(const std::string& data, size_t* at, uint64_t* value) {
    *value = 0;
    // Seven bits a byte, lowest group first: 0xAC 0x02 gives 0x2C + (2 << 7) = 300. The shift
    // stops at 63, so a tenth byte that still has its continuation bit makes the read fail.
    for(int shift = 0; shift < 64; shift += 7) {
        if(*at >= data.size()) return false;
        const auto byte = static_cast<uint8_t>(data[(*at)++]);
        *value |= static_cast<uint64_t>(byte & 0x7F) << shift;
        if((byte & 0x80) == 0) return true;
    }
    return false;
}

uint64_t read_fixed(const std::string& data, size_t at, size_t size) {
    uint64_t value = 0;
    for(size_t i = 0; i < size; ++i) value |= static_cast<uint64_t>(static_cast<uint8_t>(data[at + i])) << (8 * i);
    return value;
}

} // namespace

std::vector<Field> parse(const std::string& data) {
    std::vector<Field> fields;
    size_t at = 0;
    while(at < data.size()) {
        uint64_t key = 0;
        if(!read_varint(data, &at, &key)) {
            ADD_FAILURE() << "truncated key at " << at;
            return fields;
        }
        Field field;
        // The low three bits are the wire type, the rest the number: key 0x12 is field 2 with wire
        // type 2.
        field.number = static_cast<uint32_t>(key >> 3);
        field.wire_type = static_cast<uint32_t>(key & 7);
        switch(field.wire_type) {
        case 0:
            if(!read_varint(data, &at, &field.value)) {
                ADD_FAILURE() << "truncated varint";
                return fields;
            }
            break;
        case 1:
        case 5: {
            const size_t size = field.wire_type == 1 ? 8 : 4;
            // read_fixed() has no bounds check of its own, so the size is checked here first.
            if(at + size > data.size()) {
                ADD_FAILURE() << "truncated fixed field";
                return fields;
            }
            field.value = read_fixed(data, at, size);
            at += size;
            break;
        }
        case 2: {
            uint64_t length = 0;
            if(!read_varint(data, &at, &length) || at + length > data.size()) {
                ADD_FAILURE() << "truncated bytes field";
                return fields;
            }
            field.bytes = data.substr(at, length);
            at += length;
            break;
        }
        // Without a known wire type the field's length is unknown, so there is no next key to go
        // on from.
        default: ADD_FAILURE() << "wire type " << field.wire_type; return fields;
        }
        fields.push_back(field);
    }
    return fields;
}

std::vector<Field> all(const std::vector<Field>& fields, uint32_t number) {
    std::vector<Field> out;
    for(const Field& field : fields) {
        if(field.number == number) out.push_back(field);
    }
    return out;
}

Field first(const std::vector<Field>& fields, uint32_t number) {
    for(const Field& field : fields) {
        if(field.number == number) return field;
    }
    return Field{};
}

bool has(const std::vector<Field>& fields, uint32_t number) {
    // An absent field comes back from first() with number 0, so `number` has to be nonzero for
    // this to tell.
    return first(fields, number).number == number;
}

int64_t zigzag(uint64_t value) {
    // The low bit carries the sign: 3 gives 1 ^ -1 = -2, and 4 gives 2 ^ 0 = 2.
    return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1);
}

} // namespace proto_reader
