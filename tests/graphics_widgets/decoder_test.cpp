/*
 * The image decoder framework: the order decoders are asked in, the info and open steps, the
 * image cache (hits, drops, eviction), the built-in descriptor and PNG decoders, and
 * premultiplication.
 */
#include "graphics/fs.h"
#include "graphics/image_cache.h"
#include "graphics/image_decoder.h"
#include "graphics/mem.h"
#include "png_bytes.h"
#include "ram_drive.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

class DecoderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Drives left registered by an earlier test go first, so they are not part of the block
        // count taken next.
        lv_fs_deinit();
        // Taken before the drive and the decoders are set up, so whatever they allocate must be
        // gone again when TearDown compares.
        blocks_before_ = lv_mem_get_block_count();
        drive_.install();
        lv_image_decoder_init();
        // The cache size outlives a test, and one test here shrinks it to 0, so each test starts
        // by restoring the default.
        lv_image_cache_resize(LV_CACHE_DEF_SIZE, true);
    }
    void TearDown() override {
        // Decoders and images still in the cache hold memory. They must be released before the
        // block count is compared, or a test that ends with a cached image would be reported as a
        // leak.
        lv_image_decoder_deinit();
        lv_fs_deinit();
        EXPECT_EQ(lv_mem_get_block_count(), blocks_before_) << "decoding leaked";
        EXPECT_EQ(drive_.open_files, 0) << "a decoder left a file open";
    }
    RamDrive drive_{'C', 5120};
    size_t blocks_before_ = 0;
};

/* Fake decoders that take sources whose path contains their tag, and log what they are asked. */
struct FakeDecoder {
    // Serves as the decoder's name, as the text to find in the path, and, through its first
    // letter, as the decoded pixel that shows which fake did the work.
    const char* tag;
    // Shared by the fakes of one test, so the entries show the order of calls across decoders.
    std::vector<std::string>* log;
    int opens = 0;
    int closes = 0;
};

lv_result_t fake_info(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc, lv_image_header_t* header) {
    auto* fake = static_cast<FakeDecoder*>(decoder->user_data);
    // Logged before the checks, so a decoder that refuses the source still shows that it was
    // asked.
    fake->log->push_back(std::string(fake->tag) + ".info");
    /* Read two bytes: the next decoder must still find the file at its start. */
    char first[2] = {};
    uint32_t got = 0;
    lv_fs_read(&dsc->file, first, 2, &got);
    // A file shorter than two bytes, or one that does not start with "OK", is refused even when
    // its path contains the tag.
    if(got != 2 || first[0] != 'O' || first[1] != 'K') return LV_RESULT_INVALID;
    // This is a substring match on a path, so "/img/beta_gamma.x" suits both beta and gamma, and
    // the source must be a string and not a descriptor.
    if(std::strstr(static_cast<const char*>(dsc->src), fake->tag) == nullptr) return LV_RESULT_INVALID;
    *header = lv_image_header_t{};
    header->magic = LV_IMAGE_HEADER_MAGIC;
    header->cf = LV_COLOR_FORMAT_L8;
    header->w = 2;
    header->h = 1;
    header->stride = 2;
    return LV_RESULT_OK;
}

lv_result_t fake_open(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t* dsc) {
    auto* fake = static_cast<FakeDecoder*>(decoder->user_data);
    fake->log->push_back(std::string(fake->tag) + ".open");
    fake->opens++;
    lv_draw_buf_t* buf = lv_draw_buf_create(2, 1, LV_COLOR_FORMAT_L8, 2);
    buf->data[0] = static_cast<uint8_t>(fake->tag[0]);
    // Marks the pixels as heap memory. fake_close does not free them, so the framework has to, and
    // the block count in TearDown checks that it did.
    buf->header.flags |= LV_IMAGE_FLAGS_ALLOCATED;
    dsc->decoded = buf;
    return LV_RESULT_OK;
}

void fake_close(lv_image_decoder_t* decoder, lv_image_decoder_dsc_t*) {
    static_cast<FakeDecoder*>(decoder->user_data)->closes++;
}

