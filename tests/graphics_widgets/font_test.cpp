/*
 * Fonts: the binary font loader on files made by fontgen from Debian's fonts, the compiled-in
 * format, glyph lookup through character maps and fallbacks, and the loader's checks against
 * damaged files.
 */
#include "graphics/binfont_format.h"
#include "graphics/font.h"
#include "graphics/fs.h"
#include "graphics/mem.h"
#include "ram_drive.h"
#include "test_fonts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace {

// Reads the whole host file into memory so that tests can damage a copy byte by byte. A file that
// does not open fails the test through EXPECT and yields an empty vector instead of stopping, so
// callers that need the content must check it, as DamagedFilesAreRefused does by loading the
// undamaged bytes first.
std::vector<uint8_t> read_host_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

/* The rows of a glyph as text, '#' for covered pixels. */
std::vector<std::string> glyph_rows(const lv_font_t* font, uint32_t letter) {
    // Only the descriptor is passed on for the bitmap, so when the glyph comes from a fallback,
    // the pixels come from that fallback too. A missing glyph gives no rows, so two missing glyphs
    // compare equal; callers comparing fonts must check first that the glyph exists.
    lv_font_glyph_dsc_t g;
    if(!lv_font_get_glyph_dsc(font, &g, letter, 0)) return {};
    const uint8_t* bitmap = lv_font_get_glyph_bitmap(&g);
    std::vector<std::string> rows;
    for(int y = 0; y < g.box_h; y++) {
        std::string row;
        for(int x = 0; x < g.box_w; x++) {
            // Pixels are packed without padding between rows, so the index runs over the whole
            // box, and the format value doubles as the bits per pixel. With 1 bit and a box 4
            // wide, pixel (1, 2) is bit 9: byte 1, shifted right by 8 - 1 - 1 = 6.
            uint32_t bit = static_cast<uint32_t>(y * g.box_w + x) * g.format;
            uint32_t v = (bitmap[bit / 8] >> (8 - g.format - bit % 8)) & ((1u << g.format) - 1);
            // Grey levels are flattened here: for A2 and A4 any nonzero value becomes '#', so
            // comparing rows compares shapes, not shades.
            row += v ? '#' : '.';
        }
        rows.push_back(row);
    }
    return rows;
}

class FontTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drivers left registered by an earlier test must go before the blocks are counted, or
        // their release in TearDown would upset the balance.
        lv_fs_deinit();
        blocks_before_ = lv_mem_get_block_count();
        drive_.install();
        drive_.put_host_file("/fonts/fixed_5x7.font", TEST_FONT_5X7);
        drive_.put_host_file("/fonts/sans_a4.font", TEST_FONT_SANS_A4);
        drive_.put_host_file("/fonts/sans_a2.font", TEST_FONT_SANS_A2);
    }
    void TearDown() override {
        // The registry has to give back its own memory before the count is compared. A test that
        // stops at an ASSERT before destroying its font also fails here, so a leak reported after
        // another failure may only be its echo.
        lv_fs_deinit();
        EXPECT_EQ(lv_mem_get_block_count(), blocks_before_) << "fonts leaked";
        EXPECT_EQ(drive_.open_files, 0);
    }
    // As a member, the drive outlives TearDown, so its open file count can still be read after the
    // registry is gone. Being drive C, it also serves the tests' paths that carry no letter.
    RamDrive drive_{'C', 5120};
    size_t blocks_before_ = 0;
};

