/* A reader of protobuf's wire format for tests: the fields of one message, in order, without a
 * schema (nested messages are parsed again from their bytes). Independent of the encoder under
 * test, so a test checks the bytes a client really receives. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace proto_reader {

struct Field {
    uint32_t number = 0;
    uint32_t wire_type = 0; /* 0 varint, 1 fixed64, 2 length-delimited, 5 fixed32 */
    uint64_t value = 0; /* varint and fixed values */
    std::string bytes; /* length-delimited content */
};

/* The fields of `data`; a malformed message is a test failure (and what was read so far). */
std::vector<Field> parse(const std::string& data);
/* Every field of that number, in order. */
std::vector<Field> all(const std::vector<Field>& fields, uint32_t number);
/* The first field of that number, or a default Field (number 0) when absent. */
Field first(const std::vector<Field>& fields, uint32_t number);
bool has(const std::vector<Field>& fields, uint32_t number);
int64_t zigzag(uint64_t value);

} // namespace proto_reader
