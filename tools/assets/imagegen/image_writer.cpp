/*
 * The ".image" writer.
 */
#include "image_writer.h"

#include <algorithm>
#include <cctype>
#include <map>

namespace imagegen {
namespace {

constexpr uint8_t kMagic = 0x19;
constexpr uint16_t kFlagPremultiplied = 0x0001;

// The values go into the header as they are. The encoder also tests for families with ranges such
// as I1 to I8 and A1 to A8, so each family must stay consecutive.
enum Code : uint8_t {
    I1 = 7, I2 = 8, I4 = 9, I8 = 10, A1 = 11, A2 = 12, A4 = 13, A8 = 14,
    RGB888 = 15, ARGB8888 = 16, XRGB8888 = 17, RGB565 = 18, ARGB8565 = 19, RGB565A8 = 20,
};

// For RGB565A8 this counts the colour plane only; its alpha bytes are stored separately after it.
uint32_t bits_of(uint8_t code) {
    switch(code) {
        case I1: case A1: return 1;
        case I2: case A2: return 2;
        case I4: case A4: return 4;
        case I8: case A8: return 8;
        case RGB565: case RGB565A8: return 16;
        case RGB888: case ARGB8565: return 24;
        default: return 32;
    }
}

// Low byte first. Bits above the sixteenth are dropped, so encode checks width, height and stride
// before they get here.
void put16(std::vector<uint8_t>* out, uint32_t v) {
    out->push_back(static_cast<uint8_t>(v));
    out->push_back(static_cast<uint8_t>(v >> 8));
}

/* Nearest level of `levels` steps (levels - 1 is full scale) for an 8-bit value. */
uint32_t quantise(uint32_t v, uint32_t levels) { return (v * (levels - 1) + 127) / 255; }

// Red lands in the top five bits, green in the middle six and blue in the low five. An input of
// 128 becomes 16 of 31 in red or blue: (128 * 31 + 127) / 255.
uint16_t rgb565(const uint8_t* p) {
    return static_cast<uint16_t>((quantise(p[0], 32) << 11) | (quantise(p[1], 64) << 5) | quantise(p[2], 32));
}

/* Packs values of `bits` bits most significant first into rows of `stride` bytes. */
void pack(std::vector<uint8_t>* out, const std::vector<uint32_t>& values, uint32_t w, uint32_t h, uint32_t bits) {
    uint32_t stride = (w * bits + 7) / 8;
    for(uint32_t y = 0; y < h; y++) {
        std::vector<uint8_t> row(stride, 0);
        for(uint32_t x = 0; x < w; x++) {
            uint32_t bit = x * bits;
            // Works for depths that divide 8, where no value crosses a byte. At 2 bits, x = 3
            // starts at bit 6 and is shifted by 0, into the lowest pair. Values must already fit
            // their bits, or they would spill into the neighbouring pixel.
            row[bit / 8] |= static_cast<uint8_t>(values[y * w + x] << (8 - bits - bit % 8));
        }
        out->insert(out->end(), row.begin(), row.end());
    }
}

} // namespace

const std::vector<Format>& formats() {
    // The list lives as long as the program, so the pointers find_format returns stay valid.
    static const std::vector<Format> all = {
        {"I1", I1}, {"I2", I2}, {"I4", I4}, {"I8", I8}, {"A1", A1}, {"A2", A2}, {"A4", A4},
        {"A8", A8}, {"RGB888", RGB888}, {"ARGB8888", ARGB8888}, {"XRGB8888", XRGB8888},
        {"RGB565", RGB565}, {"ARGB8565", ARGB8565}, {"RGB565A8", RGB565A8},
    };
    return all;
}

const Format* find_format(const std::string& name) {
    std::string upper = name;
    // The unsigned char parameter matters: toupper is undefined for negative values other than
    // EOF.
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    for(const Format& f : formats())
        if(upper == f.name) return &f;
    return nullptr;
}

bool encode(const Picture& picture, const Format& format, bool premultiply, std::vector<uint8_t>* out,
            std::string* error) {
    const uint32_t w = picture.w, h = picture.h, code = format.code;
    // The size_t factor keeps the byte count from overflowing 32 bits for large pictures.
    if(w == 0 || h == 0 || w > 0xFFFF || h > 0xFFFF || picture.rgba.size() != size_t{w} * h * 4) {
        *error = "the picture must be 1 to 65535 pixels a side, with 4 bytes a pixel";
        return false;
    }
    const uint32_t bits = bits_of(format.code);
    const uint32_t stride = code == RGB565A8 ? w * 2 : (w * bits + 7) / 8;
    // The stride field is 16 bits wide and can be the tighter limit: at 4 bytes a pixel, 16383
    // pixels fit (65532 bytes) and 16384 do not.
    if(stride > 0xFFFF) {
        *error = "a row of " + std::to_string(stride) + " bytes does not fit the header's stride";
        return false;
    }
    std::vector<uint8_t> px = picture.rgba;
    // Formats that store colour together with alpha. For the others premultiplying is skipped and
    // the header flag stays clear, even if it was asked for.
    const bool has_alpha = code == ARGB8888 || code == ARGB8565 || code == RGB565A8 || (code >= I1 && code <= I8);
    // Done before the palette is built, so palette entries are premultiplied too. A colour of 200
    // at alpha 128 becomes (25600 + 127) / 255 = 100.
    if(premultiply && has_alpha) {
        for(size_t i = 0; i < px.size(); i += 4)
            for(size_t c = 0; c < 3; c++) px[i + c] = static_cast<uint8_t>((px[i + c] * px[i + 3] + 127) / 255);
    }

    out->clear();
    out->push_back(kMagic);
    out->push_back(static_cast<uint8_t>(code));
    put16(out, premultiply && has_alpha ? kFlagPremultiplied : 0);
    put16(out, w);
    put16(out, h);
    put16(out, stride);
    // These two zero bytes complete the 12-byte header: two single bytes and five 16-bit fields.
    put16(out, 0);

    const uint32_t n = w * h;
    if(code >= I1 && code <= I8) {
        const uint32_t entries = 1u << bits;
        std::map<uint32_t, uint32_t> index_of;
        std::vector<uint32_t> palette, indices(n);
        for(uint32_t i = 0; i < n; i++) {
            const uint8_t* p = &px[i * 4];
            uint32_t key = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
            // emplace leaves an existing colour alone and returns its entry; a new one gets the
            // next index. I1 thus accepts two colours and fails on the third, when out already
            // holds the header, so callers must use out only on success.
            auto [it, added] = index_of.emplace(key, static_cast<uint32_t>(palette.size()));
            if(added) palette.push_back(key);
            if(palette.size() > entries) {
                *error = std::string("more than ") + std::to_string(entries) + " colours for " + format.name;
                return false;
            }
            indices[i] = it->second;
        }
        // The palette is filled up to its full size so that pixel data starts at a fixed place:
        // byte 12 + 16 * 4 = 76 for I4.
        palette.resize(entries, 0);
        for(uint32_t key : palette) { /* blue, green, red, alpha */
            out->push_back(static_cast<uint8_t>(key >> 8));
            out->push_back(static_cast<uint8_t>(key >> 16));
            out->push_back(static_cast<uint8_t>(key >> 24));
            out->push_back(static_cast<uint8_t>(key));
        }
        pack(out, indices, w, h, bits);
    } else if(code >= A1 && code <= A8) {
        std::vector<uint32_t> levels(n);
        // At A1 an alpha of 127 becomes 0 and 128 becomes 1; at A8 the values come through
        // unchanged.
        for(uint32_t i = 0; i < n; i++) levels[i] = quantise(px[i * 4 + 3], 1u << bits);
        pack(out, levels, w, h, bits);
    } else {
        for(uint32_t i = 0; i < n; i++) {
            const uint8_t* p = &px[i * 4];
            switch(code) {
                case RGB888: out->insert(out->end(), {p[2], p[1], p[0]}); break;
                case ARGB8888: out->insert(out->end(), {p[2], p[1], p[0], p[3]}); break;
                case XRGB8888: out->insert(out->end(), {p[2], p[1], p[0], 0xFF}); break;
                case RGB565: case RGB565A8: put16(out, rgb565(p)); break;
                case ARGB8565: put16(out, rgb565(p)); out->push_back(p[3]); break;
                default: break;
            }
        }
        if(code == RGB565A8) /* the alpha plane: rows of stride / 2 = w bytes */
            for(uint32_t i = 0; i < n; i++) out->push_back(px[i * 4 + 3]);
    }
    return true;
}

} // namespace imagegen
