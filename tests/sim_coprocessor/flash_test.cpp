/* The co-processor's flash file: what it keeps reads back whole, and a file it cannot use (cut
 * short, foreign, of another format, damaged) gives a blank chip and the reason. */
#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <string>
#include <vector>

#include "board/board.h"
#include "coprocessor/flash.h"
#include "hal_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

// All four fields that expect_same compares are filled in. The second security value stays empty,
// so a round trip has to bring back unset entries between set ones.
SimCoprocessorFlash full() {
    SimCoprocessorFlash flash = sim_coprocessor_flash_blank();
    flash.nwp_version = "ab.2.7.1.3.0.9";
    flash.security = {"true", "", "xts", "true"};
    flash.matter_fabrics = 3;
    flash.ble_bonds = {"5A:42:0F:11:22:33", "5A:42:0F:11:22:34"};
    return flash;
}

// Compares field by field, so that one failure does not hide the others. A field added to the
// flash struct has to be added here too, or losing it would go unnoticed.
void expect_same(const SimCoprocessorFlash& got, const SimCoprocessorFlash& want, const std::string& name) {
    EXPECT_EQ(got.nwp_version, want.nwp_version) << name;
    EXPECT_EQ(got.security, want.security) << name;
    EXPECT_EQ(got.matter_fabrics, want.matter_fabrics) << name;
    EXPECT_EQ(got.ble_bonds, want.ble_bonds) << name;
}

/* The head's CRC made right again after a change of the payload, so that what is refused is the
 * change itself. */
Bytes resealed(Bytes file) {
    // The CRC covers everything after the 16-byte head and sits in bytes 12 to 15, lowest byte
    // first. The file must have at least 16 bytes, or the subtraction wraps round.
    const uint32_t crc = uint32_t(crc32(0, file.data() + 16, uInt(file.size() - 16)));
    for(int i = 0; i < 4; i++) file[12 + i] = uint8_t(crc >> (8 * i));
    return file;
}

// Keeps the 16-byte head of an encoded blank chip, puts the given records behind it and writes
// their size into bytes 8 to 11, lowest byte first: 9 bytes of payload give 9, 0, 0, 0. With size
// and CRC both right, the decoder gets as far as the records themselves.
Bytes with_payload(const Bytes& payload) {
    Bytes file = sim_coprocessor_flash_encode(sim_coprocessor_flash_blank());
    file.resize(16);
    file.insert(file.end(), payload.begin(), payload.end());
    const uint32_t size = uint32_t(payload.size());
    for(int i = 0; i < 4; i++) file[8 + i] = uint8_t(size >> (8 * i));
    return resealed(file);
}

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

TEST(CoprocessorFlashFile, ReadsBackWhatItWrote) {
    for(const SimCoprocessorFlash& flash : {sim_coprocessor_flash_blank(), full()}) {
        std::string why;
        auto back = sim_coprocessor_flash_decode(sim_coprocessor_flash_encode(flash), &why);
        ASSERT_TRUE(back.has_value()) << why;
        expect_same(*back, flash, flash.nwp_version);
    }
    /* A record of a later chip is passed over. */
    Bytes payload = {9, 2, 0, 'x', 'y', 3, 1, 0, 7};
    std::string why;
    // A record is a type byte, a two-byte length with the low byte first, then the value. Here
    // type 9 carries two bytes and is skipped, and type 3 after it carries the fabric count 7.
    auto later = sim_coprocessor_flash_decode(with_payload(payload), &why);
    ASSERT_TRUE(later.has_value()) << why;
    EXPECT_EQ(later->matter_fabrics, 7);
}

TEST(CoprocessorFlashFile, EveryCutOfTheFileIsRefused) {
    const Bytes file = sim_coprocessor_flash_encode(full());
    // Runs from the empty file up to one byte short of the whole. The reason string is new each
    // time, so one left from an earlier size cannot pass the check.
    for(size_t size = 0; size < file.size(); size++) {
        std::string why;
        EXPECT_FALSE(sim_coprocessor_flash_decode(std::span(file.data(), size), &why).has_value()) << size;
        EXPECT_FALSE(why.empty()) << size;
    }
}

