/*
 * ".image" files through the "BIN" decoder: every colour format the maker writes decodes to the
 * pixels it was made from (also from a PNG on disk), indexed output on request, premultiplied
 * files, and the damaged, foreign and compressed files that must be refused with their warnings.
 */
#include "graphics/fs.h"
#include "graphics/image_cache.h"
#include "graphics/image_decoder.h"
#include "graphics/log.h"
#include "graphics/mem.h"
#include "image_writer.h"
#include "png_bytes.h"
#include "png_reader.h"
#include "ram_drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Points at the running test's log_ from SetUp to TearDown and is null otherwise. The log callback
// is a plain function with no object passed to it, so this pointer is how capture reaches the
// fixture.
std::vector<std::string>* captured_log = nullptr;

/* Error lines are marked: memory exhaustion must be reported as an error. */
void capture(lv_log_level_t level, const char* line) {
    // Lines that arrive while no test is listening are dropped. The explicit std::string is what
    // makes the + a string concatenation, since both arms of the condition are plain character
    // pointers.
    if(captured_log != nullptr) captured_log->push_back((level == LV_LOG_LEVEL_ERROR ? "[Error] " : "") + std::string(line));
}

// Shared setup for the decoder tests, which doubles as a leak check: heap blocks and open files
// must be back at their starting values after each test, whether its decoding succeeded or was
// refused.
class ImageFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        // This has to precede the block count: memory still held by earlier file-system state
        // would be counted in the baseline and then be gone at teardown, so the two numbers would
        // not match.
        lv_fs_deinit();
        blocks_before_ = lv_mem_get_block_count();
        drive_.install();
        lv_image_decoder_init();
        // Some tests count cache entries, so each test sets the cache size itself and does not
        // depend on what ran before it.
        lv_image_cache_resize(LV_CACHE_DEF_SIZE, true);
        captured_log = &log_;
        lv_log_register_print_cb(capture);
    }
    // The callback goes first because it writes into log_, which dies with the fixture. The
    // decoder and file system are shut down before the counts are compared, since decoded images
    // stay in the cache after they are closed and would otherwise look like leaks.
    void TearDown() override {
        lv_log_register_print_cb(nullptr);
        captured_log = nullptr;
        lv_image_decoder_deinit();
        lv_fs_deinit();
        // The comparison is for equality, so freeing more than was allocated since SetUp fails as
        // well as freeing less.
        EXPECT_EQ(lv_mem_get_block_count(), blocks_before_) << "decoding leaked";
        EXPECT_EQ(drive_.open_files, 0) << "the decoder left a file open";
    }
    // Matches part of a single captured line; a text spread over two lines is not found.
    bool logged(const std::string& text) const {
        for(const std::string& line : log_)
            if(line.find(text) != std::string::npos) return true;
        return false;
    }
    std::string log_text() const {
        std::string all;
        for(const std::string& line : log_) all += line;
        return all;
    }
    // A member, so each test gets its own drive and sees just the files it put there.
    RamDrive drive_{'C', 5120};
    std::vector<std::string> log_;
    size_t blocks_before_ = 0;
};

// One pixel in a form that does not depend on the buffer's format. The defaulted comparison covers
// all four channels, so the colour of a fully transparent pixel counts too.
struct Rgba {
    uint8_t r, g, b, a;
    bool operator==(const Rgba&) const = default;
};

// Lets GoogleTest print the channels when a comparison fails. The int conversions are needed
// because a uint8_t is streamed as a character, not as a number.
std::ostream& operator<<(std::ostream& os, const Rgba& c) {
    return os << "rgba(" << int{c.r} << "," << int{c.g} << "," << int{c.b} << "," << int{c.a} << ")";
}

/* Two colours every format keeps exactly: opaque red and a see-through cyan, in a 5 x 3 pattern
 * (rows of sub-byte formats end inside a byte). */
