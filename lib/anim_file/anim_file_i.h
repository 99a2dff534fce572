/*
 * The ".anim" layout (little-endian, packed) and its checks, apart from file access so that
 * the checks can be exercised on bytes alone.
 *
 *   0  8  signature "bicycle0"        16 4  sections_chunk_length
 *   8  1  flags (0)                   20 4  frames_chunk_length
 *   9  1  width                       24 4  section_count (not 0)
 *  10  1  height                      28 4  file_frame_count
 *  11  1  colour format (0, 1)        32 4  display_frame_count (not 0)
 *  12  1  frames per second           36 .. sections chunk, then frames chunk
 *  13  2  max_encoded_length
 *
 * Section record: start, end, frame_offs (uint32 each), duration_override (uint8), name (NUL
 * ended): 14 bytes at least. Frame record: encoding (uint8), duration (uint8), encoded_length
 * (uint16), then the payload.
 */
#pragma once

#include <cstddef>
#include <cstdint>

namespace anim_format {

constexpr size_t kHeaderSize = 36;
constexpr size_t kSectionFixedSize = 13;
constexpr size_t kSectionMinSize = kSectionFixedSize + 1;
constexpr size_t kFrameHeaderSize = 4;
/* Far more than any animation of the device names; keeps a damaged header from asking for a
 * large allocation. */
constexpr uint32_t kMaxSectionsChunk = 8192;
constexpr const char kDefaultSection[] = "default";

struct Header {
    uint8_t flags;
    uint8_t width;
    uint8_t height;
    uint8_t color_format;
    uint8_t fps;
    uint16_t max_encoded_length;
    uint32_t sections_chunk_length;
    uint32_t frames_chunk_length;
    uint32_t section_count;
    uint32_t file_frame_count;
    uint32_t display_frame_count;

    uint64_t frames_start() const { return kHeaderSize + uint64_t{sections_chunk_length}; }
};

struct Section {
    uint32_t start;
    uint32_t end;
    uint32_t frame_offs;
    uint8_t duration_override;
    const char* name; /* inside the chunk */
};

struct FrameHeader {
    uint8_t encoding;
    uint8_t duration;
    uint16_t encoded_length;
};

/* Decodes and checks the 36 header bytes against the file's size. */
bool parse_header(const uint8_t* bytes, uint64_t file_size, Header* header);

/* Walks the section records of a chunk that ends in a 0 byte; `visit` gets each one and returns
 * false to stop the walk early (then the result is true). false when the chunk holds a record
 * beyond section_count. */
using SectionVisitor = bool (*)(const Section& section, void* context);
bool for_each_section(const Header& header, const uint8_t* chunk, SectionVisitor visit, void* context);

/* Every record inside the animation and the frames chunk, section 0 the whole animation. */
bool validate_sections(const Header& header, const uint8_t* chunk);

/* Bytes of one unpacked frame payload: RGB888 width x height x 3, grey two pixels a byte. */
size_t raw_frame_size(const Header& header);
/* Run-length block: one pixel in colour, one byte (two pixels) in grey. */
size_t rle_block_size(const Header& header);

FrameHeader parse_frame_header(const uint8_t* bytes);
/* A frame header the reader can load: known encoding, duration not 0, raw payload exactly the
 * raw size, run-length payload within max_encoded_length. */
bool frame_header_valid(const Header& header, const FrameHeader& frame);

/* Grey pixels in row order, the first of a byte in its high nibble; v becomes v x 16 in each
 * of the three channels. */
void unpack_gray4(const uint8_t* packed, size_t pixels, uint8_t* rgb);

} // namespace anim_format
