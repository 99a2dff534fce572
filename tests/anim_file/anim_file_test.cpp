/* The ".anim" reader: playback of ranges (loops, switches, durations) in both encodings and
 * colour formats, and files or frames that are damaged. The files are made by animgen's writer;
 * damage is done to its bytes. */
#include <gtest/gtest.h>

#include <map>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "anim_file.h"
#include "anim_writer.h"
#include "storage_fixture.h"

namespace {

// Small animations are encoded in memory, put on the fixture's storage under one path and opened
// there by the reader. frame_pixels() gives each frame a picture of its own, so shown_frame() can
// tell from the output buffer which one a step has drawn. play_cases() lists scripts of steps and
// section requests that one test replays in four formats, while the damage tests patch encoded
// bytes at known offsets before the file is opened. A step needs an output buffer, which is set
// after the open and only once. The last test plays the animations of the card image itself.
constexpr uint32_t kWidth = 4;
constexpr uint32_t kHeight = 2;
constexpr size_t kPixels = kWidth * kHeight;
constexpr const char* kPath = "/ext/test.anim";

/* Frame `id`: its first pixel is grey (id + 1) x 16, the others a pattern; every value is a
 * multiple of 16 up to 240, so 4-bit grey gives it back exactly. */
std::vector<uint8_t> frame_pixels(int id) {
    std::vector<uint8_t> rgb;
    for(size_t i = 0; i < kPixels; i++) {
        // The first pixel tells the frames apart for ids 0 to 14, where it runs from 16 to 240; id
        // 15 would wrap to 0. Frame 0 has the greys 16, 80, 160, 0, 80, 160, 0, 80.
        const uint8_t v = uint8_t(i == 0 ? (id + 1) * 16 : ((i * 5 + size_t(id)) % 15) * 16);
        rgb.insert(rgb.end(), {v, v, v});
    }
    return rgb;
}

// Makes one frame for each duration, with its position as its id. `sections` lists only the
// additional ranges: the file's first section is "default", covering the whole animation, even
// when the list is empty.
std::vector<uint8_t> make_file(const std::vector<uint8_t>& durations, bool gray, animgen::Encoding encoding,
    const std::vector<animgen::SectionRange>& sections = {}) {
    animgen::Animation a;
    a.width = kWidth;
    a.height = kHeight;
    a.fps = 10;
    a.gray = gray;
    a.encoding = encoding;
    for(size_t id = 0; id < durations.size(); id++) a.frames.push_back({frame_pixels(int(id)), durations[id]});
    a.sections = sections;
    std::vector<uint8_t> bytes;
    std::string error;
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_TRUE(animgen::encode(a, &bytes, &error)) << error;
    return bytes;
}

/* Which frame the buffer shows, -1 when it is none of them. */
int shown_frame(const uint8_t* out, int frame_count) {
    for(int id = 0; id < frame_count; id++) {
        // Three bytes a pixel also for grey files, since the reader's output is RGB in both colour
        // formats.
        if(std::memcmp(out, frame_pixels(id).data(), kPixels * 3) == 0) return id;
    }
    return -1;
}

// Each byte is widened to uint32_t before its shift; as a plain int, a byte of 0x80 or more
// shifted by 24 would not fit.
uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
    return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
void put_le32(std::vector<uint8_t>* b, size_t at, uint32_t v) {
    for(int i = 0; i < 4; i++) (*b)[at + size_t(i)] = uint8_t(v >> (8 * i));
}
// The header takes 36 bytes and holds the length of the sections chunk at offset 16. The frames
// chunk follows that chunk directly.
size_t first_frame_offset(const std::vector<uint8_t>& b) { return 36 + le32(b, 16); }

class AnimFileTest : public storage_test::StorageTest {
protected:
    // The same path is used each time, so a test that loops over cases replaces the previous file.
    std::string put(const std::vector<uint8_t>& bytes) {
        put_host_file(kPath, std::string(bytes.begin(), bytes.end()));
        return kPath;
    }
};

constexpr uint32_t kNone = AnimFileFrameFlagNone;
constexpr uint32_t kError = AnimFileFrameFlagError;
constexpr uint32_t kLast = AnimFileFrameFlagLast;
constexpr uint32_t kFinished = AnimFileFrameFlagFinished;
constexpr uint32_t kLooping = AnimFileFrameFlagLooping;
constexpr uint32_t kSwitch = AnimFileFrameFlagSwitchToRequested;
constexpr uint32_t kNoChange = AnimFileFrameFlagNoChange;

/* One action on an open file: a step with the frame it must show, its flags and its index, or
 * a section request with its result. */
struct Action {
    // Selects which fields count: a step uses frame, flags and index, a request uses flags,
    // section and accepted.
    bool request;
    int frame; /* step: the frame shown after it */
    uint32_t flags; /* step: result flags; request: play flags */
    size_t index; /* step: reported index */
    const char* section = nullptr;
    bool accepted = true;
};
// The section stays null and is not looked at for a step.
Action step(int frame, uint32_t flags, size_t index) { return {false, frame, flags, index}; }
Action request(const char* name, uint32_t play_flags, bool accepted = true) {
    return {true, 0, play_flags, 0, name, accepted};
}

struct PlayCase {
    const char* name;
    // How many display frames each stored frame stays. Sections and reported indexes count display
    // frames, not stored ones: with {3, 1}, display frames 0 to 2 show frame 0 and display frame 3
    // shows frame 1.
    std::vector<uint8_t> durations;
    std::vector<animgen::SectionRange> sections;
    std::vector<Action> actions;
};

// A step reports the display frame where playback stood before it. With durations {1, 1, 2} in a
// loop, the steps show display frames 0, 1, 2, 3, 0 and report 0, 0, 1, 2, 3. A request that takes
// effect at once first moves that position to the start of its range, so switching to a range from
// 2 reports 2; one that waited for the running range reports that range's last display frame.
std::vector<PlayCase> play_cases() {
    using R = animgen::SectionRange;
    // Section ends are inclusive: {"a", 0, 1} is two display frames long. A script without a first
    // request starts in the "default" section and does not loop.
    return {
        {"a looping range restarts with its first frame in the same step", {1, 1, 2}, {},
            {request("default", AnimFilePlayFlagLoop), step(0, kSwitch, 0), step(1, kNone, 0), step(2, kNone, 1),
                step(2, kNoChange | kLast, 2), step(0, kLooping, 3), step(1, kNone, 0), step(2, kNone, 1),
                step(2, kNoChange | kLast, 2), step(0, kLooping, 3)}},
        {"a range that ends without loop finishes and then changes nothing", {1, 2}, {},
            {step(0, kSwitch, 0), step(1, kNone, 0), step(1, kNoChange | kLast, 1), step(1, kFinished | kNoChange, 2),
                step(1, kNoChange, 2), step(1, kNoChange, 2)}},
        {"a range asked for with FinishCurrent waits for the running one's last frame", {1, 1, 1, 1},
            {R{"a", 0, 1}, R{"b", 2, 3}},
            {request("a", AnimFilePlayFlagLoop), step(0, kSwitch, 0), request("b", AnimFilePlayFlagFinishCurrent),
                step(1, kLast, 0), step(2, kSwitch, 1), step(3, kLast, 2), step(3, kFinished | kNoChange, 3)}},
        {"a request without FinishCurrent switches at once", {1, 1, 1, 1}, {R{"b", 2, 3}},
            {step(0, kSwitch, 0), request("b", AnimFilePlayFlagNone), step(2, kSwitch, 2), step(3, kLast, 2)}},
        {"a finished range can be asked for again", {1, 1}, {},
            {step(0, kSwitch, 0), step(1, kLast, 0), step(1, kFinished | kNoChange, 1),
                request("default", AnimFilePlayFlagFinishCurrent), step(0, kSwitch, 0), step(1, kLast, 0)}},
        {"asking again for the range on screen starts it over", {1, 1, 1}, {},
            {step(0, kSwitch, 0), request("default", AnimFilePlayFlagNone), step(0, kSwitch, 0), step(1, kNone, 0)}},
        {"a range starting inside a long frame stays only its remaining display frames", {3, 1},
            {R{"tail", 2, 3}},
            {request("tail", AnimFilePlayFlagNone), step(0, kSwitch, 2), step(1, kLast, 2),
                step(1, kFinished | kNoChange, 3)}},
        {"a one-frame looping range keeps its picture", {2}, {R{"one", 1, 1}},
            {request("one", AnimFilePlayFlagLoop), step(0, kSwitch | kLast, 1), step(0, kLooping | kLast, 1),
                step(0, kLooping | kLast, 1)}},
        {"an unknown section is refused and playback goes on", {1, 1}, {},
            {step(0, kSwitch, 0), request("missing", AnimFilePlayFlagNone, false), step(1, kLast, 0)}},
        {"of two sections with one name the last one counts", {1, 1, 1}, {R{"x", 0, 0}, R{"x", 2, 2}},
            {request("x", AnimFilePlayFlagNone), step(2, kSwitch | kLast, 2)}},
    };
}

TEST_F(AnimFileTest, PlaysRangesInEveryEncodingAndColourFormat) {
    const struct {
        const char* name;
        bool gray;
        animgen::Encoding encoding;
    } formats[] = {
        {"raw RGB888", false, animgen::Encoding::Raw},
        {"run-length RGB888", false, animgen::Encoding::Rle},
        {"raw grey", true, animgen::Encoding::Raw},
        {"run-length grey", true, animgen::Encoding::Rle},
    };
    // The scripts and their expected results are the same for all four formats, so neither the
    // encoding nor the colour format may change how a range plays.
    for(const auto& format : formats) {
        for(const PlayCase& c : play_cases()) {
            SCOPED_TRACE(std::string(format.name) + ": " + c.name);
            const std::string path = put(make_file(c.durations, format.gray, format.encoding, c.sections));
            run([&] {
                AnimFile* anim = anim_file_alloc(storage, path.c_str());
                ASSERT_NE(anim, nullptr);
                // All zeros match no frame, as the first pixel of each is at least 16, so a step
                // that draws nothing at the start is noticed.
                std::vector<uint8_t> out(anim_file_info(anim).out_buffer_size, 0);
                anim_file_set_out_buf(anim, out.data());
                for(size_t n = 0; n < c.actions.size(); n++) {
                    const Action& a = c.actions[n];
                    // A request draws nothing by itself; its effect is seen in the flags and the
                    // frame of the steps after it.
                    if(a.request) {
                        EXPECT_EQ(anim_file_set_section(anim, AnimFilePlayFlag(a.flags), a.section), a.accepted)
                            << "action " << n;
                        continue;
                    }
                    const AnimFileFrameInfo info = anim_file_frame(anim);
                    EXPECT_EQ(info.flags, a.flags) << "action " << n;
                    EXPECT_EQ(info.index, a.index) << "action " << n;
                    // Checked on steps with the no-change flag too: the buffer must still hold the
                    // earlier picture then.
                    EXPECT_EQ(shown_frame(out.data(), int(c.durations.size())), a.frame) << "action " << n;
                }
                anim_file_free(anim);
            });
        }
    }
}

TEST_F(AnimFileTest, InfoDescribesTheAnimation) {
    const std::string path = put(make_file({1, 3, 2}, false, animgen::Encoding::Rle));
    run([&] {
        AnimFile* anim = anim_file_alloc(storage, path.c_str());
        ASSERT_NE(anim, nullptr);
        const AnimFileInfo info = anim_file_info(anim);
        EXPECT_EQ(info.width, kWidth);
        EXPECT_EQ(info.height, kHeight);
        EXPECT_EQ(info.fps, 10u);
        // The sum of the durations, 1 + 3 + 2, and not the three stored frames.
        EXPECT_EQ(info.frames, 6u);
        EXPECT_EQ(info.out_buffer_size, kPixels * 3);
        anim_file_free(anim);
    });
}

TEST_F(AnimFileTest, GreyLevelsBecomeSixteenTimesTheirValueInEveryChannelHighNibbleFirst) {
    /* Two pixels in one byte: 15 in the high nibble, 1 in the low one. */
    animgen::Animation a;
    a.width = 2;
    a.height = 1;
    a.gray = true;
    a.encoding = animgen::Encoding::Raw;
    a.frames.push_back({{255, 255, 255, 16, 16, 16}, 1});
    std::vector<uint8_t> bytes;
    std::string error;
    ASSERT_TRUE(animgen::encode(a, &bytes, &error)) << error;
    // The pixel data starts after the frame's 4-byte header. 255 is stored as level 15 and 16 as
    // level 1, which gives 0xF1.
    ASSERT_EQ(bytes[first_frame_offset(bytes) + 4], 0xF1);
    const std::string path = put(bytes);
    run([&] {
        AnimFile* anim = anim_file_alloc(storage, path.c_str());
        ASSERT_NE(anim, nullptr);
        std::vector<uint8_t> out(6, 0);
        anim_file_set_out_buf(anim, out.data());
        // The only display frame is both the first of its range and the last.
        EXPECT_EQ(anim_file_frame(anim).flags, kSwitch | kLast);
        // White comes back as 240, not 255, because level 15 times 16 is the brightest value 4-bit
        // grey can give.
        EXPECT_EQ(out, (std::vector<uint8_t>{240, 240, 240, 16, 16, 16}));
        anim_file_free(anim);
    });
}

using Damage = void (*)(std::vector<uint8_t>*);

// Each case breaks one rule of an otherwise valid file, and the reader must return null and log
// the error. Header fields touched here are the flags at 8, the colour format at 11, the chunk
// lengths at 16 and 20, the number of sections at 24 and of display frames at 32. In a section
// record the end is at 4, the frame's file offset at 8 and the name at 13.
TEST_F(AnimFileTest, DamagedFilesAreRefusedAtLoad) {
    const struct {
        const char* name;
        Damage damage;
    } cases[] = {
        {"one byte more than the chunks", [](std::vector<uint8_t>* b) { b->push_back(0); }},
        {"one byte less", [](std::vector<uint8_t>* b) { b->pop_back(); }},
        {"a header only half there", [](std::vector<uint8_t>* b) { b->resize(12); }},
        {"wrong signature", [](std::vector<uint8_t>* b) { (*b)[7] = '1'; }},
        {"flags not 0", [](std::vector<uint8_t>* b) { (*b)[8] = 1; }},
        {"unknown colour format", [](std::vector<uint8_t>* b) { (*b)[11] = 2; }},
        {"no sections", [](std::vector<uint8_t>* b) { put_le32(b, 24, 0); }},
        {"no display frames", [](std::vector<uint8_t>* b) { put_le32(b, 32, 0); }},
        {"chunk lengths whose 32-bit sum wraps to the file size",
            [](std::vector<uint8_t>* b) {
                const uint32_t sections = le32(*b, 16), frames = le32(*b, 20);
                // Adding 0x80000000 to both lengths adds 2^32 to their sum, which is 0 in 32 bits.
                // Only a check that adds in a wider type, or tests each length alone, notices it.
                put_le32(b, 16, sections + 0x80000000u);
                put_le32(b, 20, frames + 0x80000000u);
            }},
        {"first section not named default", [](std::vector<uint8_t>* b) { (*b)[36 + 13] = 'D'; }},
        {"default section shorter than the animation", [](std::vector<uint8_t>* b) { put_le32(b, 36 + 4, 0); }},
        {"default section not at the first frame",
            [](std::vector<uint8_t>* b) { put_le32(b, 36 + 8, le32(*b, 36 + 8) + 4); }},
        {"sections chunk without its final 0 byte",
            [](std::vector<uint8_t>* b) { (*b)[first_frame_offset(*b) - 1] = 'x'; }},
        {"more section records than counted", [](std::vector<uint8_t>* b) { put_le32(b, 24, 1); }},
        {"fewer section records than counted", [](std::vector<uint8_t>* b) { put_le32(b, 24, 3); }},
        /* The second record ("tail") starts 36 + 14 + 7 bytes in. */
        {"a section ending past the animation", [](std::vector<uint8_t>* b) { put_le32(b, 57 + 4, 3); }},
        {"a section ending before it starts", [](std::vector<uint8_t>* b) { put_le32(b, 57 + 4, 0); }},
        {"a section's frame outside the frames chunk",
            [](std::vector<uint8_t>* b) { put_le32(b, 57 + 8, uint32_t(b->size() - 3)); }},
        {"a section's frame inside the sections chunk", [](std::vector<uint8_t>* b) { put_le32(b, 57 + 8, 40); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Three display frames, 0 to 2, with "tail" covering 1 to 2. An end of 3 is therefore the
        // first value past the animation, and an end of 0 lies before the start.
        std::vector<uint8_t> bytes = make_file({1, 1, 1}, false, animgen::Encoding::Raw, {{"tail", 1, 2}});
        c.damage(&bytes);
        const std::string path = put(bytes);
        // A new capture for each case, so a message logged for an earlier one cannot satisfy the
        // checks below.
        mivo_test::LogCapture log;
        run([&] { EXPECT_EQ(anim_file_alloc(storage, path.c_str()), nullptr); });
        EXPECT_NE(log.text().find("[AnimFile]"), std::string::npos) << log.text();
        EXPECT_NE(log.text().find("Load error"), std::string::npos) << log.text();
    }
    // A file that does not exist must fail in the same way as a damaged one: null and a logged
    // load error.
    mivo_test::LogCapture log;
    run([&] { EXPECT_EQ(anim_file_alloc(storage, "/ext/missing.anim"), nullptr); });
    EXPECT_NE(log.text().find("Load error"), std::string::npos);
}

TEST_F(AnimFileTest, DamagedFramesAreErrorsEveryTimeTheyAreTried) {
    /* Damage to the second frame of three, stored raw or run-length coded. */
    const struct {
        const char* name;
        animgen::Encoding encoding;
        Damage damage;
    } cases[] = {
        {"raw frame shorter than the raw size", animgen::Encoding::Raw,
            [](std::vector<uint8_t>* b) {
                // A frame header has the encoding in byte 0, the duration in byte 1 and the data
                // length from byte 2. A raw frame holds 8 pixels of 3 bytes, so the second frame
                // starts 4 + 24 = 28 bytes after the first. Its length becomes 21, one pixel
                // short.
                const size_t second = first_frame_offset(*b) + 4 + kPixels * 3;
                (*b)[second + 2] = uint8_t(kPixels * 3 - 3);
            }},
        {"raw frame of duration 0", animgen::Encoding::Raw,
            [](std::vector<uint8_t>* b) { (*b)[first_frame_offset(*b) + 4 + kPixels * 3 + 1] = 0; }},
        {"unknown encoding", animgen::Encoding::Raw,
            [](std::vector<uint8_t>* b) { (*b)[first_frame_offset(*b) + 4 + kPixels * 3] = 2; }},
        {"run-length frame of duration 0", animgen::Encoding::Rle,
            [](std::vector<uint8_t>* b) {
                // The size of a run-length frame depends on its content, so the second frame is
                // found through the length in the first one's header.
                const size_t first = first_frame_offset(*b);
                (*b)[first + 4 + (*b)[first + 2] + 1] = 0;
            }},
        {"run-length frame longer than the largest encoded one", animgen::Encoding::Rle,
            [](std::vector<uint8_t>* b) {
                // Byte 13 of the file header belongs to the size of the largest encoded frame. One
                // more than that is more than the file has announced.
                const size_t first = first_frame_offset(*b);
                (*b)[first + 4 + (*b)[first + 2] + 2] = uint8_t((*b)[13] + 1);
            }},
        {"run-length frame decoding to fewer pixels", animgen::Encoding::Rle,
            [](std::vector<uint8_t>* b) {
                /* The first record of the second frame covers one pixel fewer. */
                const size_t first = first_frame_offset(*b);
                const size_t second = first + 4 + (*b)[first + 2];
                uint8_t& control = (*b)[second + 4];
                // The top bit of the control byte is kept and the count in the low seven bits goes
                // down by one, for example 0x88 to 0x87. The record stays well formed, and only
                // the total of decoded pixels is wrong.
                control = uint8_t((control & 0x80) | ((control & 0x7F) - 1));
            }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = make_file({1, 1, 1}, false, c.encoding);
        c.damage(&bytes);
        const std::string path = put(bytes);
        run([&] {
            AnimFile* anim = anim_file_alloc(storage, path.c_str());
            // Damage inside a frame does not stop the file from opening; it shows only when that
            // frame is played.
            ASSERT_NE(anim, nullptr);
            std::vector<uint8_t> out(anim_file_info(anim).out_buffer_size, 0);
            anim_file_set_out_buf(anim, out.data());
            // The first frame is intact, so it must play normally before the damaged one is
            // reached.
            EXPECT_EQ(anim_file_frame(anim).flags, kSwitch);
            EXPECT_EQ(shown_frame(out.data(), 3), 0);
            /* The failed frame is tried again at every step (what the buffer holds after a
             * failed decode is not defined). */
            for(int attempt = 0; attempt < 3; attempt++) EXPECT_EQ(anim_file_frame(anim).flags, kError);
            anim_file_free(anim);
        });
    }
}

TEST_F(AnimFileTest, StepBeforeTheOutputBufferIsSetIsAnError) {
    const std::string path = put(make_file({1, 1}, false, animgen::Encoding::Raw));
    run([&] {
        AnimFile* anim = anim_file_alloc(storage, path.c_str());
        ASSERT_NE(anim, nullptr);
        // A step without a buffer must not move playback on either: after two such errors the
        // first good step still switches to the range and shows frame 0.
        EXPECT_EQ(anim_file_frame(anim).flags, kError);
        // Setting null is accepted and does not use up the one allowed call, as the real buffer
        // can still be set below.
        anim_file_set_out_buf(anim, nullptr);
        EXPECT_EQ(anim_file_frame(anim).flags, kError);
        std::vector<uint8_t> out(anim_file_info(anim).out_buffer_size, 0);
        anim_file_set_out_buf(anim, out.data());
        EXPECT_EQ(anim_file_frame(anim).flags, kSwitch);
        EXPECT_EQ(shown_frame(out.data(), 2), 0);
        anim_file_free(anim);
    });
}

// The second call must crash even though it passes the same buffer again. No free follows, because
// the code never gets past that call.
TEST_F(AnimFileTest, OutputBufferIsSetOnlyOnce) {
    const std::string path = put(make_file({1}, false, animgen::Encoding::Raw));
    MIVO_EXPECT_CRASH(run([&] {
        AnimFile* anim = anim_file_alloc(storage, path.c_str());
        uint8_t out[kPixels * 3];
        anim_file_set_out_buf(anim, out);
        anim_file_set_out_buf(anim, out);
    }),
        "mivo_check failed");
}

TEST_F(AnimFileTest, EveryAnimationOnTheCardOpensAtTheSizeItsNameGivesAndPlays) {
    /* Sections the user interface asks for by name, by file. */
    const std::map<std::string, std::vector<const char*>> sections = {
        {"start_menu_31x16.anim", {"item-0", "item-1", "transition-0-to-1", "transition-1-to-0"}},
        {"horizontal_mask_transition_72x16.anim", {"right_to_left", "left_to_right"}},
        {"apps_menu_front_13x13.anim", {"enter", "steady", "exit"}},
        {"settings_front_13x13.anim", {"enter", "steady", "exit"}},
        {"front_power_on_72x16.anim", {"loop"}},
        {"back_power_on_148x80.anim", {"loop"}},
    };
    // Counts the files opened, so that an empty or misplaced card image cannot let the loop pass
    // without testing anything.
    size_t checked = 0;
    const std::filesystem::path root = ANIM_FILE_TEST_CARD_IMAGE;
    for(const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        if(entry.path().extension() != ".anim") continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        // Binary mode keeps the bytes as they are, with no line-end conversion.
        std::ifstream in(entry.path(), std::ios::binary);
        std::stringstream bytes;
        bytes << in.rdbuf();
        put_host_file(kPath, bytes.str());
        /* "<name>_<w>x<h>.anim" */
        const size_t underscore = name.rfind('_'), x = name.rfind('x');
        // For "start_menu_31x16.anim" the last '_' and the last 'x' enclose "31". The height is
        // read from "16.anim", where stoul stops at the dot.
        const size_t width = std::stoul(name.substr(underscore + 1, x - underscore - 1));
        const size_t height = std::stoul(name.substr(x + 1));
        run([&] {
            AnimFile* anim = anim_file_alloc(storage, kPath);
            ASSERT_NE(anim, nullptr);
            const AnimFileInfo info = anim_file_info(anim);
            EXPECT_EQ(info.width, width);
            EXPECT_EQ(info.height, height);
            std::vector<uint8_t> out(info.out_buffer_size);
            anim_file_set_out_buf(anim, out.data());
            // One step more than there are display frames, so the step after the last one is
            // covered as well as every frame.
            for(size_t n = 0; n < info.frames + 1; n++) EXPECT_FALSE(anim_file_frame(anim).flags & kError);
            const auto wanted = sections.find(name);
            if(wanted != sections.end()) {
                // Only that the section exists is checked here; the requested range is not played.
                for(const char* section : wanted->second) EXPECT_TRUE(anim_file_set_section(anim, AnimFilePlayFlagNone, section)) << section;
            }
            anim_file_free(anim);
        });
        checked++;
    }
    // A lower bound, so animations can be added to the card without changing this test, while a
    // drop below 31 fails.
    EXPECT_GE(checked, 31u) << "the card image has its animations";
}

} // namespace