lv_image_decoder_t* add_fake(FakeDecoder* fake) {
    lv_image_decoder_t* d = lv_image_decoder_create();
    d->name = fake->tag;
    d->user_data = fake;
    lv_image_decoder_set_info_cb(d, fake_info);
    lv_image_decoder_set_open_cb(d, fake_open);
    lv_image_decoder_set_close_cb(d, fake_close);
    return d;
}

TEST_F(DecoderTest, DecodersAreAskedInCreationOrderUntilOneTakesTheSource) {
    // SetUp registered the built-in decoders, which would otherwise be asked as well.
    lv_image_decoder_deinit(); /* only the fakes */
    std::vector<std::string> log;
    FakeDecoder a{"alpha", &log}, b{"beta", &log}, c{"gamma", &log};
    add_fake(&a);
    add_fake(&b);
    add_fake(&c);
    drive_.put("/img/beta_gamma.x", "OK");
    lv_image_header_t header;
    ASSERT_EQ(lv_image_decoder_get_info("/img/beta_gamma.x", &header), LV_RESULT_OK);
    EXPECT_EQ(log, (std::vector<std::string>{"alpha.info", "beta.info"})) << "gamma also matches but comes later";
    EXPECT_EQ(header.w, 2u);

    log.clear();
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/img/beta_gamma.x", nullptr), LV_RESULT_OK);
    EXPECT_EQ(dsc.decoder, lv_image_decoder_get_by_name("beta"));
    EXPECT_EQ(dsc.decoded->data[0], 'b');
    // The info call before did not fill the cache, so open walks the decoders again: alpha
    // refuses, beta accepts and is then asked to open.
    EXPECT_EQ(log, (std::vector<std::string>{"alpha.info", "beta.info", "beta.open"}));
    lv_image_decoder_close(&dsc);
    EXPECT_EQ(b.closes, 1);

    std::vector<const char*> names;
    for(lv_image_decoder_t* d = lv_image_decoder_get_next(nullptr); d != nullptr; d = lv_image_decoder_get_next(d)) names.push_back(d->name);
    EXPECT_EQ(names, (std::vector<const char*>{"alpha", "beta", "gamma"}));
}

