/*
 * Turns the bytes of an animation file into checked structures and expands grey pixels, leaving
 * all file access to the caller. Order matters: parse_header bounds the chunk lengths,
 * validate_sections relies on them to walk the loaded section chunk, and a frame header is parsed
 * and tested before its payload is read. No state is kept between calls, and section names point
 * into the caller's chunk, which must outlive them.
 */
#include "anim_file_i.h"

#include <cstring>

namespace anim_format {

namespace {

constexpr char kSignature[8] = {'b', 'i', 'c', 'y', 'c', 'l', 'e', '0'};

// Byte-wise assembly works at odd offsets such as 13 and on any host byte order: 0x2C, 0x01 gives
// 300.
uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t le32(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

} // namespace

// Needs kHeaderSize readable bytes; *header is written only when every check has passed.
bool parse_header(const uint8_t* bytes, uint64_t file_size, Header* header) {
    if(std::memcmp(bytes, kSignature, sizeof(kSignature)) != 0) return false;
    Header h{};
    h.flags = bytes[8];
    h.width = bytes[9];
    h.height = bytes[10];
    h.color_format = bytes[11];
    h.fps = bytes[12];
    h.max_encoded_length = le16(bytes + 13);
    h.sections_chunk_length = le32(bytes + 16);
    h.frames_chunk_length = le32(bytes + 20);
    h.section_count = le32(bytes + 24);
    h.file_frame_count = le32(bytes + 28);
    h.display_frame_count = le32(bytes + 32);
    if(h.color_format > 1 || h.flags != 0) return false;
    if(h.section_count == 0 || h.display_frame_count == 0) return false;
    if(h.width == 0 || h.height == 0) return false;
    /* 64-bit sum: two large chunk lengths must not wrap around to the file's size. */
    if(h.frames_start() + h.frames_chunk_length != file_size) return false;
    if(h.sections_chunk_length < kSectionMinSize || h.sections_chunk_length > kMaxSectionsChunk) return false;
    *header = h;
    return true;
}

bool for_each_section(const Header& header, const uint8_t* chunk, SectionVisitor visit, void* context) {
    const size_t length = header.sections_chunk_length;
    if(length == 0 || chunk[length - 1] != 0) return false;
    size_t position = 0;
    uint32_t index = 0;
    // The step below never carries position past length, so this subtraction cannot wrap. A
    // "default" record takes 14 + 7 = 21 bytes; a tail shorter than 14 bytes is ignored.
    while(length - position >= kSectionMinSize) {
        if(index >= header.section_count) return false;
        const uint8_t* record = chunk + position;
        Section section{le32(record), le32(record + 4), le32(record + 8), record[12],
            reinterpret_cast<const char*>(record + kSectionFixedSize)};
        /* The chunk's last byte is 0, so the name ends inside it. */
        const size_t name_length = std::strlen(section.name);
        // Stopping early still counts as success, so a visitor must report its own failure through
        // context, as validate_one does with ok.
        if(!visit(section, context)) return true;
        position += kSectionMinSize + name_length;
        index++;
    }
    return true;
}

namespace {

struct Validation {
    const Header* header;
    uint32_t count;
    bool ok;
};

bool validate_one(const Section& section, void* context) {
    auto* v = static_cast<Validation*>(context);
    const Header& h = *v->header;
    const uint64_t frames_end = h.frames_start() + h.frames_chunk_length;
    // end is inclusive: with 10 display frames the highest is 9. The 64-bit sum keeps an offset
    // near UINT32_MAX from wrapping below frames_end.
    bool ok = section.start <= section.end && section.end < h.display_frame_count &&
              section.frame_offs >= h.frames_start() && uint64_t{section.frame_offs} + kFrameHeaderSize <= frames_end;
    if(v->count == 0) {
        ok = ok && std::strcmp(section.name, kDefaultSection) == 0 && section.start == 0 &&
             section.end == h.display_frame_count - 1 && section.frame_offs == h.frames_start();
    }
    v->count++;
    // Plain assignment is enough, because the first false ends the walk.
    v->ok = ok;
    return ok;
}

} // namespace

bool validate_sections(const Header& header, const uint8_t* chunk) {
    Validation v{&header, 0, true};
    if(!for_each_section(header, chunk, validate_one, &v)) return false;
    /* Every record the header counts must be there. */
    return v.ok && v.count == header.section_count;
}

size_t raw_frame_size(const Header& header) {
    const size_t pixels = size_t{header.width} * header.height;
    // Rounds up for an odd pixel count: 5 x 3 grey pixels take 8 bytes.
    return header.color_format == 0 ? pixels * 3 : (pixels + 1) / 2;
}

size_t rle_block_size(const Header& header) { return header.color_format == 0 ? 3 : 1; }

FrameHeader parse_frame_header(const uint8_t* bytes) { return FrameHeader{bytes[0], bytes[1], le16(bytes + 2)}; }

bool frame_header_valid(const Header& header, const FrameHeader& frame) {
    // The sequencer decrements its counter before testing it, so a zero would wrap to a huge wait.
    if(frame.duration == 0) return false;
    if(frame.encoding == 0) return frame.encoded_length == raw_frame_size(header);
    // The reader's encoded buffer has exactly max_encoded_length bytes.
    if(frame.encoding == 1) return frame.encoded_length <= header.max_encoded_length;
    return false;
}

// rgb must hold pixels x 3 bytes. Byte 0xA3 gives levels 160 and 48; the brightest is 15 x 16 =
// 240.
void unpack_gray4(const uint8_t* packed, size_t pixels, uint8_t* rgb) {
    for(size_t index = 0; index < pixels; index++) {
        const uint8_t byte = packed[index / 2];
        const uint8_t value = static_cast<uint8_t>(index % 2 == 0 ? byte >> 4 : byte & 0x0F);
        const uint8_t level = static_cast<uint8_t>(value * 16);
        rgb[index * 3] = level;
        rgb[index * 3 + 1] = level;
        rgb[index * 3 + 2] = level;
    }
}

} // namespace anim_format