TEST_F(FontTest, LoadedBitmapFontHasTheSourceFontsMetricsAndShapes) {
    lv_font_t* font = lv_binfont_create("/fonts/fixed_5x7.font");
    ASSERT_NE(font, nullptr);
    EXPECT_EQ(lv_font_get_line_height(font), 7);
    EXPECT_EQ(font->base_line, 1);
    lv_font_glyph_dsc_t g;
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'H', 0));
    EXPECT_EQ(g.resolved_font, font);
    EXPECT_EQ(g.adv_w, 5);
    EXPECT_EQ(g.format, LV_FONT_GLYPH_FORMAT_A1);
    EXPECT_EQ(g.ofs_y, 0);
    // Six rows standing on the base line at offset 0, plus the one row below it, fill the line
    // height of 7.
    EXPECT_EQ(glyph_rows(font, 'H'), (std::vector<std::string>{"#..#", "#..#", "####", "#..#", "#..#", "#..#"}));
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, 'g', 0));
    EXPECT_EQ(g.ofs_y, -1) << "a descender reaches below the base line";
    EXPECT_EQ(glyph_rows(font, 'g'), (std::vector<std::string>{".###", "#..#", ".##.", "#...", ".###"}));
    ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, ' ', 0));
    EXPECT_EQ(g.adv_w, 5);
    EXPECT_EQ(g.box_w * g.box_h, 0) << "a space has no bitmap";
    // The descriptor lookup succeeds for a space but there is no bitmap, so code that draws must
    // cope with a null pointer after a successful lookup.
    EXPECT_EQ(lv_font_get_glyph_bitmap(&g), nullptr);
    lv_binfont_destroy(font);
}

TEST_F(FontTest, LoadedAndCompiledInFormsOfOneFontAgreeOnEveryGlyph) {
    /* The build makes both from the same Debian font: fontgen's file writer and the loader must
     * give what its C-source writer and the compiled-in lookup give. */
    lv_font_t* loaded = lv_binfont_create("/fonts/fixed_5x7.font");
    ASSERT_NE(loaded, nullptr);
    const lv_font_t* compiled = &test_font_5x7_compiled;
    int compared = 0;
    for(uint32_t c = 0x20; c < 0x2600; c++) {
        lv_font_glyph_dsc_t a, b;
        bool in_loaded = lv_font_get_glyph_dsc(loaded, &a, c, 0);
        bool in_compiled = lv_font_get_glyph_dsc(compiled, &b, c, 0);
        // Both lookups must agree before any field is compared, since a descriptor from a failed
        // lookup holds no glyph to compare.
        ASSERT_EQ(in_loaded, in_compiled) << "U+" << std::hex << c;
        if(!in_loaded) continue;
        EXPECT_EQ(a.adv_w, b.adv_w);
        EXPECT_EQ(a.box_w, b.box_w);
        EXPECT_EQ(a.box_h, b.box_h);
        EXPECT_EQ(a.ofs_x, b.ofs_x);
        EXPECT_EQ(a.ofs_y, b.ofs_y);
        EXPECT_EQ(glyph_rows(loaded, c), glyph_rows(compiled, c)) << "U+" << std::hex << c;
        compared++;
    }
    // 95 is the printable ASCII range, 0x20 to 0x7E. The exact count keeps the test from passing
    // when both forms lack the same glyphs, since the loop skips those.
    EXPECT_EQ(compared, 95 + kTestFont5x7Symbols);
    lv_binfont_destroy(loaded);
}

TEST_F(FontTest, SparseMapsFindTheirCodePointsAndNothingBetween) {
    lv_font_t* font = lv_binfont_create("/fonts/fixed_5x7.font");
    ASSERT_NE(font, nullptr);
    /* The symbols are few and far apart: fontgen puts them in a sparse map. */
    for(uint32_t c : {0x00B0u, 0x2039u, 0x203Au, 0x25B6u, 0x221Eu}) EXPECT_GT(lv_font_get_glyph_width(font, c, 0), 0) << std::hex << c;
    // Mostly direct neighbours of mapped code points: 0x1F and 0x7F enclose the ASCII range,
    // 0x25B5 and 0x25B7 enclose 0x25B6. A lookup that settled for the nearest entry would give a
    // width here, while a missing glyph has width 0.
    for(uint32_t c : {0x00B1u, 0x2038u, 0x25B5u, 0x25B7u, 0x10FFFFu, 0x7Fu, 0x1Fu}) {
        EXPECT_EQ(lv_font_get_glyph_width(font, c, 0), 0) << std::hex << c;
    }
    lv_binfont_destroy(font);
}

