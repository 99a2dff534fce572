/*
 * Checks how the device's identity is taken from the OTP blocks, what stands in for it when the
 * first block is invalid, and how it is listed as keys and values. Each test puts its OTP content
 * in place first, then calls mivo_hal_version_init() and queries the result. The tests of the
 * listing also start the scheduler and gather the callback's pairs in order.
 */
#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "mivo_hal_info.h"
#include "version/version.h"
#include "version_fixture.h"

namespace {

TEST_F(VersionTest, BlockValidityFollowsMagicIndexAndContent) {
    const struct {
        const char* name;
        // Empty means that nothing is programmed and the block stays erased.
        std::vector<uint8_t> bytes;
        // The header decides: with everything after its four bytes erased, the block still counts
        // as valid.
        bool valid;
    } cases[] = {
        {"erased", {}, false},
        {"right header", otp1_record(1), true},
        {"index of another block", otp1_record(2), false},
        {"wrong magic", [] { auto r = otp1_record(1); r[1] = 0x38; return r; }(), false},
        {"record zero", std::vector<uint8_t>(26, 0), false},
        {"header only, rest erased", [] { auto r = otp1_record(1); std::fill(r.begin() + 4, r.end(), 0xFF); return r; }(), true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Programmed OTP cannot be written again, so each case needs a board of its own. It stands
        // in for the fixture's board.
        hal_test::FreshBoard fresh;
        fresh.configure(kUidConf);
        if(!c.bytes.empty()) {
            ASSERT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, c.bytes.data(), c.bytes.size()));
        }
        mivo_hal_version_init();
        EXPECT_EQ(mivo_hal_version_is_otp_valid(1), c.valid);
        // Blocks 2 to 4 are erased. Numbers 0 and 5 name no block and give false here, while
        // asking for the address of such a block fails a check.
        for(uint32_t other : {0u, 2u, 3u, 4u, 5u}) EXPECT_FALSE(mivo_hal_version_is_otp_valid(other));
    }
}

TEST_F(VersionTest, ValidOtp1GivesTheIdentity) {
    auto record = otp1_record(1);
    ASSERT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, record.data(), record.size()));
    // Has to exist before the init, which logs the line looked for.
    mivo_test::LogCapture log;
    mivo_hal_version_init();
    EXPECT_NE(log.text().find("OTP1: valid, OTP2: empty, OTP3: empty, OTP4: empty"), std::string::npos);
    EXPECT_STREQ(mivo_hal_version_get_model_code(), "ZB-72X16");
    EXPECT_STREQ(mivo_hal_version_get_name_ptr(), "ZB-72X16");
    // Built from four fields of the record: version 3, target 14, body 2, connect 1.
    EXPECT_STREQ(mivo_hal_version_get_hw_version_code(), "3.F14.B2.C1");
    EXPECT_EQ(mivo_hal_version_get_hw_timestamp(), 1767225600u);
    EXPECT_EQ(mivo_hal_version_get_hw_target_otp(), 14);
    const uint8_t mac[6] = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    EXPECT_EQ(memcmp(mivo_hal_version_get_usb_mac(), mac, 6), 0);
    // Without a valid block behind them these getters return null, so callers have to test for it.
    EXPECT_EQ(mivo_hal_version_get_sign_pubkey(), nullptr);
    EXPECT_EQ(mivo_hal_version_get_otp1_signature(), nullptr);
}

TEST_F(VersionTest, InvalidOtp1FallsBackToUnknownAndAnIdDerivedMac) {
    // A sound record with the index of block 2, written to block 1: one wrong header field is
    // enough to have all its values ignored.
    auto record = otp1_record(2);
    ASSERT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, record.data(), record.size()));
    mivo_hal_version_init();
    EXPECT_STREQ(mivo_hal_version_get_model_code(), "Unknown");
    EXPECT_STREQ(mivo_hal_version_get_hw_version_code(), "Unknown");
    EXPECT_EQ(mivo_hal_version_get_hw_version(), 0);
    EXPECT_EQ(mivo_hal_version_get_hw_target_otp(), 0);
    // The general getter falls back to the firmware's own target, while the OTP getter above
    // reports 0.
    EXPECT_EQ(mivo_hal_version_get_hw_target(), version_get_target(nullptr));
    /* Prefix, then bits 16-23 and 0-7 of the first id word, bits 16-23 of the second. */
    const uint8_t mac[6] = {0x02, 0x5A, 0x42, 0x22, 0x00, 0x66};
    // The first id word 0x33221100 gives 22 and 00, the second, 0x77665544, gives 66.
    EXPECT_EQ(memcmp(mivo_hal_version_get_usb_mac(), mac, 6), 0);
    /* The id registers' bytes in reverse order. */
    const uint8_t uid[12] = {0xbb, 0xaa, 0x99, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0x00};
    ASSERT_EQ(mivo_hal_version_uid_size(), 12u);
    EXPECT_EQ(memcmp(mivo_hal_version_uid(), uid, 12), 0);
}

