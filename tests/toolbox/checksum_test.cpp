/* CRC-32 of buffers and the block run-length coding. */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "toolbox/crc32/crc32.h"
#include "toolbox/rle/rle.h"
#include "toolbox_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(Crc32Test, KnownVectors) {
    // Every checksum starts from seed 0, so the empty input has to give the seed back as 0. The
    // two 32-byte cases hold one repeated value each, 0x00 and 0xFF, where skipped or miscounted
    // bytes would otherwise be hard to notice.
    const struct {
        std::string data;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"123456789", 0xCBF43926u},
        {"a", 0xE8B7BE43u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
        {std::string(32, '\0'), 0x190A55ADu},
        {std::string(32, '\xff'), 0xFF6CAB0Bu},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(crc32_calc_buffer(0, c.data.data(), c.data.size()), c.crc) << "\"" << c.data << "\"";
    }
}

TEST(Crc32Test, ContinuingOverPiecesEqualsTheWhole) {
    const std::string data = "123456789";
    // The bound is inclusive, so splits run from 0 to 9 and each piece is empty once. At split 9
    // the second call gets no bytes and must return the running value unchanged.
    for(size_t split = 0; split <= data.size(); split++) {
        const uint32_t first = crc32_calc_buffer(0, data.data(), split);
        EXPECT_EQ(crc32_calc_buffer(first, data.data() + split, data.size() - split), 0xCBF43926u) << split;
    }
}

// Joins the items by strlen, so an item can't hold a zero byte. Nothing marks where an item ended:
// the caller must pass a blk_size that fits the items' length.
Bytes blocks(std::initializer_list<const char*> items) {
    Bytes out;
    for(const char* item : items) out.insert(out.end(), item, item + std::strlen(item));
    return out;
}

struct RleCase {
    const char* name;
    Bytes input;
    size_t blk_size;
    // A control byte below 0x80 is a run count followed by one block. With the top bit set, the
    // low seven bits count the literal blocks that follow: {0x82, 'q', 'q', 'q', 'q'} at blk_size
    // 2 is two blocks of two bytes.
    Bytes encoded;
};

TEST(RleTest, RecordsChosenForTheInput) {
    // Whether a repeat becomes a run depends on what precedes it. Three equal blocks at the start
    // become {3, 'q'}, while three in the middle of a literal stay in it, because leaving the
    // literal and starting another would cost more control bytes. Five after a literal do end it.
    const RleCase cases[] = {
        {"six equal blocks: one run", blocks({"abc", "abc", "abc", "abc", "abc", "abc"}), 3, {6, 'a', 'b', 'c'}},
        {"x y x y: one literal of four", blocks({"x", "y", "x", "y"}), 1, {0x84, 'x', 'y', 'x', 'y'}},
        {"x y then five z: literal of two, run of five", blocks({"x", "y", "z", "z", "z", "z", "z"}), 1,
            {0x82, 'x', 'y', 5, 'z'}},
        {"two equal blocks stay literal", blocks({"qq", "qq"}), 2, {0x82, 'q', 'q', 'q', 'q'}},
        {"three equal blocks make a run", blocks({"q", "q", "q"}), 1, {3, 'q'}},
        {"a short repeat inside a literal", blocks({"a", "b", "b", "b", "c"}), 1, {0x85, 'a', 'b', 'b', 'b', 'c'}},
        {"a trailing partial block is dropped", blocks({"ab", "ab", "ab", "a"}), 2, {3, 'a', 'b'}},
        {"empty input", {}, 4, {}},
    };
    for(const auto& c : cases) {
        Bytes out(c.input.size() * 2 + 8);
        // The 99 shows that the length is really written. For the empty input it must become 0; if
        // left alone, the resize would grow the buffer to 99 bytes and the comparison would fail.
        size_t length = 99;
        ASSERT_TRUE(rle_compress(c.input.data(), c.input.size(), out.data(), out.size(), c.blk_size, &length)) << c.name;
        out.resize(length);
        EXPECT_EQ(out, c.encoded) << c.name;
    }
}