TEST_F(FontTest, GlyphsMissingFromAFontComeFromItsFallback) {
    lv_font_t* sans = lv_binfont_create("/fonts/sans_a4.font"); /* ASCII only */
    ASSERT_NE(sans, nullptr);
    lv_font_glyph_dsc_t g;
    EXPECT_FALSE(lv_font_get_glyph_dsc(sans, &g, 0x25B6, 0));
    // A failed lookup clears the resolved font, so a descriptor that was never initialised or was
    // used before does not point to a stale font.
    EXPECT_EQ(g.resolved_font, nullptr);
    // The fallback is a compiled-in font with static lifetime, so it stays valid for as long as
    // the loaded font refers to it.
    sans->fallback = &test_font_5x7_compiled;
    ASSERT_TRUE(lv_font_get_glyph_dsc(sans, &g, 0x25B6, 0));
    EXPECT_EQ(g.resolved_font, &test_font_5x7_compiled);
    EXPECT_EQ(glyph_rows(sans, 0x25B6), glyph_rows(&test_font_5x7_compiled, 0x25B6));
    ASSERT_TRUE(lv_font_get_glyph_dsc(sans, &g, 'A', 0));
    EXPECT_EQ(g.resolved_font, sans) << "the font's own glyph wins over the fallback";
    lv_binfont_destroy(sans);
}

TEST_F(FontTest, OutlineFontsKeepTheirGreyLevels) {
    struct Case {
        const char* path;
        lv_font_glyph_format_t format;
    };
    for(const Case& tc : {Case{"/fonts/sans_a4.font", LV_FONT_GLYPH_FORMAT_A4}, Case{"/fonts/sans_a2.font", LV_FONT_GLYPH_FORMAT_A2}}) {
        SCOPED_TRACE(tc.path);
        lv_font_t* font = lv_binfont_create(tc.path);
        ASSERT_NE(font, nullptr);
        /* The round O has edge pixels between empty and full; the stems of H are full. */
        bool partial = false, full = false;
        for(uint32_t letter : {'O', 'H'}) {
            lv_font_glyph_dsc_t g;
            ASSERT_TRUE(lv_font_get_glyph_dsc(font, &g, letter, 0));
            EXPECT_EQ(g.format, tc.format);
            const uint8_t* bitmap = lv_font_get_glyph_bitmap(&g);
            // The full value is 15 for A4 and 3 for A2, so the same test of partial and full
            // coverage serves both depths.
            const uint32_t max = (1u << g.format) - 1;
            for(int i = 0; i < g.box_w * g.box_h; i++) {
                uint32_t bit = static_cast<uint32_t>(i) * g.format;
                uint32_t v = (bitmap[bit / 8] >> (8 - g.format - bit % 8)) & max;
                // Each flag listens to one letter only: grey found in H or full pixels found in O
                // prove nothing about the property being tested.
                partial |= letter == 'O' && v > 0 && v < max;
                full |= letter == 'H' && v == max;
            }
        }
        EXPECT_TRUE(partial);
        EXPECT_TRUE(full);
        EXPECT_GT(lv_font_get_line_height(font), 9);
        lv_binfont_destroy(font);
    }
}

TEST_F(FontTest, MissingOrUnreadableFilesGiveNoFont) {
    EXPECT_EQ(lv_binfont_create("/fonts/none.font"), nullptr);
    // The path itself exists on drive C, so only the letter without a driver can make this fail.
    EXPECT_EQ(lv_binfont_create("Q:/fonts/fixed_5x7.font"), nullptr);
    // From here the file opens but its first read fails. This comes after the other cases so that
    // the read error cannot be the reason they give no font; TearDown then checks that the loader
    // closed the file.
    drive_.fail_reads_after(0);
    EXPECT_EQ(lv_binfont_create("/fonts/fixed_5x7.font"), nullptr);
}

