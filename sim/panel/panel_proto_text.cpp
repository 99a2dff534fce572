/*
 * Turns protobuf bytes into readable text without a schema, guessing the meaning of
 * length-delimited fields from their content. proto_text starts message() at depth 0, which walks
 * the fields and calls itself for nested messages. Malformed input gives an empty string, and
 * overlong text is cut at the end by proto_text.
 */
#include "panel/panel_proto_text.h"

namespace panel {

namespace {

constexpr int kDepthMax = 8;
constexpr size_t kTextMax = 4096;

// Seven bits per byte, lowest group first, and a clear top bit ends the number: 0x96 0x01 gives
// 0x16 + (1 << 7) = 150. It fails at the end of the data or after ten bytes that all ask for more.
bool read_varint(const uint8_t* data, size_t size, size_t* at, uint64_t* value) {
    *value = 0;
    for(int shift = 0; shift < 64; shift += 7) {
        if(*at >= size) return false;
        const uint8_t byte = data[(*at)++];
        *value |= uint64_t(byte & 0x7F) << shift;
        if(!(byte & 0x80)) return true;
    }
    return false;
}

uint64_t little_endian(const uint8_t* data, size_t bytes) {
    uint64_t value = 0;
    for(size_t i = 0; i < bytes; i++) value |= uint64_t(data[i]) << (8 * i);
    return value;
}

bool printable(const uint8_t* data, size_t size) {
    // An empty field is not text, so it ends up as "<>".
    if(size == 0) return false;
    for(size_t i = 0; i < size; i++) {
        if(data[i] < 0x20 || data[i] > 0x7E || data[i] == '"' || data[i] == '\\') return false;
    }
    return true;
}

void append_hex(std::string& out, const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    out += '<';
    for(size_t i = 0; i < size; i++) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    out += '>';
}

/* Appends the fields of one message; false (out unspecified) when it is not well-formed. */
bool message(const uint8_t* data, size_t size, int depth, std::string& out) {
    size_t at = 0;
    bool first = true;
    while(at < size) {
        uint64_t key = 0;
        if(!read_varint(data, size, &at, &key)) return false;
        const uint64_t field = key >> 3;
        // Protobuf field numbers run from 1 to 2^29 - 1. The key 0x08 is field 1 with wire type 0.
        if(field == 0 || field > 0x1FFFFFFF) return false;
        if(!first) out += ", ";
        first = false;
        out += std::to_string(field) + ": ";
        switch(key & 7) {
        case 0: {
            uint64_t value = 0;
            if(!read_varint(data, size, &at, &value)) return false;
            out += std::to_string(value);
            break;
        }
        case 1:
        case 5: {
            const size_t bytes = (key & 7) == 1 ? 8 : 4;
            // `at` never passes `size`, so this subtraction cannot wrap.
            if(size - at < bytes) return false;
            out += std::to_string(little_endian(data + at, bytes));
            at += bytes;
            break;
        }
        case 2: {
            uint64_t length = 0;
            // Compared with what is left rather than as at + length, which a huge length could
            // overflow.
            if(!read_varint(data, size, &at, &length) || length > size - at) return false;
            const uint8_t* inner = data + at;
            at += size_t(length);
            std::string nested;
            // Text is tried first: the bytes 0x28 0x30 would also parse as "5: 48" but are shown
            // as "(0".
            if(printable(inner, size_t(length))) {
                out += '"';
                out.append(reinterpret_cast<const char*>(inner), size_t(length));
                out += '"';
            } else if(length > 0 && depth + 1 < kDepthMax && message(inner, size_t(length), depth + 1, nested)) {
                out += "{" + nested + "}";
            } else {
                append_hex(out, inner, size_t(length));
            }
            break;
        }
        // Groups (3 and 4) and the undefined wire types 6 and 7 make the whole message malformed.
        default: return false;
        }
        // Ends the work once there is more text than can be shown; proto_text does the cutting.
        if(out.size() > kTextMax) return true;
    }
    return true;
}

} // namespace

std::string proto_text(const uint8_t* data, size_t size) {
    if(data == nullptr || size == 0) return "";
    std::string out;
    if(!message(data, size, 0, out)) return "";
    if(out.size() > kTextMax) {
        out.resize(kTextMax);
        out += "...";
    }
    return out;
}

} // namespace panel