constexpr Rgba kRed{255, 0, 0, 255};
// Alpha is 0 but the colour is not black: a decoder that cleared the colour of transparent pixels
// would fail in the formats that keep both.
constexpr Rgba kCyan{0, 255, 255, 0};
// Width and height differ, so swapped axes show up as a wrong size or wrong pixels.
constexpr uint32_t kW = 5, kH = 3;

// With R for red and C for cyan the rows are RCCRC, CRCCR and CCRCC. No two rows are alike, so a
// wrong row offset is noticed, and the first pixel is red, which the palette test relies on.
Rgba pattern(uint32_t x, uint32_t y) { return (x + 2 * y) % 3 == 0 ? kRed : kCyan; }

imagegen::Picture pattern_picture() {
    imagegen::Picture p;
    p.w = kW;
    p.h = kH;
    for(uint32_t y = 0; y < kH; y++)
        for(uint32_t x = 0; x < kW; x++) {
            Rgba c = pattern(x, y);
            p.rgba.insert(p.rgba.end(), {c.r, c.g, c.b, c.a});
        }
    return p;
}

// Uses EXPECT and not ASSERT because ASSERT returns without a value, which a function returning a
// vector cannot do. An unknown format is recorded as a failure and gives an empty file, so the
// caller carries on to its own checks.
std::vector<uint8_t> make_image(const imagegen::Picture& picture, const char* format, bool premultiply = false) {
    std::vector<uint8_t> bytes;
    std::string error;
    const imagegen::Format* f = imagegen::find_format(format);
    EXPECT_NE(f, nullptr) << format;
    if(f == nullptr) return bytes;
    EXPECT_TRUE(imagegen::encode(picture, *f, premultiply, &bytes, &error)) << error;
    return bytes;
}

// Repeats the top bits in the low ones so that the full range is reached: 31 becomes 248 | 7 = 255
// and 0 stays 0, where a plain shift would stop at 248.
uint8_t expand5(uint32_t v) { return static_cast<uint8_t>((v << 3) | (v >> 2)); }
// The same for six bits: 63 becomes 252 | 3 = 255.
uint8_t expand6(uint32_t v) { return static_cast<uint8_t>((v << 2) | (v >> 4)); }
// The two bytes are little-endian with red in the top five bits: 00 F8 is 0xF800, so red is 31,
// expanded to 255, and green and blue are 0. Alpha comes from the caller because its place differs
// between formats.
Rgba from565(const uint8_t* p, uint8_t a) {
    uint32_t v = p[0] | (p[1] << 8);
    return {expand5(v >> 11), expand6((v >> 5) & 0x3F), expand5(v & 0x1F), a};
}

/* Pixel (x, y) of a decoded buffer, read by the layout its header names. */
Rgba texel(const lv_draw_buf_t* buf, uint32_t x, uint32_t y) {
    // Rows are found by the header's stride, so padding at the end of a row does not matter.
    const uint8_t* row = buf->data + y * buf->header.stride;
    switch(buf->header.cf) {
        // Bytes lie in memory as blue, green, red, alpha, hence the reversed indices.
        case LV_COLOR_FORMAT_ARGB8888: return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], row[x * 4 + 3]};
        // The fourth byte is ignored and the pixel reported as opaque.
        case LV_COLOR_FORMAT_XRGB8888: return {row[x * 4 + 2], row[x * 4 + 1], row[x * 4], 255};
        case LV_COLOR_FORMAT_RGB888: return {row[x * 3 + 2], row[x * 3 + 1], row[x * 3], 255};
        case LV_COLOR_FORMAT_A8: return {0, 0, 0, row[x]};
        case LV_COLOR_FORMAT_RGB565: return from565(row + x * 2, 255);
        case LV_COLOR_FORMAT_ARGB8565: return from565(row + x * 3, row[x * 3 + 2]);
        case LV_COLOR_FORMAT_RGB565A8: {
            // The alpha plane follows all the colour rows and has one byte for each two-byte
            // pixel, so its stride is half the colour stride. With h = 3 and a stride of 10, alpha
            // starts at byte 30 and its second row at byte 35.
            const uint8_t* alpha = buf->data + buf->header.h * buf->header.stride + y * (buf->header.stride / 2);
            return from565(row + x * 2, alpha[x]);
        }
        // The returned zero pixel equals a transparent one in the alpha-only formats, so the
        // recorded failure is what makes the test fail here.
        default: ADD_FAILURE() << "unexpected decoded format " << buf->header.cf; return {};
    }
}