TEST(RleTest, LongRunsSplitAt127) {
    const Bytes input(200 * 2, 7);
    Bytes out(16);
    size_t length = 0;
    ASSERT_TRUE(rle_compress(input.data(), input.size(), out.data(), out.size(), 2, &length));
    out.resize(length);
    // The count has seven bits, so 200 blocks of two bytes become runs of 127 and 73, each with
    // its own copy of the block.
    EXPECT_EQ(out, (Bytes{127, 7, 7, 73, 7, 7}));
}

TEST(RleTest, LongLiteralsSplitAt127) {
    Bytes input(300);
    // Neighbouring bytes differ by 7, or by 8 from index 255 to 256, so no two adjacent blocks are
    // equal and no run can form.
    for(size_t index = 0; index < input.size(); index++) input[index] = uint8_t(index * 7 + index / 256);
    Bytes out(400);
    size_t length = 0;
    ASSERT_TRUE(rle_compress(input.data(), input.size(), out.data(), out.size(), 1, &length));
    // 300 literals split into 127 + 127 + 46, which adds three control bytes. Each full record
    // takes 128 bytes, so the control bytes sit at 0, 128 and 256.
    ASSERT_EQ(length, 300u + 3);
    EXPECT_EQ(out[0], 0xFF);
    EXPECT_EQ(out[128], 0xFF);
    EXPECT_EQ(out[256], 0x80 | 46);
}

TEST(RleTest, DestinationBoundIsExact) {
    const Bytes input = blocks({"x", "y", "z", "z", "z", "z", "z"});
    const size_t needed = 5;
    for(size_t capacity = 0; capacity <= needed; capacity++) {
        // One byte more than the capacity passed to the encoder serves as a guard, and keeps the
        // buffer non-empty when the capacity is 0.
        Bytes out(capacity + 1, 0xEE);
        size_t length = 99;
        const bool ok = rle_compress(input.data(), input.size(), out.data(), capacity, 1, &length);
        EXPECT_EQ(ok, capacity == needed) << capacity;
        // A failed call must set the length to 0, not leave the 99 or report a partial size.
        EXPECT_EQ(length, ok ? needed : 0u) << capacity;
        EXPECT_EQ(out[capacity], 0xEE) << "nothing written past the destination, capacity " << capacity;
    }
}

TEST(RleTest, RoundTripsIncludingWorstCases) {
    // All generated inputs draw from this one generator in table order. Adding or moving a
    // generated case changes the data of the cases after it, though a given table yields the same
    // data on each run.
    std::mt19937 random(1234);
    const auto noise = [&](size_t size) {
        Bytes out(size);
        for(auto& byte : out) byte = uint8_t(random());
        return out;
    };
    const auto runs = [&](size_t size, size_t blk) {
        Bytes out;
        while(out.size() < size) {
            const Bytes block = noise(blk);
            // Counts go from 0 to 8, which covers both sides of the choice between literal and
            // run. A count of 0 adds nothing and the loop draws another block.
            const size_t count = random() % 9;
            for(size_t index = 0; index < count && out.size() < size; index++) out.insert(out.end(), block.begin(), block.end());
        }
        // Cuts to whole blocks, since the encoder drops a trailing partial block and the round
        // trip would then come back short.
        out.resize(size / blk * blk);
        return out;
    };
    const struct {
        const char* name;
        Bytes input;
        size_t blk_size;
    } cases[] = {
        {"noise, 1-byte blocks", noise(5000), 1},
        {"noise, rgb blocks", noise(3 * 2000), 3},
        {"one value", Bytes(10000, 0x55), 1},
        {"short runs of every length", runs(30000, 3), 3},
        {"pairs: the worst case for literals", [] {
             Bytes out;
             // Two equal blocks don't pay for a run, so these pairs (0 0 1 1 2 2 and so on,
             // wrapping after 255) give the encoder repeats everywhere but nothing to gain.
             for(int index = 0; index < 2000; index++) out.insert(out.end(), {uint8_t(index), uint8_t(index)});
             return out;
         }(), 1},
    };
    for(const auto& c : cases) {
        const size_t blocks_in = c.input.size() / c.blk_size;
        /* One control byte per 127 literal blocks is the most the coding can add. */
        const size_t bound = c.input.size() + (blocks_in + 126) / 127;
        // The destination has exactly the bound's size, so a single wasted control byte makes the
        // call fail. For 5000 one-byte blocks that is 5000 + 40 = 5040 bytes.
        Bytes encoded(bound);
        size_t encoded_length = 0;
        ASSERT_TRUE(rle_compress(c.input.data(), c.input.size(), encoded.data(), encoded.size(), c.blk_size, &encoded_length))
            << c.name;
        Bytes decoded(c.input.size());
        size_t decoded_length = 0;
        ASSERT_TRUE(rle_decompress(encoded.data(), encoded_length, decoded.data(), decoded.size(), c.blk_size, &decoded_length))
            << c.name;
        EXPECT_EQ(decoded_length, c.input.size()) << c.name;
        EXPECT_TRUE(decoded == c.input) << c.name;
    }
}