TEST_F(DecoderTest, SourcesNoDecoderTakesFailWithoutDecoding) {
    std::vector<std::string> log;
    FakeDecoder a{"alpha", &log};
    add_fake(&a);
    drive_.put("/img/other.x", "OK");
    drive_.put("/img/alpha_bad.x", "NO");
    lv_image_header_t header;
    lv_image_decoder_dsc_t dsc;
    EXPECT_EQ(lv_image_decoder_get_info("/img/other.x", &header), LV_RESULT_INVALID);
    EXPECT_EQ(lv_image_decoder_get_info("/img/alpha_bad.x", &header), LV_RESULT_INVALID);
    // No such file was put on the drive, so the open fails although the path contains the tag.
    EXPECT_EQ(lv_image_decoder_open(&dsc, "/img/missing_alpha.x", nullptr), LV_RESULT_INVALID);
    // The fixture installs only drive C, so this path has no driver behind it.
    EXPECT_EQ(lv_image_decoder_open(&dsc, "D:/img/alpha.x", nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(lv_image_decoder_open(&dsc, nullptr, nullptr), LV_RESULT_INVALID);
    EXPECT_EQ(a.opens, 0);
    // The test never initialises dsc, so a null here shows that a failed open clears the field
    // itself.
    EXPECT_EQ(dsc.decoded, nullptr);
}

TEST_F(DecoderTest, CachedImagesOpenWithoutDecodingUntilDropped) {
    std::vector<std::string> log;
    FakeDecoder a{"alpha", &log};
    add_fake(&a);
    drive_.put("/img/alpha.x", "OK");
    drive_.put("/img/alpha2.x", "OK");
    lv_image_decoder_dsc_t first, second;
    ASSERT_EQ(lv_image_decoder_open(&first, "/img/alpha.x", nullptr), LV_RESULT_OK);
    ASSERT_EQ(lv_image_decoder_open(&second, "/img/alpha.x", nullptr), LV_RESULT_OK);
    EXPECT_EQ(a.opens, 1);
    EXPECT_EQ(first.decoded, second.decoded) << "the second open shares the cached pixels";
    EXPECT_EQ(lv_image_cache_get_entry_count(), 1u);

    /* Dropped while open: the pixels stay valid for the users that have it open. */
    std::string copy_of_path = "/img/alpha.x";
    lv_image_cache_drop(copy_of_path.c_str());
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
    EXPECT_EQ(first.decoded->data[0], 'a');
    // Both users must close before the dropped pixels can be freed; the block count in TearDown
    // would show it if they were not.
    lv_image_decoder_close(&first);
    lv_image_decoder_close(&second);

    lv_image_decoder_dsc_t third;
    ASSERT_EQ(lv_image_decoder_open(&third, "/img/alpha.x", nullptr), LV_RESULT_OK);
    EXPECT_EQ(a.opens, 2) << "a dropped source is decoded again";
    lv_image_decoder_close(&third);

    /* No-cache opens decode every time and leave the cache alone. */
    lv_image_decoder_args_t args{};
    args.no_cache = true;
    lv_image_decoder_dsc_t fresh;
    ASSERT_EQ(lv_image_decoder_open(&fresh, "/img/alpha2.x", &args), LV_RESULT_OK);
    lv_image_decoder_close(&fresh);
    ASSERT_EQ(lv_image_decoder_open(&fresh, "/img/alpha2.x", &args), LV_RESULT_OK);
    lv_image_decoder_close(&fresh);
    // Two decodes of alpha.x so far, plus one for each of the two no-cache opens, makes 4.
    EXPECT_EQ(a.opens, 4);
    // The one entry is alpha.x from the third open; alpha2.x was never stored.
    EXPECT_EQ(lv_image_cache_get_entry_count(), 1u);

    // A null source empties the whole cache instead of dropping one entry.
    lv_image_cache_drop(nullptr);
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
    EXPECT_EQ(lv_image_cache_get_usage(), 0u);
}

TEST_F(DecoderTest, TheCacheEvictsTheLeastRecentlyUsedImageItNeedsRoomFor) {
    std::vector<std::string> log;
    FakeDecoder a{"alpha", &log};
    add_fake(&a);
    for(const char* p : {"/alpha1", "/alpha2", "/alpha3"}) drive_.put(p, "OK");
    // Opens and closes at once, so the image ends up cached but unused and may be evicted.
    // ASSERT_EQ returns from the lambda only, not from the test, and needs it to return void.
    auto touch = [](const char* path) {
        lv_image_decoder_dsc_t dsc;
        ASSERT_EQ(lv_image_decoder_open(&dsc, path, nullptr), LV_RESULT_OK);
        lv_image_decoder_close(&dsc);
    };
    touch("/alpha1");
    // The fakes all decode to the same 2 x 1 buffer, so this size holds for each image and the
    // limits below can be written as multiples of it.
    const uint32_t one = lv_image_cache_get_usage(); /* bytes of one fake image */
    ASSERT_GT(one, 0u);
    lv_image_cache_resize(2 * one, true);
    touch("/alpha2");
    touch("/alpha1"); /* alpha2 is now the oldest */
    // The cache holds alpha1 and alpha2, which fill it, so this third decode pushes out alpha2,
    // the one unused for longest.
    touch("/alpha3");
    EXPECT_EQ(a.opens, 3);
    touch("/alpha1");
    EXPECT_EQ(a.opens, 3) << "alpha1 stayed";
    // Decoding alpha2 again needs room too. alpha3 was used before alpha1, so alpha3 goes and the
    // cache stays at two images.
    touch("/alpha2");
    EXPECT_EQ(a.opens, 4) << "alpha2 was evicted";
    EXPECT_EQ(lv_image_cache_get_usage(), 2 * one);

    /* An image open by someone is never evicted, even when the cache overflows. */
    lv_image_cache_resize(one, true);
    lv_image_decoder_dsc_t held;
    ASSERT_EQ(lv_image_decoder_open(&held, "/alpha3", nullptr), LV_RESULT_OK);
    touch("/alpha1");
    EXPECT_EQ(held.decoded->data[0], 'a');
    lv_image_decoder_close(&held);

    /* A cache of 0 bytes caches nothing. */
    lv_image_cache_resize(0, true);
    EXPECT_FALSE(lv_image_cache_is_enabled());
    // Counted from here because the steps above decoded a few more times; each of the two opens
    // below must then add one.
    int before = a.opens;
    touch("/alpha1");
    touch("/alpha1");
    EXPECT_EQ(a.opens, before + 2);
}

TEST_F(DecoderTest, DeletingADecoderForgetsItsCachedImages) {
    std::vector<std::string> log;
    FakeDecoder a{"alpha", &log};
    lv_image_decoder_t* d = add_fake(&a);
    drive_.put("/alpha", "OK");
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/alpha", nullptr), LV_RESULT_OK);
    lv_image_decoder_close(&dsc);
    EXPECT_EQ(lv_image_cache_get_entry_count(), 1u);
    lv_image_decoder_delete(d);
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
    // Two things must hold for this to fail: no cached copy may answer for the path, and no
    // remaining decoder may accept the file.
    EXPECT_EQ(lv_image_decoder_open(&dsc, "/alpha", nullptr), LV_RESULT_INVALID);
}

/* The 9 x 9 one-bit picture of the firmware's load-error image, as an in-memory descriptor. */
struct IndexedPicture {
    // Two palette entries of 4 bytes, then 9 rows of 2 bytes, 26 in all. The descriptor points
    // into this array, so use the object in place: the dsc of a copy would still point at the
    // original's data.
    uint8_t data[8 + 9 * 2];
    lv_image_dsc_t dsc;
    IndexedPicture() {
        const uint8_t palette[8] = {0, 0, 0, 0, 0xFF, 0x00, 0xFF, 0xFF}; /* transparent, magenta */
        std::memcpy(data, palette, 8);
        for(int y = 0; y < 9; y++) {
            // Bit 8 is the left pixel and bit 0 the right one. The first and last rows are solid;
            // the others have both edges and one pixel of each diagonal. Row 1 is 0x101 | 0x80 |
            // 0x02 = 0x183, and in row 4 the diagonals meet, giving 0x111.
            uint16_t row = (y == 0 || y == 8) ? 0x1FF : static_cast<uint16_t>(0x101 | (1 << (8 - y)) | (1 << y));
            // The nine bits are packed to the left of two bytes, highest bit first. Row 1, 0x183,
            // becomes 0xC1 and 0x80: the first eight pixels, then the ninth in the top bit.
            data[8 + y * 2] = static_cast<uint8_t>(row >> 1);
            data[8 + y * 2 + 1] = static_cast<uint8_t>(row << 7);
        }
        dsc = lv_image_dsc_t{};
        dsc.header.magic = LV_IMAGE_HEADER_MAGIC;
        dsc.header.cf = LV_COLOR_FORMAT_I1;
        dsc.header.w = 9;
        dsc.header.h = 9;
        dsc.header.stride = 2;
        dsc.data = data;
        dsc.data_size = sizeof data;
    }
};

TEST_F(DecoderTest, DescriptorsAreDrawnInPlaceWithoutCaching) {
    IndexedPicture picture;
    EXPECT_EQ(lv_image_src_get_type(&picture.dsc), LV_IMAGE_SRC_VARIABLE);
    lv_image_header_t header;
    ASSERT_EQ(lv_image_decoder_get_info(&picture.dsc, &header), LV_RESULT_OK);
    EXPECT_EQ(header.cf, LV_COLOR_FORMAT_I1);
    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, &picture.dsc, nullptr), LV_RESULT_OK);
    EXPECT_STREQ(dsc.decoder->name, "BIN");
    // The address is that of the whole array, so the decoded data still starts with the palette
    // and the pixels follow it.
    EXPECT_EQ(dsc.decoded->data, picture.data) << "no copy";
    EXPECT_EQ(dsc.palette_size, 2u);
    EXPECT_EQ(dsc.palette[1].red, 0xFF);
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
    lv_image_decoder_close(&dsc);

    // One byte less than the 8 + 9 x 2 = 26 that the header calls for.
    picture.dsc.data_size = sizeof picture.data - 1;
    EXPECT_EQ(lv_image_decoder_get_info(&picture.dsc, &header), LV_RESULT_INVALID) << "data shorter than the header says";
    // The size is put back first, so the refusal below can only come from the colour format.
    picture.dsc.data_size = sizeof picture.data;
    picture.dsc.header.cf = LV_COLOR_FORMAT_UNKNOWN;
    EXPECT_EQ(lv_image_decoder_get_info(&picture.dsc, &header), LV_RESULT_INVALID);
}

