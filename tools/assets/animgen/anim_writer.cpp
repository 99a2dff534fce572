/*
 * Turns an animation into file bytes in two passes. The first pass checks each frame, packs its
 * pixels, picks raw or run-length form and notes the display index where it starts. Section
 * lengths and frame offsets follow from those results, and the second pass appends header, section
 * records and frame records in the order the offsets assume. Every check comes before the output
 * is cleared, so a failed call leaves the caller's bytes as they were.
 */
#include "anim_writer.h"

#include <cstring>

namespace animgen {

namespace {

constexpr size_t kHeaderSize = 36;
constexpr size_t kFrameHeaderSize = 4;
constexpr size_t kMaxCount = 127;
// The frame record stores its payload length in 16 bits.
constexpr size_t kMaxPayload = 0xFFFF;

// Low byte first, whatever the byte order of the machine running the tool; put32 does the same.
void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(uint8_t(v));
    out->push_back(uint8_t(v >> 8));
}
void put32(std::vector<uint8_t>* out, uint32_t v) {
    for(int shift = 0; shift < 32; shift += 8) out->push_back(uint8_t(v >> shift));
}

// Indices count blocks, not bytes, and both blocks must lie wholly inside the data, since nothing
// is checked here.
bool same_block(const std::vector<uint8_t>& data, size_t a, size_t b, size_t blk) {
    return std::memcmp(data.data() + a * blk, data.data() + b * blk, blk) == 0;
}

/* Colour payloads are in the byte order of the device's RGB888 buffers: blue, green, red. */
std::vector<uint8_t> to_bgr(const std::vector<uint8_t>& rgb) {
    std::vector<uint8_t> bgr(rgb.size());
    for(size_t i = 0; i + 2 < rgb.size(); i += 3) {
        bgr[i] = rgb[i + 2];
        bgr[i + 1] = rgb[i + 1];
        bgr[i + 2] = rgb[i];
    }
    return bgr;
}

struct EncodedFrame {
    uint8_t encoding;
    uint8_t duration;
    std::vector<uint8_t> payload;
};

} // namespace

std::vector<uint8_t> rle_encode(const std::vector<uint8_t>& data, size_t blk) {
    const size_t blocks = data.size() / blk;
    std::vector<uint8_t> out;
    size_t at = 0;
    while(at < blocks) {
        size_t run = 1;
        while(at + run < blocks && run < kMaxCount && same_block(data, at, at + run, blk)) run++;
        // Shorter repeats stay in a literal record, where they need no count byte of their own.
        // With one-byte blocks, 5 5 5 7 8 becomes 03 05 82 07 08: a run of three, then two
        // literals.
        if(run >= 3) {
            out.push_back(uint8_t(run));
            out.insert(out.end(), data.begin() + long(at * blk), data.begin() + long((at + 1) * blk));
            at += run;
            continue;
        }
        /* Literal blocks up to the next run of three. */
        size_t count = 0;
        // The first pass cannot break, because a run of three at this position was handled above;
        // count is therefore at least 1 and the outer loop moves on.
        while(at + count < blocks && count < kMaxCount) {
            const size_t p = at + count;
            if(p + 2 < blocks && same_block(data, p, p + 1, blk) && same_block(data, p, p + 2, blk)) break;
            count++;
        }
        out.push_back(uint8_t(0x80 | count));
        out.insert(out.end(), data.begin() + long(at * blk), data.begin() + long((at + count) * blk));
        at += count;
    }
    return out;
}

std::vector<uint8_t> pack_gray4(const std::vector<uint8_t>& rgb) {
    const size_t pixels = rgb.size() / 3;
    std::vector<uint8_t> out((pixels + 1) / 2, 0);
    for(size_t i = 0; i < pixels; i++) {
        // The weights add up to 1000 and the 500 rounds to nearest. Pure red gives (76245 + 500) /
        // 1000 = 76, then (76 + 8) / 16 = level 5.
        const uint32_t luma = (299u * rgb[i * 3] + 587u * rgb[i * 3 + 1] + 114u * rgb[i * 3 + 2] + 500u) / 1000u;
        uint32_t level = (luma + 8) / 16;
        // Luma from 248 up rounds to 16, which would not fit in a nibble.
        if(level > 15) level = 15;
        // The OR relies on the zero-filled buffer; with an odd pixel count the last low nibble
        // stays 0.
        out[i / 2] |= uint8_t(i % 2 == 0 ? level << 4 : level);
    }
    return out;
}