// One row of the format table: the name the maker knows, the format the file's header must report,
// the format a default open must produce, and which part of the pixel survives the trip.
struct FormatCase {
    const char* format;
    lv_color_format_t file_cf;
    lv_color_format_t decoded_cf;
    enum { kColourAndAlpha, kColourOnly, kAlphaOnly } keeps;
};

// Indexed formats expand to ARGB8888 and the narrow alpha formats to A8; the others keep their
// format. The order matters: the old-header test takes RGB888 as entry 8.
const FormatCase kFormats[] = {
    {"I1", LV_COLOR_FORMAT_I1, LV_COLOR_FORMAT_ARGB8888, FormatCase::kColourAndAlpha},
    {"I2", LV_COLOR_FORMAT_I2, LV_COLOR_FORMAT_ARGB8888, FormatCase::kColourAndAlpha},
    {"I4", LV_COLOR_FORMAT_I4, LV_COLOR_FORMAT_ARGB8888, FormatCase::kColourAndAlpha},
    {"I8", LV_COLOR_FORMAT_I8, LV_COLOR_FORMAT_ARGB8888, FormatCase::kColourAndAlpha},
    {"A1", LV_COLOR_FORMAT_A1, LV_COLOR_FORMAT_A8, FormatCase::kAlphaOnly},
    {"A2", LV_COLOR_FORMAT_A2, LV_COLOR_FORMAT_A8, FormatCase::kAlphaOnly},
    {"A4", LV_COLOR_FORMAT_A4, LV_COLOR_FORMAT_A8, FormatCase::kAlphaOnly},
    {"A8", LV_COLOR_FORMAT_A8, LV_COLOR_FORMAT_A8, FormatCase::kAlphaOnly},
    {"RGB888", LV_COLOR_FORMAT_RGB888, LV_COLOR_FORMAT_RGB888, FormatCase::kColourOnly},
    {"ARGB8888", LV_COLOR_FORMAT_ARGB8888, LV_COLOR_FORMAT_ARGB8888, FormatCase::kColourAndAlpha},
    {"XRGB8888", LV_COLOR_FORMAT_XRGB8888, LV_COLOR_FORMAT_XRGB8888, FormatCase::kColourOnly},
    {"RGB565", LV_COLOR_FORMAT_RGB565, LV_COLOR_FORMAT_RGB565, FormatCase::kColourOnly},
    {"ARGB8565", LV_COLOR_FORMAT_ARGB8565, LV_COLOR_FORMAT_ARGB8565, FormatCase::kColourAndAlpha},
    {"RGB565A8", LV_COLOR_FORMAT_RGB565A8, LV_COLOR_FORMAT_RGB565A8, FormatCase::kColourAndAlpha},
};

// Reduces the source pixel to what the format can hold. Cyan with alpha 0 is expected as (0, 255,
// 255, 255) from a colour-only format and as (0, 0, 0, 0) from an alpha-only one.
Rgba expected_pixel(const FormatCase& c, uint32_t x, uint32_t y) {
    Rgba want = pattern(x, y);
    if(c.keeps == FormatCase::kColourOnly) want.a = 255;
    if(c.keeps == FormatCase::kAlphaOnly) want = {0, 0, 0, want.a};
    return want;
}

void expect_pattern(const FormatCase& c, const lv_draw_buf_t* decoded) {
    // A failed ASSERT leaves only this helper, so the caller still goes on to close the image.
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(decoded->header.cf, c.decoded_cf);
    EXPECT_EQ(decoded->header.w, kW);
    EXPECT_EQ(decoded->header.h, kH);
    for(uint32_t y = 0; y < kH; y++)
        for(uint32_t x = 0; x < kW; x++) EXPECT_EQ(texel(decoded, x, y), expected_pixel(c, x, y)) << x << "," << y;
}

