/* The heatshrink and gzip stream decoders over an in-memory source. */
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "heatshrink_test_encoder.h"
#include "host_tools.h"
#include "toolbox/compress/compress.h"
#include "toolbox_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

/* The compressed input: hands out at most `chunk` bytes a call; fails once `fail_at` bytes
 * were given (when set). */
struct Source {
    Bytes data;
    size_t position = 0;
    size_t chunk = SIZE_MAX;
    // Compared with the position at the start of a call, so the call that crosses it still
    // succeeds. With fail_at 100, a read of 64 at position 64 can deliver up to position 128, and
    // the next one returns -1.
    size_t fail_at = SIZE_MAX;
    // Counts failed and empty reads too, so tests can tell when a decoder keeps asking a source
    // that has nothing more to give.
    int calls = 0;

    // Static, so that it can be passed as the decoder's read callback with the Source as its
    // context. The end of the data shows as 0, an error as -1.
    static int32_t read(void* context, uint8_t* buffer, size_t size) {
        auto* source = static_cast<Source*>(context);
        source->calls++;
        if(source->position >= source->fail_at) return -1;
        // The position never passes the end of the data, because each step is limited to what
        // remains. The subtraction therefore can't wrap, and at the end the count is 0.
        const size_t count = std::min({size, source->chunk, source->data.size() - source->position});
        std::copy_n(source->data.begin() + long(source->position), count, buffer);
        source->position += count;
        return int32_t(count);
    }
};

/* Reads up to `total` bytes in pieces of `piece` bytes; stops at the first empty or failed read. */
Bytes read_all(CompressStreamDecoder* decoder, size_t piece, size_t total, int32_t* last = nullptr) {
    Bytes out;
    Bytes buffer(piece);
    while(out.size() < total) {
        // The last piece is trimmed to what is missing, because a heatshrink read that asks for
        // more than remains fails as a whole. For 100000 bytes in pieces of 512 the last request
        // is 160.
        const size_t want = std::min(piece, total - out.size());
        const int32_t count = compress_stream_decoder_read(decoder, buffer.data(), want);
        // Stored before the loop can break, so the caller can tell a failure (-1) from the end of
        // the stream (0). It stays positive when the total was reached.
        if(last) *last = count;
        if(count <= 0) break;
        out.insert(out.end(), buffer.begin(), buffer.begin() + count);
    }
    return out;
}

class CompressTest : public toolbox_test::Fixture {};

TEST_F(CompressTest, HeatshrinkDecodesWhatAnIndependentEncoderMade) {
    const Bytes text = host_tools::sample_bytes(100000, 7);
    Bytes zeros(70000, 0);
    // The rows vary the window, the lookahead, the decoder's input buffer, the size of source
    // reads and the size of output reads. In the last row a match can cover up to 128 zeros while
    // the output is taken one byte at a time, so the decoder has to carry a half-delivered match
    // from call to call.
    const struct {
        const char* name;
        const Bytes* input;
        uint16_t window, lookahead, input_buffer;
        size_t source_chunk, piece;
    } cases[] = {
        {"window 13 lookahead 6, archive buffers", &text, 13, 6, 16384, SIZE_MAX, 512},
        {"smallest window", &text, 4, 3, 64, 100, 333},
        {"largest window and lookahead", &text, 15, 14, 16384, SIZE_MAX, 10000},
        {"one-byte input buffer", &text, 8, 4, 1, SIZE_MAX, 4096},
        {"long runs", &zeros, 11, 7, 256, 37, 1},
    };
    for(const auto& c : cases) {
        ASSERT_TRUE(mivo_test::run([&] {
            // Only the data is given; position, chunk and fail_at keep their defaults, which means
            // reading from the start without limits or errors.
            Source source{heatshrink_test::encode(*c.input, c.window, c.lookahead)};
            source.chunk = c.source_chunk;
            const CompressConfigHeatshrink config{c.window, c.lookahead, c.input_buffer};
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
            const Bytes out = read_all(decoder, c.piece, c.input->size());
            EXPECT_TRUE(out == *c.input) << c.name << ": " << out.size() << " of " << c.input->size();
            EXPECT_EQ(compress_stream_decoder_tell(decoder), c.input->size()) << c.name;
            uint8_t extra;
            // The encoded stream carries neither a length nor an end marker, so running out of
            // input is an error here. The gzip decoder returns 0 at the same point.
            EXPECT_EQ(compress_stream_decoder_read(decoder, &extra, 1), -1) << c.name << ": nothing past the end";
            compress_stream_decoder_free(decoder);
        })) << c.name;
    }
}