bool encode(const Animation& a, std::vector<uint8_t>* out, std::string* error) {
    if(a.width == 0 || a.height == 0 || a.width > 255 || a.height > 255) {
        *error = "width and height must be 1 to 255";
        return false;
    }
    if(a.fps > 255) {
        *error = "fps must be 0 to 255";
        return false;
    }
    if(a.frames.empty()) {
        *error = "no frames";
        return false;
    }
    const size_t rgb_size = size_t{a.width} * a.height * 3;
    std::vector<EncodedFrame> frames;
    std::vector<uint32_t> first_display; /* display index at which each frame starts */
    uint32_t display = 0;
    size_t max_encoded = 0;
    for(const Frame& f : a.frames) {
        if(f.rgb.size() != rgb_size) {
            *error = "frame size differs from width x height";
            return false;
        }
        if(f.duration == 0) {
            *error = "frame duration must be 1 to 255";
            return false;
        }
        std::vector<uint8_t> raw = a.gray ? pack_gray4(f.rgb) : to_bgr(f.rgb);
        std::vector<uint8_t> rle = rle_encode(raw, a.gray ? 1 : 3);
        // On a tie Smallest keeps the raw form.
        const bool use_rle = a.encoding == Encoding::Rle || (a.encoding == Encoding::Smallest && rle.size() < raw.size());
        EncodedFrame e{uint8_t(use_rle ? 1 : 0), f.duration, use_rle ? std::move(rle) : std::move(raw)};
        // A raw colour frame reaches this limit above 21845 pixels, even though both sides may be
        // up to 255.
        if(e.payload.size() > kMaxPayload) {
            *error = "a frame's payload is longer than 65535 bytes";
            return false;
        }
        // Raw frames do not count here, so the header field is 0 when no frame is run-length
        // coded.
        if(use_rle && e.payload.size() > max_encoded) max_encoded = e.payload.size();
        first_display.push_back(display);
        display += f.duration;
        frames.push_back(std::move(e));
    }
    const uint32_t display_count = display;

    // The subtraction cannot wrap: there is at least one frame and each lasts at least one display
    // frame.
    std::vector<SectionRange> sections{{"default", 0, display_count - 1}};
    sections.insert(sections.end(), a.sections.begin(), a.sections.end());
    size_t sections_length = 0;
    for(const SectionRange& s : sections) {
        if(s.start > s.end || s.end >= display_count) {
            *error = "section \"" + s.name + "\" lies outside the animation";
            return false;
        }
        // Three 32-bit fields, the override byte and the name's closing zero make up the 14 bytes.
        sections_length += 14 + s.name.size();
    }
    std::vector<uint32_t> offsets;
    // Offsets count from the start of the file, so any change to the header or section layout must
    // be matched in these sizes.
    uint32_t offset = uint32_t(kHeaderSize + sections_length);
    for(const EncodedFrame& e : frames) {
        offsets.push_back(offset);
        offset += uint32_t(kFrameHeaderSize + e.payload.size());
    }
    const uint32_t frames_length = offset - uint32_t(kHeaderSize + sections_length);

    out->clear();
    for(const char c : {'b', 'i', 'c', 'y', 'c', 'l', 'e', '0'}) out->push_back(uint8_t(c));
    out->push_back(0);
    out->push_back(uint8_t(a.width));
    out->push_back(uint8_t(a.height));
    out->push_back(a.gray ? 1 : 0);
    out->push_back(uint8_t(a.fps));
    put16(out, uint32_t(max_encoded));
    out->push_back(0);
    put32(out, uint32_t(sections_length));
    put32(out, frames_length);
    put32(out, uint32_t(sections.size()));
    put32(out, uint32_t(frames.size()));
    put32(out, display_count);
    for(const SectionRange& s : sections) {
        // Finds the last frame that starts at or before the section's first display frame.
        size_t frame = 0;
        while(frame + 1 < frames.size() && first_display[frame + 1] <= s.start) frame++;
        const uint32_t into = s.start - first_display[frame];
        // With durations 3 and 4 the frames start at 0 and 3; a section starting at 5 is 2 into
        // the second frame, so 4 - 2 = 2 is stored. Zero means the section begins on a frame
        // boundary.
        const uint32_t override = into == 0 ? 0 : frames[frame].duration - into;
        put32(out, s.start);
        put32(out, s.end);
        put32(out, offsets[frame]);
        out->push_back(uint8_t(override));
        out->insert(out->end(), s.name.begin(), s.name.end());
        out->push_back(0);
    }
    for(const EncodedFrame& e : frames) {
        out->push_back(e.encoding);
        out->push_back(e.duration);
        put16(out, uint32_t(e.payload.size()));
        out->insert(out->end(), e.payload.begin(), e.payload.end());
    }
    return true;
}

} // namespace animgen