// Each format gets its own path, so that each open adds a cache entry of its own; the count at the
// end depends on this.
TEST_F(ImageFileTest, EveryFormatTheMakerWritesDecodesToItsPixels) {
    for(const FormatCase& c : kFormats) {
        SCOPED_TRACE(c.format);
        std::string path = std::string("/img/") + c.format + ".image";
        drive_.put(path, make_image(pattern_picture(), c.format));
        lv_image_header_t header;
        ASSERT_EQ(lv_image_decoder_get_info(path.c_str(), &header), LV_RESULT_OK);
        EXPECT_EQ(header.cf, c.file_cf);
        EXPECT_EQ(header.w, kW);
        EXPECT_EQ(header.h, kH);
        lv_image_decoder_dsc_t dsc;
        // Null arguments mean the defaults: the result is cached and indexed files are expanded.
        ASSERT_EQ(lv_image_decoder_open(&dsc, path.c_str(), nullptr), LV_RESULT_OK) << log_text();
        EXPECT_STREQ(dsc.decoder->name, "BIN");
        expect_pattern(c, dsc.decoded);
        lv_image_decoder_close(&dsc);
    }
    // The images were closed by now, so the count shows that closing leaves the decoded picture in
    // the cache.
    EXPECT_EQ(lv_image_cache_get_entry_count(), std::size(kFormats)) << "decoded files are cached";
    EXPECT_TRUE(log_.empty()) << log_text();
}

// Goes the whole way from PNG bytes through the reader and the maker to the decoder, for an
// indexed format, a plain 32-bit one and one with a separate alpha plane.
TEST_F(ImageFileTest, APngMadeIntoAnImageDecodesToThePngsPixels) {
    const std::string png_path = std::string(GRAPHICS_WIDGETS_OUTPUT_DIR) + "/round_trip.png";
    imagegen::Picture source = pattern_picture();
    std::vector<uint8_t> png = png_from_rgba(kW, kH, source.rgba);
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before read_png opens it.
    std::ofstream(png_path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                                    static_cast<std::streamsize>(png.size()));
    imagegen::Picture read;
    std::string error;
    ASSERT_TRUE(imagegen::read_png(png_path, &read, &error)) << error;
    for(const char* format : {"I1", "ARGB8888", "RGB565A8"}) {
        SCOPED_TRACE(format);
        const FormatCase* c = nullptr;
        for(const FormatCase& f : kFormats)
            if(std::strcmp(f.format, format) == 0) c = &f;
        ASSERT_NE(c, nullptr);
        drive_.put("/img/round.image", make_image(read, format));
        lv_image_decoder_args_t args{};
        // The same path is rewritten for each format, so a cached picture from the previous round
        // could be returned in place of the new file's.
        args.no_cache = true;
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(lv_image_decoder_open(&dsc, "/img/round.image", &args), LV_RESULT_OK) << log_text();
        expect_pattern(*c, dsc.decoded);
        lv_image_decoder_close(&dsc);
    }
}