TEST_F(DecoderTest, PremultiplyingABorrowedDescriptorWorksOnACopy) {
    uint8_t pixel[4] = {200, 100, 50, 128}; /* blue, green, red, alpha */
    lv_image_dsc_t image{};
    image.header.magic = LV_IMAGE_HEADER_MAGIC;
    image.header.cf = LV_COLOR_FORMAT_ARGB8888;
    image.header.w = 1;
    image.header.h = 1;
    image.header.stride = 4;
    image.data = pixel;
    image.data_size = 4;
    lv_image_decoder_args_t args{};
    args.premultiply = true;
    lv_image_decoder_dsc_t dsc;
    // A plain descriptor is opened in place, so premultiplying has to allocate new pixels or it
    // would change the caller's. The close below must free that copy, which the block count in
    // TearDown checks.
    ASSERT_EQ(lv_image_decoder_open(&dsc, &image, &args), LV_RESULT_OK);
    EXPECT_EQ(dsc.decoded->header.cf, LV_COLOR_FORMAT_ARGB8888_PREMULTIPLIED);
    EXPECT_TRUE(dsc.decoded->header.flags & LV_IMAGE_FLAGS_PREMULTIPLIED);
    // Green and red go the same way: (100 x 128 + 127) / 255 = 50 and (50 x 128 + 127) / 255 = 25.
    // Alpha is kept.
    const uint8_t expected[4] = {100, 50, 25, 128}; /* (200 x 128 + 127) / 255 = 100 ... */
    EXPECT_EQ(std::memcmp(dsc.decoded->data, expected, 4), 0);
    EXPECT_EQ(pixel[0], 200) << "the descriptor's own pixels are untouched";
    lv_image_decoder_close(&dsc);
}