/* Little-endian field writers for damaging a good file on purpose. */
void put16(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
    put16(f, at, v & 0xFFFF);
    put16(f, at + 2, v >> 16);
}
uint32_t get32(const std::vector<uint8_t>& f, size_t at) {
    // The top byte is cast before shifting because a byte of 0x80 or more shifted by 24 does not
    // fit a signed int. The lower bytes reach at most bit 23 and need no cast.
    return f[at] | (f[at + 1] << 8) | (f[at + 2] << 16) | (static_cast<uint32_t>(f[at + 3]) << 24);
}

// Lambdas without captures convert to this plain function pointer, so a new case must work from
// the file bytes alone.
struct DamageCase {
    const char* name;
    void (*damage)(std::vector<uint8_t>& file);
};

TEST_F(FontTest, DamagedFilesAreRefused) {
    const std::vector<uint8_t> good = read_host_file(TEST_FONT_5X7);
    lv_font_t* base = lv_binfont_create_from_buffer(good.data(), static_cast<uint32_t>(good.size()));
    ASSERT_NE(base, nullptr) << "the undamaged file must load";
    lv_binfont_destroy(base);
    // Each case breaks one property of a file known to load, so a refusal can be put down to that
    // property. Some values are picked for the arithmetic: a bitmap offset of 0xFFFFFFF0 plus a
    // size of 16 or more wraps past 32 bits to a small sum, which a plain end check would accept,
    // and 0x30 lies within the ASCII range already mapped.
    const DamageCase cases[] = {
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
        {"header cut short", [](std::vector<uint8_t>& f) { f.erase(f.begin() + LV_BINFONT_HEADER_SIZE - 1, f.end()); }},
        {"bitmaps cut short", [](std::vector<uint8_t>& f) { f.pop_back(); }},
        {"wrong magic", [](std::vector<uint8_t>& f) { f[0] = 'X'; }},
        {"unknown version", [](std::vector<uint8_t>& f) { put16(f, LV_BINFONT_OFS_VERSION, 2); }},
        {"header size too small", [](std::vector<uint8_t>& f) { put16(f, LV_BINFONT_OFS_HEADER_SIZE, 39); }},
        {"3 bits per pixel", [](std::vector<uint8_t>& f) { f[LV_BINFONT_OFS_BPP] = 3; }},
        {"line height 0", [](std::vector<uint8_t>& f) { put16(f, LV_BINFONT_OFS_LINE_HEIGHT, 0); }},
        {"no glyphs", [](std::vector<uint8_t>& f) { put32(f, LV_BINFONT_OFS_GLYPH_COUNT, 0); }},
        {"glyph index beyond the file", [](std::vector<uint8_t>& f) { put32(f, LV_BINFONT_OFS_GLYPH_COUNT, 0x8000); }},
        {"cmaps beyond the file", [](std::vector<uint8_t>& f) { put16(f, LV_BINFONT_OFS_CMAP_COUNT, 0xFFFF); }},
        {"bitmap block offset wraps", [](std::vector<uint8_t>& f) { put32(f, LV_BINFONT_OFS_BITMAP_OFFSET, 0xFFFFFFF0u); }},
        {"range map gives glyph ids past the index",
         [](std::vector<uint8_t>& f) { put16(f, get32(f, LV_BINFONT_OFS_CMAP_OFFSET) + LV_BINFONT_CMAP_OFS_GLYPH_START, 60); }},
        {"glyph id 0 used by a map",
         [](std::vector<uint8_t>& f) { put16(f, get32(f, LV_BINFONT_OFS_CMAP_OFFSET) + LV_BINFONT_CMAP_OFS_GLYPH_START, 0); }},
        {"unknown map type", [](std::vector<uint8_t>& f) { f[get32(f, LV_BINFONT_OFS_CMAP_OFFSET) + LV_BINFONT_CMAP_OFS_TYPE] = 7; }},
        {"overlapping maps",
         [](std::vector<uint8_t>& f) {
             /* The sparse map (second) starts inside the range map (first). */
             put32(f, get32(f, LV_BINFONT_OFS_CMAP_OFFSET) + LV_BINFONT_CMAP_SIZE + LV_BINFONT_CMAP_OFS_RANGE_START, 0x30);
         }},
        {"sparse list out of order",
         [](std::vector<uint8_t>& f) {
             size_t map = get32(f, LV_BINFONT_OFS_CMAP_OFFSET) + LV_BINFONT_CMAP_SIZE;
             size_t list = get32(f, map + LV_BINFONT_CMAP_OFS_LIST_OFFSET);
             // List entries are 16 bits wide, so this overwrites the second one. Whatever the
             // first entry holds, 0 cannot be greater than it, and the ascending order is broken.
             put16(f, list + 2, 0);
         }},
        {"sparse list beyond its range",
         [](std::vector<uint8_t>& f) {
             size_t map = get32(f, LV_BINFONT_OFS_CMAP_OFFSET) + LV_BINFONT_CMAP_SIZE;
             // A range of two code points leaves room for offsets 0 and 1 only, while the list has
             // more symbols than that.
             put16(f, map + LV_BINFONT_CMAP_OFS_RANGE_LENGTH, 2);
         }},
        {"glyph bitmap beyond the block",
         [](std::vector<uint8_t>& f) { put32(f, get32(f, LV_BINFONT_OFS_INDEX_OFFSET) + 2 * LV_BINFONT_GLYPH_SIZE, 0x10000); }},
        {"advance too large for the format",
         [](std::vector<uint8_t>& f) {
             // Skips the record of glyph id 0, which maps may not use, and changes the first real
             // glyph.
             put16(f, get32(f, LV_BINFONT_OFS_INDEX_OFFSET) + LV_BINFONT_GLYPH_SIZE + LV_BINFONT_GLYPH_OFS_ADV_W, 0x1000);
         }},
    };
    for(const DamageCase& tc : cases) {
        SCOPED_TRACE(tc.name);
        // A fresh copy for each case keeps damage from piling up. TearDown's block and file counts
        // cover all the refusals together, so a leak there does not say which case caused it.
        std::vector<uint8_t> file = good;
        tc.damage(file);
        drive_.put("/fonts/bad.font", file);
        EXPECT_EQ(lv_binfont_create("/fonts/bad.font"), nullptr);
    }
}