TEST_F(ImageFileTest, IndexedFilesStayIndexedWhenAskedWithTheirPalette) {
    drive_.put("/img/i4.image", make_image(pattern_picture(), "I4"));
    lv_image_decoder_args_t args{};
    args.use_indexed = true;
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/img/i4.image", &args), LV_RESULT_OK) << log_text();
    EXPECT_EQ(dsc.decoded->header.cf, LV_COLOR_FORMAT_I4);
    // Four-bit pixels can address 16 entries, and the palette has that size although the picture
    // uses two colours.
    ASSERT_EQ(dsc.palette_size, 16u);
    EXPECT_EQ(dsc.palette, reinterpret_cast<const lv_color32_t*>(dsc.decoded->data)) << "the renderer's layout";
    /* The maker numbers colours as they first appear: red is entry 0, cyan entry 1. */
    EXPECT_EQ(dsc.palette[0].red, 255);
    EXPECT_EQ(dsc.palette[0].alpha, 255);
    EXPECT_EQ(dsc.palette[1].green, 255);
    EXPECT_EQ(dsc.palette[1].alpha, 0);
    // Skips the palette in front of the pixels: 16 entries of 4 bytes are 64 bytes.
    const uint8_t* pixels = dsc.decoded->data + 64;
    // Two pixels share a byte with the left one in the high half: red (0) then cyan (1) gives
    // 0x01. The second row starts cyan, red and gives 0x10.
    EXPECT_EQ(pixels[0], 0x01) << "red, cyan";
    EXPECT_EQ(pixels[dsc.decoded->header.stride], 0x10) << "second row: cyan, red";
    lv_image_decoder_close(&dsc);
}

TEST_F(ImageFileTest, PremultipliedFilesKeepTheirColoursAndStraightOnesArePremultipliedOnRequest) {
    imagegen::Picture half;
    half.w = 1;
    half.h = 1;
    half.rgba = {200, 100, 50, 128};
    drive_.put("/img/pre.image", make_image(half, "ARGB8888", true));
    drive_.put("/img/straight.image", make_image(half, "ARGB8888"));
    // Each colour is scaled by 128 / 255: 200 gives 100, 100 gives 50 and 50 gives 25. A second
    // pass would turn 100 into 50, so double scaling cannot go unnoticed.
    const uint8_t premultiplied[4] = {25, 50, 100, 128}; /* blue, green, red, alpha */
    lv_image_decoder_args_t args{};
    args.premultiply = true;
    for(const char* path : {"/img/pre.image", "/img/straight.image"}) {
        SCOPED_TRACE(path);
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(lv_image_decoder_open(&dsc, path, &args), LV_RESULT_OK) << log_text();
        EXPECT_TRUE(dsc.decoded->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED);
        EXPECT_EQ(std::memcmp(dsc.decoded->data, premultiplied, 4), 0) << "premultiplied once, never twice";
        lv_image_decoder_close(&dsc);
    }
}

TEST_F(ImageFileTest, RowsArePickedByTheStrideNotTheWidth) {
    /* RGB565, 1 x 2, stride 4: two padding bytes after each pixel. Red, then blue. */
    drive_.put("/img/padded.image", std::vector<uint8_t>{0x19, 18, 0, 0, 1, 0, 2, 0, 4, 0, 0, 0,
                                                          0x00, 0xF8, 0xAA, 0xAA, 0x1F, 0x00, 0xAA, 0xAA});
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/img/padded.image", nullptr), LV_RESULT_OK) << log_text();
    EXPECT_EQ(texel(dsc.decoded, 0, 0), (Rgba{255, 0, 0, 255}));
    // Stepping by the two bytes of a one-pixel row would read the padding AA AA here; the stride
    // of 4 leads to 1F 00, which is pure blue.
    EXPECT_EQ(texel(dsc.decoded, 0, 1), (Rgba{0, 0, 255, 255}));
    lv_image_decoder_close(&dsc);
}

TEST_F(ImageFileTest, OlderHeadersStartingWithTheFormatAreReadAfterAWarning) {
    std::vector<uint8_t> bytes = make_image(pattern_picture(), "RGB888");
    // Only the first byte changes, from the magic 0x19 to the format code. Size, stride and pixels
    // stay valid, so the picture must still decode in full.
    bytes[0] = LV_COLOR_FORMAT_RGB888;
    drive_.put("/img/old.image", bytes);
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/img/old.image", nullptr), LV_RESULT_OK) << log_text();
    EXPECT_TRUE(logged("Legacy bin image detected: /img/old.image")) << log_text();
    // Entry 8 of the table is RGB888, the format made above.
    expect_pattern(kFormats[8], dsc.decoded);
    lv_image_decoder_close(&dsc);
}