TEST_F(CompressTest, HeatshrinkReadsAreAllOrNothing) {
    ASSERT_TRUE(mivo_test::run([] {
        const Bytes input = host_tools::sample_bytes(1000, 3);
        Source source{heatshrink_test::encode(input, 10, 5)};
        const CompressConfigHeatshrink config{10, 5, 128};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
        Bytes buffer(2000);
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 999), 999);
        // A request for two bytes with one left gives -1, not a short count of 1.
        EXPECT_EQ(compress_stream_decoder_read(decoder, buffer.data(), 2), -1) << "only one byte was left";
        compress_stream_decoder_free(decoder);
    }));
}

TEST_F(CompressTest, HeatshrinkSeeksForwardAndResets) {
    ASSERT_TRUE(mivo_test::run([] {
        const Bytes input = host_tools::sample_bytes(50000, 11);
        Source source{heatshrink_test::encode(input, 12, 5)};
        const CompressConfigHeatshrink config{12, 5, 1000};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
        // Seeking forward must leave the decoder in a state from which it can go on, so the bytes
        // after the target are compared as well as the position.
        ASSERT_TRUE(compress_stream_decoder_seek(decoder, 30123));
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 30123u);
        uint8_t byte[4];
        ASSERT_EQ(compress_stream_decoder_read(decoder, byte, 4), 4);
        EXPECT_TRUE(std::equal(byte, byte + 4, input.begin() + 30123));
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, 60000)) << "past the end";

        // The decoder has only a read callback and no means to rewind its source, so the caller
        // does that before the reset. The full read afterwards also shows that the reset clears
        // the failed seek.
        source.position = 0;
        ASSERT_TRUE(compress_stream_decoder_reset(decoder));
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
        EXPECT_TRUE(read_all(decoder, 4096, input.size()) == input);
        compress_stream_decoder_free(decoder);
    }));
}

TEST_F(CompressTest, BrokenHeatshrinkStreamsFailWithoutSpinning) {
    const Bytes input = host_tools::sample_bytes(20000, 5);
    const Bytes good = heatshrink_test::encode(input, 11, 4);
    const struct {
        const char* name;
        Bytes stream;
        size_t fail_at;
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2)), SIZE_MAX},
        /* tag 0 then a distance of 1 before anything was produced */
        {"reference before the start", {0x00, 0x00, 0x00, 0x00}, SIZE_MAX},
        {"source error", good, 100},
        {"empty", {}, SIZE_MAX},
    };
    for(const auto& c : cases) {
        ASSERT_TRUE(mivo_test::run([&] {
            Source source{c.stream};
            source.fail_at = c.fail_at;
            const CompressConfigHeatshrink config{11, 4, 64};
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
            int32_t last = 0;
            const Bytes out = read_all(decoder, 512, input.size(), &last);
            EXPECT_EQ(last, -1) << c.name;
            EXPECT_LT(out.size(), input.size()) << c.name;
            // Whatever came out before the failure must be a correct prefix of the input. The two
            // streams under 8 bytes are exempt: they weren't made from the input, so there is
            // nothing for their output to match.
            EXPECT_TRUE(std::equal(out.begin(), out.end(), input.begin()) || c.stream.size() < 8) << c.name;
            // A decoder that retried an empty or failing source in a loop would exceed this bound
            // or never return.
            EXPECT_LT(source.calls, 1000) << c.name;
            compress_stream_decoder_free(decoder);
        })) << c.name;
    }
}