TEST_F(DecoderTest, PngFilesDecodeToArgb8888) {
    /* 3 x 2: red, green, blue / half-transparent white, transparent, black. */
    const std::vector<uint8_t> rgba = {255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255,
                                       255, 255, 255, 128, 0, 0, 0, 0, 0, 0, 0, 255};
    const std::vector<uint8_t> png = png_from_rgba(3, 2, rgba);
    drive_.put("/img/pic.png", png);
    drive_.put("/img/PIC.PNG", png);
    drive_.put("/img/pic.bin", png);

    lv_image_header_t header;
    ASSERT_EQ(lv_image_decoder_get_info("/img/pic.png", &header), LV_RESULT_OK);
    EXPECT_EQ(header.cf, LV_COLOR_FORMAT_ARGB8888);
    EXPECT_EQ(header.w, 3u);
    EXPECT_EQ(header.h, 2u);
    EXPECT_EQ(lv_image_decoder_get_info("C:/img/PIC.PNG", &header), LV_RESULT_OK) << "the extension in any case";
    EXPECT_EQ(lv_image_decoder_get_info("/img/pic.bin", &header), LV_RESULT_INVALID) << "taken by extension only";

    lv_image_decoder_dsc_t dsc;
    ASSERT_EQ(lv_image_decoder_open(&dsc, "/img/pic.png", nullptr), LV_RESULT_OK);
    EXPECT_STREQ(dsc.decoder->name, "PNG");
    const lv_draw_buf_t* buf = dsc.decoded;
    ASSERT_EQ(buf->header.stride, 12u);
    for(uint32_t i = 0; i < 6; i++) {
        // Pixel 4 is row 1, column 1, at byte 12 + 4 = 16. The decoder stores blue first while
        // rgba has red first, so bytes 0 and 2 are compared crosswise.
        const uint8_t* p = buf->data + (i / 3) * buf->header.stride + (i % 3) * 4;
        SCOPED_TRACE("pixel " + std::to_string(i));
        EXPECT_EQ(p[0], rgba[i * 4 + 2]); /* blue */
        EXPECT_EQ(p[1], rgba[i * 4 + 1]);
        EXPECT_EQ(p[2], rgba[i * 4 + 0]);
        // Pixel 3 is white at alpha 128 and its colour bytes are still 255, so an open without
        // arguments does not premultiply.
        EXPECT_EQ(p[3], rgba[i * 4 + 3]);
    }
    // Read before the close, because buf belongs to the open descriptor.
    const uint32_t decoded_bytes = buf->data_size;
    lv_image_decoder_close(&dsc);
    // PIC.PNG was only asked for its info, which stores nothing, so pic.png is the single entry.
    EXPECT_EQ(lv_image_cache_get_entry_count(), 1u);
    EXPECT_EQ(lv_image_cache_get_usage(), decoded_bytes);

    /* The same bytes in memory, as a raw descriptor. */
    lv_image_dsc_t raw{};
    raw.header.magic = LV_IMAGE_HEADER_MAGIC;
    raw.header.cf = LV_COLOR_FORMAT_RAW_ALPHA;
    // Borrowed from the vector, which has to stay alive and unchanged until the close. Width and
    // height are left at 0, so the 3 expected below must come from the PNG header.
    raw.data = png.data();
    raw.data_size = static_cast<uint32_t>(png.size());
    ASSERT_EQ(lv_image_decoder_open(&dsc, &raw, nullptr), LV_RESULT_OK);
    EXPECT_EQ(dsc.decoded->header.w, 3u);
    EXPECT_EQ(dsc.decoded->data[2], 255) << "red of the first pixel";
    lv_image_decoder_close(&dsc);
}