/* A header for hand-made files: magic, format, flags, w, h, stride, then `body` bytes. */
std::vector<uint8_t> header_bytes(uint8_t cf, uint16_t flags, uint16_t w, uint16_t h, uint16_t stride,
                                  std::vector<uint8_t> body = {}) {
    // Sixteen-bit fields are stored low byte first: a width of 300 is written as 2C 01. The last
    // two of the 12 bytes stay zero.
    const uint8_t head[12] = {0x19, cf, static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8),
                              static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8),
                              static_cast<uint8_t>(h), static_cast<uint8_t>(h >> 8),
                              static_cast<uint8_t>(stride), static_cast<uint8_t>(stride >> 8), 0, 0};
    body.insert(body.begin(), std::begin(head), std::end(head));
    return body;
}

// Builds a 2 x 2 file flagged as compressed. The size written in the header and the number of
// payload bytes are separate arguments, so that a case can make them disagree, as 21 against 20
// does.
std::vector<uint8_t> compressed(uint32_t method, uint32_t size, size_t payload) {
    std::vector<uint8_t> body;
    // Three 32-bit words, low byte first, form the 12-byte compression header in front of the
    // payload.
    for(uint32_t v : {method, size, 48u})
        for(int i = 0; i < 4; i++) body.push_back(static_cast<uint8_t>(v >> (8 * i)));
    body.resize(body.size() + payload, 0x55);
    return header_bytes(LV_COLOR_FORMAT_ARGB8888, LV_IMAGE_FLAGS_COMPRESSED, 2, 2, 8, body);
}