TEST(RleTest, DecompressionRefusesBadRecords) {
    // Each record breaks one rule: it promises more input than follows, produces more than
    // dest_len, or has a count of zero. The run of 10 into 9 bytes misses by one, and zero is
    // refused in both the run and the literal form.
    const struct {
        const char* name;
        Bytes encoded;
        size_t blk_size;
        size_t dest_len;
    } cases[] = {
        {"literal count past the input", {0x84, 'a', 'b', 'c'}, 1, 16},
        {"run without its block", {5, 'a'}, 2, 16},
        {"output larger than the destination", {10, 'a'}, 1, 9},
        {"literal larger than the destination", {0x83, 'a', 'b', 'c'}, 1, 2},
        {"count of zero", {0x00, 'a'}, 1, 16},
        {"literal count of zero", {0x80}, 1, 16},
    };
    for(const auto& c : cases) {
        Bytes out(c.dest_len + 1, 0xEE);
        size_t length = 99;
        EXPECT_FALSE(rle_decompress(c.encoded.data(), c.encoded.size(), out.data(), c.dest_len, c.blk_size, &length)) << c.name;
        EXPECT_EQ(out[c.dest_len], 0xEE) << c.name;
    }
}

TEST(RleTest, DecompressionFillsSingleByteRunsAndCopiesWideOnes) {
    // Decodes to 4 + 1 + 2 = 7 bytes. The decoder has to accept a run of two, although the encoder
    // leaves two equal blocks literal.
    const Bytes encoded = {4, 'z', 0x81, 'k', 2, 'x'};
    Bytes out(16);
    size_t length = 0;
    ASSERT_TRUE(rle_decompress(encoded.data(), encoded.size(), out.data(), out.size(), 1, &length));
    EXPECT_EQ(std::string(out.begin(), out.begin() + length), "zzzzkxx");

    const Bytes wide = {3, 1, 2, 3};
    ASSERT_TRUE(rle_decompress(wide.data(), wide.size(), out.data(), out.size(), 3, &length));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + length), (Bytes{1, 2, 3, 1, 2, 3, 1, 2, 3}));
}

class RleDeathTest : public toolbox_test::Fixture {};

// Unlike bad input, which makes the functions return false, a block size of zero must stop the
// program at a check.
TEST_F(RleDeathTest, BlockSizeZeroIsAProgrammingError) {
    MIVO_EXPECT_CRASH(mivo_test::run([] {
        uint8_t byte = 0;
        size_t length;
        rle_compress(&byte, 1, &byte, 1, 0, &length);
    }),
        "mivo_check failed");
}

} // namespace