TEST_F(VersionTest, FactoryBlocksComeFromTheBoardConfiguration) {
    std::ostringstream conf;
    // After the header come the timestamp, lowest byte first, so 80b25469 reads as 0x6954b280, and
    // then colour 05 and region 03.
    conf << kUidConf << "otp2 = 1337" << "0200" << "80b25469" << "0503\n";
    board.configure(conf.str());
    mivo_hal_version_init();
    EXPECT_TRUE(mivo_hal_version_is_otp_valid(2));
    EXPECT_EQ(mivo_hal_version_get_hw_timestamp_qc(), 0x6954b280u);
    EXPECT_EQ(mivo_hal_version_get_hw_color(), 5);
    EXPECT_EQ(mivo_hal_version_get_hw_region(), 3);
}

struct Pairs {
    std::vector<std::pair<std::string, std::string>> items;
    // Runs parallel to items: the same index belongs to the same pair.
    std::vector<bool> lasts;
};

void collect(const char* key, const char* value, bool last, void* context) {
    auto* pairs = static_cast<Pairs*>(context);
    // Key and value are copied into strings, so nothing depends on the pointers after the callback
    // returns.
    pairs->items.emplace_back(key, value);
    pairs->lasts.push_back(last);
}

// A file that cannot be opened gives an empty list, which the caller has to rule out. Blank lines
// are skipped.
std::vector<std::string> golden_keys(const char* file) {
    std::ifstream in(std::string(GOLDEN_DIR) + "/" + file);
    std::vector<std::string> keys;
    for(std::string line; std::getline(in, line);) {
        if(!line.empty()) keys.push_back(line);
    }
    return keys;
}

TEST_F(VersionTest, DeviceInformationKeysInOrderForBothSeparators) {
    const struct {
        char sep;
        const char* golden;
    } cases[] = {{'_', "info_keys_underscore.txt"}, {'.', "info_keys_dot.txt"}};
    auto record = otp1_record(1);
    ASSERT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, record.data(), record.size()));
    mivo_hal_version_init();
    // The fixture leaves the scheduler stopped, and the listing below runs as a job.
    mivo_test::start();
    for(const auto& c : cases) {
        SCOPED_TRACE(c.sep);
        Pairs pairs;
        ASSERT_TRUE(mivo_test::run([&] { mivo_hal_info_get(collect, c.sep, &pairs); }));
        std::vector<std::string> keys;
        for(const auto& [key, value] : pairs.items) keys.push_back(key);
        std::vector<std::string> golden = golden_keys(c.golden);
        ASSERT_FALSE(golden.empty());
        EXPECT_EQ(keys, golden);
        // Guards back() on the next line, which must not be called on an empty vector.
        ASSERT_FALSE(pairs.lasts.empty());
        EXPECT_TRUE(pairs.lasts.back());
        // Exactly one pair carries the flag, and by the check above it is the final one.
        EXPECT_EQ(std::count(pairs.lasts.begin(), pairs.lasts.end(), true), 1);
    }
}

TEST_F(VersionTest, DeviceInformationValues) {
    auto record = otp1_record(1);
    ASSERT_TRUE(mivo_hal_flash_otp_program(MivoHalOtpBlockOtp1, record.data(), record.size()));
    mivo_hal_version_init();
    mivo_test::start();
    Pairs pairs;
    ASSERT_TRUE(mivo_test::run([&] { mivo_hal_info_get(collect, '_', &pairs); }));
    // The order is checked in the test above, so a map is enough here. Of two equal keys it would
    // keep the first.
    std::map<std::string, std::string> values(pairs.items.begin(), pairs.items.end());
    // Values that change with the build are asked from the version functions. Invalid blocks are
    // still listed: a timestamp as 0, a key or signature as the text null.
    const std::pair<const char*, std::string> expected[] = {
        {"u5_firmware_commit", version_get_githash(nullptr)},
        {"u5_firmware_commit_dirty", version_get_dirty_flag(nullptr) ? "true" : "false"},
        {"u5_firmware_target", "14"},
        {"u5_firmware_api_major", "0"},
        {"u5_firmware_origin_fork", "Official"},
        {"u5_usb_mac", "10:20:30:40:50:60"},
        {"u5_hardware_uid", "bbaa99887766554433221100"},
        {"u5_otp1_valid", "true"},
        {"u5_otp1_model", "ZB-72X16"},
        {"u5_otp1_version", "3"},
        {"u5_otp1_version_code", "3.F14.B2.C1"},
        {"u5_otp1_timestamp", "1767225600"},
        {"u5_otp2_valid", "false"},
        {"u5_otp2_timestamp", "0"},
        {"u5_otp3_pubkey", "null"},
        {"u5_otp4_otp2_sig", "null"},
    };
    // A key that was not reported reads as an empty string here, so it shows up as a mismatch with
    // its expected text.
    for(const auto& [key, value] : expected) EXPECT_EQ(values[key], value) << key;
}

} // namespace