TEST_F(DecoderTest, DamagedPngFilesAreNotDecoded) {
    const std::vector<uint8_t> png = png_from_rgba(2, 2, std::vector<uint8_t>(16, 200));
    std::vector<uint8_t> cut(png.begin(), png.begin() + static_cast<ptrdiff_t>(png.size() / 2));
    std::vector<uint8_t> bad_head = png;
    // Byte 1 is the 'P' of the PNG signature.
    bad_head[1] = 'Q';
    std::vector<uint8_t> huge = png;
    // The width follows the 8-byte signature, the chunk length and the chunk type, so it starts at
    // byte 16 with its highest byte. A width of 2 becomes 0x7F000002, over two thousand million
    // pixels.
    huge[16] = 0x7F; /* width far beyond anything the device shows */
    drive_.put("/cut.png", cut);
    drive_.put("/head.png", bad_head);
    drive_.put("/huge.png", huge);
    drive_.put("/empty.png", std::vector<uint8_t>{});
    for(const char* path : {"/cut.png", "/head.png", "/huge.png", "/empty.png"}) {
        SCOPED_TRACE(path);
        lv_image_decoder_dsc_t dsc;
        // The fixture checks apply to these failures too: whatever was allocated or opened before
        // the damage was noticed must be released by the time TearDown looks.
        EXPECT_EQ(lv_image_decoder_open(&dsc, path, nullptr), LV_RESULT_INVALID);
    }
    EXPECT_EQ(lv_image_cache_get_entry_count(), 0u);
}

} // namespace