TEST(CoprocessorFlashFile, AFileItCannotUseIsRefusedWithItsReason) {
    const Bytes good = sim_coprocessor_flash_encode(full());
    Bytes other_format = good;
    // Byte 4 holds the format number. It lies in the head, which the CRC does not cover, so no
    // resealing is needed.
    other_format[4] = 3;
    Bytes flipped = good;
    // The last payload byte changes while the stored CRC stays.
    flipped[good.size() - 1] ^= 0x01;
    Bytes too_long = good;
    too_long.push_back(0);
    std::string many_bonds;
    // The explicit length 3 keeps the zero byte of the record's length, where a plain literal
    // would end. 0x11 is 17, the length of one address. The last digit repeats after ten, so bonds
    // 10 to 16 equal bonds 0 to 6.
    for(int i = 0; i < 17; i++) many_bonds += std::string("\x04\x11\x00", 3) + "5A:42:0F:11:22:3" + char('0' + i % 10);
    // In the hand-made payloads, {3, 5, 0, 1} announces five bytes but brings one. A type 2 value
    // starts with the index of the security entry, so 4 is one past the four entries 0 to 3.
    struct Case {
        const char* name;
        Bytes file;
        const char* why;
    } cases[] = {
        {"foreign", text("{\"flash\": \"not this chip's\"}\n"), "not a flash image"},
        {"another format", other_format, "format 3 is unknown"},
        {"damaged payload", flipped, "CRC mismatch"},
        {"longer than its head says", too_long, "where its head says"},
        {"record past the end", with_payload({3, 5, 0, 1}), "runs past the end"},
        {"security key out of range", with_payload({2, 5, 0, 4, 't', 'r', 'u', 'e'}), "record 2 is out of bounds"},
        {"security value with a space", with_payload({2, 3, 0, 0, 'a', ' '}), "record 2 is out of bounds"},
        {"fabric count of two bytes", with_payload({3, 2, 0, 1, 1}), "record 3 is out of bounds"},
        {"bond of another length", with_payload({4, 3, 0, 'A', ':', 'B'}), "record 4 is out of bounds"},
        {"more bonds than the table holds", with_payload(text(many_bonds)), "record 4 is out of bounds"},
        {"version of the first format with a control byte",
            [] {
                // The first format has no head: it is 64 bytes with the magic in front and the
                // version text from byte 4.
                Bytes f(64, 0);
                f[0] = 0x31, f[1] = 0x53, f[2] = 0x4C, f[3] = 0x46;
                f[4] = 'a', f[5] = '\n';
                return f;
            }(),
            "installed version is damaged"},
        {"64 bytes of something else", Bytes(64, 0x5A), "not a flash image"},
    };
    for(const Case& c : cases) {
        std::string why;
        EXPECT_FALSE(sim_coprocessor_flash_decode(c.file, &why).has_value()) << c.name;
        // Only a part of the message is compared, enough to tell one reason from another.
        EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    }
}

TEST(CoprocessorFlashFile, TheFirstFormatIsStillRead) {
    Bytes blank(64, 0);
    Bytes installed(64, 0);
    const uint32_t magic = 0x464C5331;
    for(int i = 0; i < 4; i++) installed[i] = uint8_t(magic >> (8 * i));
    const std::string version = "1711.2.12.0.0.0.3";
    // The 17 characters land in bytes 4 to 20, and the zeros behind them end the text.
    std::copy(version.begin(), version.end(), installed.begin() + 4);
    std::string why;
    auto never = sim_coprocessor_flash_decode(blank, &why);
    ASSERT_TRUE(never.has_value()) << why;
    expect_same(*never, sim_coprocessor_flash_blank(), "blank");
    auto kept = sim_coprocessor_flash_decode(installed, &why);
    ASSERT_TRUE(kept.has_value()) << why;
    EXPECT_EQ(kept->nwp_version, version);
    EXPECT_EQ(kept->security, sim_coprocessor_flash_blank().security);
}

/* In the state folder: a file it cannot use is a blank chip, and the reason is kept for a look. */
TEST(CoprocessorFlashFile, AStateFolderWithABadFileGivesABlankChip) {
    struct Case {
        const char* name;
        std::string file; /* "<none>": no file */
        std::string nwp_version;
        bool noted;
    } cases[] = {
        {"no file: a new chip", "<none>", "", false},
        {"a good file", [] {
             Bytes b = sim_coprocessor_flash_encode(full());
             return std::string(b.begin(), b.end());
         }(), "ab.2.7.1.3.0.9", false},
        {"cut short", "ZBCF\x02", "", true},
    };
    for(const Case& c : cases) {
        hal_test::FreshBoard board;
        if(c.file != "<none>") {
            // The temporary stream is closed at the end of this statement, so the file is complete
            // on disk before the flash is first asked for below.
            std::ofstream(sim_board_state_path(kSimCoprocessorFlashFile), std::ios::binary) << c.file;
        }
        EXPECT_EQ(sim_coprocessor_flash().nwp_version, c.nwp_version) << c.name;
        EXPECT_EQ(sim_coprocessor_flash_note().empty(), !c.noted) << c.name << ": " << sim_coprocessor_flash_note();
    }
}

} // namespace