TEST(CompressParamsTest, HeatshrinkRanges) {
    // The window may be 4 to 15, the lookahead at least 3 and smaller than the window. The value
    // 0x10D has 13 as its low byte, so a check made after narrowing to eight bits would wrongly
    // take it for the valid pair 13/6.
    const struct {
        uint16_t window, lookahead;
        bool valid;
    } cases[] = {
        {4, 3, true}, {13, 6, true}, {15, 14, true}, {3, 3, false}, {16, 6, false}, {8, 2, false},
        {8, 8, false}, {8, 9, false}, {0, 0, false}, {0x10D, 6, false},
    };
    for(const auto& c : cases) {
        EXPECT_EQ(compress_heatshrink_params_valid(c.window, c.lookahead), c.valid) << c.window << "/" << c.lookahead;
    }
}

class GzipTest : public toolbox_test::Fixture {
protected:
    /* The host's gzip over `input`. */
    static Bytes gzip(const Bytes& input) {
        // The directory is removed when the function returns, after the result has been read into
        // memory.
        host_tools::ScratchDir dir;
        host_tools::write_file(dir / "data", input);
        // The tool replaces data with data.gz. The -n option leaves the file name and time out of
        // the header, so they can't vary the bytes between runs.
        host_tools::run("gzip -9 -n " + (dir / "data"));
        return host_tools::read_file(dir / "data.gz");
    }
};

TEST_F(GzipTest, DecodesTheHostToolsOutput) {
    const Bytes input = host_tools::sample_bytes(300000, 21);
    const Bytes compressed = gzip(input);
    // One-byte source reads make every header field and code arrive in pieces, and 777 puts the
    // breaks at uneven places.
    for(size_t chunk : {size_t(SIZE_MAX), size_t(1), size_t(777)}) {
        ASSERT_TRUE(mivo_test::run([&] {
            Source source{compressed};
            source.chunk = chunk;
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
            // Asks for 100 bytes more than exist. After 60 full pieces of 5000 the next read must
            // return 0, which ends the loop and shows that nothing is produced after the real
            // data.
            const Bytes out = read_all(decoder, 5000, input.size() + 100);
            EXPECT_TRUE(out == input) << "chunk " << chunk << ": " << out.size();
            uint8_t byte;
            EXPECT_EQ(compress_stream_decoder_read(decoder, &byte, 1), 0) << "the end of the stream reads 0";
            EXPECT_EQ(compress_stream_decoder_tell(decoder), input.size());
            compress_stream_decoder_free(decoder);
        }));
    }
}

TEST_F(GzipTest, SeeksForwardAndResets) {
    const Bytes input = host_tools::sample_bytes(40000, 2);
    const Bytes compressed = gzip(input);
    ASSERT_TRUE(mivo_test::run([&] {
        Source source{compressed};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
        ASSERT_TRUE(compress_stream_decoder_seek(decoder, 12345));
        uint8_t bytes[3];
        ASSERT_EQ(compress_stream_decoder_read(decoder, bytes, 3), 3);
        EXPECT_TRUE(std::equal(bytes, bytes + 3, input.begin() + 12345));
        // As with heatshrink, the source has to be rewound by hand before the reset.
        source.position = 0;
        ASSERT_TRUE(compress_stream_decoder_reset(decoder));
        EXPECT_EQ(compress_stream_decoder_tell(decoder), 0u);
        EXPECT_TRUE(read_all(decoder, 1000, input.size()) == input);
        compress_stream_decoder_free(decoder);
    }));
}