TEST_F(FontTest, RandomlyDamagedFilesNeverReadOutOfBounds) {
    /* Under AddressSanitizer an out-of-bounds read during loading or lookup fails the test. */
    const std::vector<uint8_t> good = read_host_file(TEST_FONT_5X7);
    // Every run tries different damage. To repeat one, put the seed reported with the failure
    // here: the generator's whole sequence follows from it.
    const uint32_t seed = std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    int loaded = 0;
    for(int round = 0; round < 1500; round++) {
        std::vector<uint8_t> file = good;
        int flips = 1 + static_cast<int>(rng() % 4);
        for(int k = 0; k < flips; k++) {
            /* Mostly the header, maps and index, where the structure lives. */
            size_t at = rng() % 2 ? rng() % std::min<size_t>(file.size(), 400) : rng() % file.size();
            file[at] = static_cast<uint8_t>(rng());
        }
        // About one round in eight is also cut, to a length from 0 up to one byte less than
        // before.
        if(rng() % 8 == 0) file.erase(file.begin() + static_cast<ptrdiff_t>(rng() % file.size()), file.end());
        lv_font_t* font = lv_binfont_create_from_buffer(file.data(), static_cast<uint32_t>(file.size()));
        if(font == nullptr) continue;
        loaded++;
        for(uint32_t c = 0; c < 0x2600; c += 1) {
            lv_font_glyph_dsc_t g;
            // The rows are thrown away; reading every pixel is the point. glyph_rows relies on the
            // box sizes it is given, so a loader that let a bad box or bitmap offset through would
            // be caught here.
            if(lv_font_get_glyph_dsc(font, &g, c, 0)) glyph_rows(font, c);
        }
        lv_binfont_destroy(font);
    }
    EXPECT_GT(loaded, 0) << "some damage (inside bitmaps) leaves a loadable font";
}

} // namespace