TEST_F(ImageFileTest, DamagedForeignAndCompressedFilesAreRefusedWithTheirWarning) {
    // A valid file, used where only the path is at fault.
    const std::vector<uint8_t> good = make_image(pattern_picture(), "RGB888");
    struct Case {
        const char* what;
        const char* path;
        std::vector<uint8_t> bytes;
        bool info_ok;          /* the header step accepts it; the open step refuses it */
        const char* warning;   /* nullptr: refused without a word (not ours) */
    };
    // The sizes are chosen to fall just short or far short. An I8 palette needs 256 x 4 = 1024
    // bytes and gets 1000; the 2 x 2 RGB565A8 file needs 8 colour and 4 alpha bytes and gets 8 +
    // 3; a row of four RGB888 pixels takes 12 bytes against a stride of 3. The largest I1 image
    // promises 65535 x 8192 bytes, over 500 MB, and must be refused from the file's length.
    const Case cases[] = {
        {"the stock extension", "/img/pic.bin", good, false, nullptr},
        {"no extension", "/img/pic", good, false, nullptr},
        {"an upper-case extension", "/img/pic.IMAGE", good, false, nullptr},
        {"a short header", "/img/short.image", {0x19, 15, 0, 0, 5}, false,
         "Read file header failed: 0 with len: 5, expected: 12"},
        {"an empty file", "/img/empty.image", {}, false, "Read file header failed: 0 with len: 0, expected: 12"},
        {"format unknown", "/img/unknown.image", header_bytes(0, 0, 1, 1, 1, {0}), false, "Image color format is unknown"},
        {"an old header of format unknown", "/img/old0.image", {0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 0, 0, 0}, false,
         "Image color format is unknown"},
        {"L8 with only its header", "/img/l8.image", header_bytes(LV_COLOR_FORMAT_L8, 0, 1, 1, 1), true, "not supported"},
        {"a stray first byte", "/img/stray.image", {0x33, 0, 0, 0, 1, 0, 1, 0, 4, 0, 0, 0, 1, 2, 3, 4}, true,
         "not supported"},
        {"a 12-byte file promising pixels", "/img/hollow.image", header_bytes(LV_COLOR_FORMAT_RGB888, 0, 100, 100, 300),
         true, "shorter than its header says"},
        {"a stride below the row", "/img/narrow.image",
         header_bytes(LV_COLOR_FORMAT_RGB888, 0, 4, 2, 3, std::vector<uint8_t>(24, 0)), true, "below its row size"},
        {"a stride of 0", "/img/stride0.image", header_bytes(LV_COLOR_FORMAT_A8, 0, 4, 1, 0, {1, 2, 3, 4}), true,
         "below its row size"},
        {"no width", "/img/w0.image", header_bytes(LV_COLOR_FORMAT_A8, 0, 0, 4, 1, {1, 2, 3, 4}), true, "size is empty"},
        {"no height", "/img/h0.image", header_bytes(LV_COLOR_FORMAT_A8, 0, 4, 0, 4), true, "size is empty"},
        {"the largest indexed image in a tiny file", "/img/huge_i1.image",
         header_bytes(LV_COLOR_FORMAT_I1, 0, 0xFFFF, 0xFFFF, 0x2000, std::vector<uint8_t>(8 + 16, 0)), true,
         "shorter than its header says"},
        {"the largest alpha image in a tiny file", "/img/huge_a1.image",
         header_bytes(LV_COLOR_FORMAT_A1, 0, 0xFFFF, 0xFFFF, 0x2000), true, "shorter than its header says"},
        {"a palette cut short", "/img/palette.image", header_bytes(LV_COLOR_FORMAT_I8, 0, 1, 1, 1, std::vector<uint8_t>(1000, 0)),
         true, "shorter than its header says"},
        {"RGB565A8 without its alpha plane", "/img/noalpha.image",
         header_bytes(LV_COLOR_FORMAT_RGB565A8, 0, 2, 2, 4, std::vector<uint8_t>(8 + 3, 0)), true,
         "shorter than its header says"},
        {"RLE", "/img/rle.image", compressed(1, 20, 20), true, "RLE decompress is not enabled"},
        {"LZ4", "/img/lz4.image", compressed(2, 20, 20), true, "LZ4 decompress is not enabled"},
        {"another method", "/img/method.image", compressed(7, 20, 20), true, "Unknown compression method: 7"},
        {"no compression method", "/img/method0.image", compressed(0, 20, 20), true, "Unknown compression method: 0"},
        {"a compressed size past the end", "/img/csize.image", compressed(1, 21, 20), true,
         "Compressed size mismatch: 21 != 20"},
        {"a compression header cut short", "/img/chead.image",
         header_bytes(LV_COLOR_FORMAT_ARGB8888, LV_IMAGE_FLAGS_COMPRESSED, 2, 2, 8, {1, 0, 0}), true,
         "Read file header failed: 0 with len: 3, expected: 12"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Without this, a warning from an earlier case could satisfy the check for this one.
        log_.clear();
        drive_.put(c.path, c.bytes);
        lv_image_header_t header;
        EXPECT_EQ(lv_image_decoder_get_info(c.path, &header) == LV_RESULT_OK, c.info_ok) << log_text();
        lv_image_decoder_dsc_t dsc;
        EXPECT_EQ(lv_image_decoder_open(&dsc, c.path, nullptr), LV_RESULT_INVALID);
        // A refused open must leave no picture behind in the descriptor.
        EXPECT_EQ(dsc.decoded, nullptr);
        // The log holds the lines of both the info and the open call, so the warning may come from
        // either step.
        if(c.warning != nullptr) EXPECT_TRUE(logged(c.warning)) << log_text();
        else EXPECT_TRUE(log_.empty()) << log_text();
        // Byte 2 is the low byte of the flags. The length check keeps the empty file from being
        // indexed, and the magic is required because the flag is only looked for in headers that
        // start with it.
        if(c.bytes.size() >= 4 && c.bytes[0] == 0x19 && (c.bytes[2] & LV_IMAGE_FLAGS_COMPRESSED)) {
            EXPECT_TRUE(logged("Decompress failed")) << log_text();
        }
    }
    // Refused files must not leave entries in the cache.
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
}

// One file keeps its format when decoded and the other has a palette and is expanded, so the
// failure is tried on both kinds.
TEST_F(ImageFileTest, AReadErrorInThePixelsFailsTheImage) {
    drive_.put("/img/pic.image", make_image(pattern_picture(), "RGB888"));
    drive_.put("/img/pic_i2.image", make_image(pattern_picture(), "I2"));
    for(const char* path : {"/img/pic.image", "/img/pic_i2.image"}) {
        SCOPED_TRACE(path);
        // Cleared for each file so that the second cannot pass on the first one's message.
        log_.clear();
        /* The info step reads the header; the open step's first read of pixels fails. */
        drive_.fail_reads_after(1);
        lv_image_decoder_dsc_t dsc;
        EXPECT_EQ(lv_image_decoder_open(&dsc, path, nullptr), LV_RESULT_INVALID);
        EXPECT_FALSE(log_.empty());
        drive_.fail_reads_after(-1);
    }
}

} // namespace