TEST_F(GzipTest, BrokenStreamsFailWithTheirLogLines) {
    const Bytes input = host_tools::sample_bytes(60000, 9);
    const Bytes good = gzip(input);
    Bytes corrupt = good;
    // XOR with a nonzero value changes each of these 60 bytes, whatever it was. They lie past the
    // start of the stream, so the header stays valid and the failure comes from the data.
    for(size_t index = 200; index < 260; index++) corrupt[index] ^= 0x5A;
    Bytes bad_header = good;
    bad_header[2] = 7; /* not deflate */
    const struct {
        const char* name;
        Bytes stream;
        size_t fail_at;
        // A regular expression, hence the escaped brackets. The corrupt data case stops at the
        // opening bracket because the message that follows depends on where decoding trips.
        const char* log;
    } cases[] = {
        {"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2)), SIZE_MAX, "gz_read: input ended before the stream"},
        {"corrupt data", corrupt, SIZE_MAX, "gz_read: inflate returned -3 \\("},
        {"bad header", bad_header, SIZE_MAX, "gz_read: inflate returned -3 \\(unknown compression method\\)"},
        {"source error", good, good.size() / 2, "gz_read: read_cb failed with -1"},
    };
    for(const auto& c : cases) {
        // Created anew for each case before the decoder runs, so a line logged by an earlier case
        // can't satisfy a later one.
        mivo_test::LogCapture log;
        ASSERT_TRUE(mivo_test::run([&] {
            Source source{c.stream};
            source.fail_at = c.fail_at;
            CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
            int32_t last = 0;
            const Bytes out = read_all(decoder, 4096, input.size(), &last);
            EXPECT_EQ(last, -1) << c.name;
            EXPECT_LT(out.size(), input.size()) << c.name;
            uint8_t byte;
            // A failed decoder must go on returning -1. A 0 here would look like a normal end and
            // let a caller accept truncated output.
            EXPECT_EQ(compress_stream_decoder_read(decoder, &byte, 1), -1)
                << c.name << ": stays failed";
            compress_stream_decoder_free(decoder);
        }));
        EXPECT_TRUE(std::regex_search(log.text(), std::regex(c.log))) << c.name << "\n" << log.text();
    }
}

TEST_F(GzipTest, SeekIntoACorruptStreamFails) {
    Bytes corrupt = gzip(host_tools::sample_bytes(60000, 9));
    // Damage is spread over every seventh byte from 100 on, so a seek to 50000 is bound to meet it
    // on the way. Seeking has to decode everything it skips and therefore has to report the error.
    for(size_t index = 100; index < corrupt.size(); index += 7) corrupt[index] = uint8_t(index);
    mivo_test::LogCapture log;
    ASSERT_TRUE(mivo_test::run([&] {
        Source source{corrupt};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeGzip, nullptr, Source::read, &source);
        EXPECT_FALSE(compress_stream_decoder_seek(decoder, 50000));
        EXPECT_LT(source.calls, 100);
        compress_stream_decoder_free(decoder);
    }));
    EXPECT_NE(log.text().find("gz_read error"), std::string::npos) << log.text();
}

class CompressDeathTest : public toolbox_test::Fixture {};

// Misuse by the caller crashes, where bad stream data only returns -1 or false. The three cases
// are an unknown type, a heatshrink decoder without its config (gzip accepts null), and a seek
// backwards.
TEST_F(CompressDeathTest, ContractViolationsCrash) {
    MIVO_EXPECT_CRASH(mivo_test::run([] {
        compress_stream_decoder_alloc(CompressType(7), nullptr, Source::read, nullptr);
    }), "Unimplemented");
    MIVO_EXPECT_CRASH(mivo_test::run([] {
        compress_stream_decoder_alloc(CompressTypeHeatshrink, nullptr, Source::read, nullptr);
    }), "mivo_check failed");
    MIVO_EXPECT_CRASH(mivo_test::run([] {
        Source source{heatshrink_test::encode(Bytes(100, 1), 8, 4)};
        const CompressConfigHeatshrink config{8, 4, 16};
        CompressStreamDecoder* decoder = compress_stream_decoder_alloc(CompressTypeHeatshrink, &config, Source::read, &source);
        compress_stream_decoder_seek(decoder, 50);
        // Going back from 50 to 10 isn't possible by seeking; it takes a rewound source and a
        // reset.
        compress_stream_decoder_seek(decoder, 10);
    }), "mivo_check failed");
}

} // namespace