namespace {

// The amount the heap claims to have in one piece. The test sets it, so a shortage can be staged
// without filling the real heap.
size_t largest_free_block = 0;
size_t report_largest_free_block() { return largest_free_block; }

// The smallest decoded picture here, the A8 one, takes 16384 bytes, so an allowance of 8192 above
// the reserve is too little for each file. The larger allowance adds 65536, the size of the
// picture at four bytes a pixel, and must be enough for each of them.
TEST_F(ImageFileTest, APictureTheHeapCannotHoldIsLoggedAndNotDecoded) {
    /* 128 x 128: 2 KiB as one-bit pixels, 64 KiB once decoded to 32-bit ones, 16 KiB as A8. */
    imagegen::Picture picture;
    picture.w = picture.h = 128;
    // A single opaque colour fits the two-entry palette of I1 and keeps the PNG small.
    for(uint32_t i = 0; i < 128 * 128; i++) picture.rgba.insert(picture.rgba.end(), {0, 0, 255, 255});
    drive_.put("/img/big_i1.image", make_image(picture, "I1"));
    drive_.put("/img/big_a8.image", make_image(picture, "A8"));
    drive_.put("/img/big_rgb.image", make_image(picture, "RGB888"));
    drive_.put("/img/big.png", png_from_rgba(128, 128, picture.rgba));
    // Set after the files are made, so that the staged shortage concerns the decoding alone.
    lv_mem_set_largest_free_cb(report_largest_free_block);
    for(const char* path : {"/img/big_i1.image", "/img/big_a8.image", "/img/big_rgb.image", "/img/big.png"}) {
        SCOPED_TRACE(path);
        // The refused attempt comes first, so the second open also shows that a refusal does not
        // stop the same file from loading once there is room.
        for(bool enough : {false, true}) {
            log_.clear();
            /* Short of the decoded pixels, not of the file's bytes (a few KiB). */
            largest_free_block = LV_MEM_TRY_RESERVE + (enough ? 128 * 128 * 4 + 8192 : 8192);
            lv_image_decoder_dsc_t dsc;
            const lv_result_t opened = lv_image_decoder_open(&dsc, path, nullptr);
            if(enough) {
                EXPECT_EQ(opened, LV_RESULT_OK) << log_text();
                if(opened == LV_RESULT_OK) lv_image_decoder_close(&dsc);
                // The successful open was cached with default arguments; without the drop, the
                // final count of 0 would fail.
                lv_image_cache_drop(path);
                continue;
            }
            EXPECT_EQ(opened, LV_RESULT_INVALID);
            EXPECT_EQ(dsc.decoded, nullptr);
            // The mark is added by capture for error-level lines, so this checks the level and the
            // next line checks the text.
            EXPECT_TRUE(logged("[Error]")) << log_text();
            EXPECT_TRUE(logged("Out of memory: a 128x128 image needs")) << log_text();
        }
    }
    // The callback outlives the fixture and must be removed here. The body uses only EXPECT
    // checks, which do not return early, so a failed check cannot skip this line.
    lv_mem_set_largest_free_cb(nullptr);
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
}

} // namespace
