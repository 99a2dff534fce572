/* Secrets at rest: the sealed text form under a given key, and sealing bound to the device,
 * tried as someone who holds the card and knows everything the device shows would try it. */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "board/backup_sram.h"
#include "board/board.h"
#include "board/identity.h"
#include "board/state_files.h"
#include "heap_leak_check.h"
#include "mivo_hal_random.h"
#include "mivo_hal_version.h"
#include "sealed_forms.h"
#include "toolbox/sealed/device_seal.h"
#include "toolbox_test.h"

namespace {

// Seals short texts, opens them again under right and wrong conditions, and checks that a refusal
// gives nothing away. One group of tests passes the key and nonce by hand; the other lets the
// firmware find its own key on a simulated board. There the current board is process-wide state:
// switching to another one redirects later seals and opens, so a test that switches goes back
// before it uses the first board again. Firmware calls run inside the kernel harness, and their
// results come out through captured variables.
constexpr size_t kPlainMax = 63;
constexpr size_t kSealedSize = device_seal_size(kPlainMax);

class SealedText : public testing::Test {
protected:
    // Fixed key and nonce, the unnamed bytes zero, so equal texts seal to equal text within this
    // fixture. The tests below rely on that for lengths.
    uint8_t key[kSealedTextKeySize] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    uint8_t nonce[kSealedTextNonceSize] = {7, 7, 7};

    // Returns the sealed text as a string, so its size leaves out the terminating NUL that the
    // buffer also has to hold.
    std::string seal(const char* plain) {
        char out[kSealedSize];
        EXPECT_TRUE(sealed_text_seal(key, nonce, "enc2:", plain, kPlainMax, out, sizeof(out)));
        return out;
    }
};

TEST_F(SealedText, OpensOnlyWithTheSameKeyAndUnchanged) {
    const std::string longest(kPlainMax, 'p');
    for(const std::string& plain : {std::string("zoltbar-sim"), std::string("x"), longest}) {
        SCOPED_TRACE(plain);
        const std::string sealed = seal(plain.c_str());
        EXPECT_TRUE(sealed_text_has_prefix(sealed.c_str(), "enc2:"));
        // The 5 is the length of "enc2:"; the rest of the length depends on the plain text's size
        // alone.
        EXPECT_EQ(sealed.size(), sealed_text_length(5, plain.size()));
        // A single letter such as "x" can turn up in the encoded text by chance, so the search is
        // made just for texts long enough to mean something.
        if(plain.size() > 3) {
            EXPECT_EQ(sealed.find(plain), std::string::npos);
        }
        char out[kPlainMax + 1];
        ASSERT_TRUE(sealed_text_open(key, "enc2:", sealed.c_str(), kPlainMax, out, sizeof(out)));
        EXPECT_EQ(std::string(out), plain);

        uint8_t other[kSealedTextKeySize] = {9};
        EXPECT_FALSE(sealed_text_open(other, "enc2:", sealed.c_str(), kPlainMax, out, sizeof(out)));
        std::string changed = sealed;
        // Index 10 lies past the five prefix characters, so the sealed body is hit and not the
        // prefix. Choosing between 'A' and 'B' guarantees a real change while keeping a plain
        // letter there, whatever the character was.
        changed[10] = changed[10] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(sealed_text_open(key, "enc2:", changed.c_str(), kPlainMax, out, sizeof(out)));
        EXPECT_FALSE(sealed_text_open(key, "enc2:", sealed.substr(0, sealed.size() - 4).c_str(), kPlainMax, out,
            sizeof(out)));
    }
}

TEST_F(SealedText, DamagedForeignAndOversizedValues) {
    const std::string good = seal("passphrase");
    // The last case keeps the body and the key of a good seal and alters the prefix alone, so a
    // reader that skipped five characters without comparing them would open it.
    const std::string cases[] = {
        "",
        "plain passphrase",
        "enc2:",
        "enc2:!!!!",
        "enc2:" + std::string(400, 'A'),
        "enc1:" + good.substr(5),
    };
    for(const std::string& text : cases) {
        SCOPED_TRACE(text);
        // The marker shows that a refused open leaves the caller's buffer as it was, with no
        // partly opened text in it.
        char out[kPlainMax + 1] = "unchanged";
        EXPECT_FALSE(sealed_text_open(key, "enc2:", text.c_str(), kPlainMax, out, sizeof(out)));
        EXPECT_STREQ(out, "unchanged");
    }
    /* What opens must also fit the caller's buffer. */
    char small[8];
    // "passphrase" needs 11 bytes with its NUL and the buffer has 8. The text is within the stated
    // maximum of 63, so the buffer size has to be checked separately, and the answer is a refusal,
    // not a cut text.
    EXPECT_FALSE(sealed_text_open(key, "enc2:", good.c_str(), kPlainMax, small, sizeof(small)));

    // An empty text is stored as an empty text, without a prefix, and that counts as success.
    EXPECT_EQ(seal(""), "");
    char out[kSealedSize];
    // 64 characters, one more than the maximum.
    EXPECT_FALSE(sealed_text_seal(key, nonce, "enc2:", std::string(kPlainMax + 1, 'a').c_str(), kPlainMax, out,
        sizeof(out)));
    // The good seal is of the same text, so its size is exactly the needed length without the NUL:
    // one byte too few.
    EXPECT_FALSE(sealed_text_seal(key, nonce, "enc2:", "passphrase", kPlainMax, out, good.size()));
}

/* Boards are state directories; a card is the text a device wrote. */
class DeviceSeal : public toolbox_test::Fixture {
protected:
    // The base set-up comes first because the random generator is started inside the kernel that
    // it boots.
    void SetUp() override {
        toolbox_test::Fixture::SetUp();
        use(board);
        mivo_test::LastingSetUp set_up;
        mivo_test::run([] { mivo_hal_random_init(); });
    }

    /* Makes `b` the board the firmware runs on, as a power-up in it would. */
    static void use(const hal_test::FreshBoard& b) {
        // The directory changes before the files are detached and the identity is read again, so
        // that what follows comes from the new board. The version data is initialised last, as it
        // would otherwise still describe the board before.
        sim_board_set_state_dir(b.dir().c_str());
        sim_state_files_detach_all();
        sim_board_identity_reload();
        mivo_hal_version_init();
    }

    // Returns an empty string when sealing is refused, which is also the sealed form of an empty
    // text.
    static std::string seal(const char* purpose, const char* plain) {
        std::string out;
        mivo_test::run([&] {
            char sealed[kSealedSize];
            if(device_seal_text(purpose, plain, kPlainMax, sealed, sizeof(sealed))) out = sealed;
        });
        return out;
    }

    /* The opened text, or "<refused>". */
    static std::string open(const char* purpose, const std::string& text) {
        // A separate marker is needed because an empty stored text opens successfully as an empty
        // text.
        std::string out = "<refused>";
        mivo_test::run([&] {
            char plain[kPlainMax + 1];
            if(device_seal_open(purpose, text.c_str(), kPlainMax, plain, sizeof(plain))) out = plain;
        });
        return out;
    }
};

constexpr char kPurpose[] = "wifi passphrase v1";

TEST_F(DeviceSeal, WhatTheDeviceShowsDoesNotOpenItsSeal) {
    const std::string sealed = seal(kPurpose, "correct horse");
    ASSERT_TRUE(sealed_text_has_prefix(sealed.c_str(), kDeviceSealPrefix)) << sealed;

    /* The chip id as bytes, and as the serial-number text of the status answer and the topics. */
    char serial[2 * 12 + 1] = "";
    for(size_t i = 0; i < mivo_hal_version_uid_size(); i++) {
        // Two hex digits and a NUL per byte; the next round overwrites that NUL. A 12-byte id
        // fills the 25-byte buffer exactly.
        snprintf(serial + 2 * i, 3, "%02x", mivo_hal_version_uid()[i]);
    }
    const std::string uid_text = sim_board_config("uid");
    struct Guess {
        const char* name;
        const uint8_t* bytes;
        size_t size;
    } guesses[] = {
        {"unique id", mivo_hal_version_uid(), mivo_hal_version_uid_size()},
        {"serial text", reinterpret_cast<const uint8_t*>(serial), strlen(serial)},
        {"board uid text", reinterpret_cast<const uint8_t*>(uid_text.data()), uid_text.size()},
        {"usb mac", mivo_hal_version_get_usb_mac(), 6},
    };
    for(const Guess& g : guesses) {
        SCOPED_TRACE(g.name);
        uint8_t key[kSealedTextKeySize];
        // The guess is combined with the right purpose, so a refusal cannot be put down to a wrong
        // purpose.
        sealed_forms::key_from(g.bytes, g.size, kPurpose, key);
        char out[kPlainMax + 1];
        EXPECT_FALSE(sealed_text_open(key, kDeviceSealPrefix, sealed.c_str(), kPlainMax, out, sizeof(out)));
    }
    // Shows that the sealed text itself is good, so the refusals above came from the keys.
    EXPECT_EQ(open(kPurpose, sealed), "correct horse");
    /* One key per purpose: a token's key does not open a passphrase. */
    EXPECT_EQ(open("mqtt token v1", sealed), "<refused>");
}

TEST_F(DeviceSeal, ACardMovedToAnotherDeviceDoesNotOpenEvenWithTheSameChipId) {
    const std::string sealed = seal(kPurpose, "correct horse");
    const std::string uid = sim_board_config("uid");

    hal_test::FreshBoard twin;
    twin.configure("uid = " + uid + "\n");
    hal_test::FreshBoard other;
    std::string other_uid = uid;
    // Changes the first digit whatever it is: '0' becomes '1', anything else becomes '0'. The
    // length stays the same.
    other_uid[0] = other_uid[0] == '0' ? '1' : '0';
    other.configure("uid = " + other_uid + "\n");
    for(const hal_test::FreshBoard* b : {&twin, &other}) {
        SCOPED_TRACE(b == &twin ? "same chip id" : "another chip");
        use(*b);
        mivo_test::LogCapture log;
        EXPECT_EQ(open(kPurpose, sealed), "<refused>");
        EXPECT_NE(log.text().find("Sealed wifi passphrase v1 does not open on this device"), std::string::npos)
            << log.text();
        // The log may name the purpose but must not contain the text.
        EXPECT_EQ(log.text().find("correct horse"), std::string::npos);
    }
    // The loop ended on the board with the altered id, so this confirms that the switch really
    // took effect.
    EXPECT_NE(sim_board_config("uid"), uid);

    // The failed attempts elsewhere must not have disturbed the first board's secret.
    use(board);
    EXPECT_EQ(open(kPurpose, sealed), "correct horse");
}

TEST_F(DeviceSeal, OldFormsOpenAndAreWrittenAnewInTheDeviceForm) {
    const std::string old_sealed = sealed_forms::chip_id_seal(kPurpose, "from before");
    ASSERT_TRUE(sealed_text_has_prefix(old_sealed.c_str(), "enc1:"));

    const struct {
        const char* name;
        std::string stored;
        const char* plain;
    } cases[] = {
        {"chip-id seal", old_sealed, "from before"},
        {"plain text", "written by hand", "written by hand"},
        {"empty", "", ""},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // An empty value counts as current, since there is nothing to seal; the two older forms do
        // not.
        EXPECT_EQ(device_seal_is_current(c.stored.c_str()), c.stored.empty());
        const std::string opened = open(kPurpose, c.stored);
        ASSERT_EQ(opened, c.plain);
        const std::string again = seal(kPurpose, opened.c_str());
        EXPECT_TRUE(device_seal_is_current(again.c_str())) << again;
        EXPECT_EQ(open(kPurpose, again), c.plain);
        // Confirms that the rewritten text is no longer tied to the chip id alone. Empty values
        // have no sealed text to try.
        if(!opened.empty()) {
            uint8_t key[kSealedTextKeySize];
            sealed_forms::key_from(mivo_hal_version_uid(), mivo_hal_version_uid_size(), kPurpose, key);
            char out[kPlainMax + 1];
            EXPECT_FALSE(sealed_text_open(key, kDeviceSealPrefix, again.c_str(), kPlainMax, out, sizeof(out)));
        }
    }
    /* A changed chip-id seal, and another device's seal, are refused. */
    std::string changed = old_sealed;
    changed[12] = changed[12] == 'A' ? 'B' : 'A';
    EXPECT_EQ(open(kPurpose, changed), "<refused>");
    EXPECT_EQ(open(kPurpose, sealed_forms::foreign_seal("from elsewhere")), "<refused>");
}

TEST_F(DeviceSeal, TheSecretLivesInTheBackupSramAndALostOneIsReplacedOnce) {
    const std::string sealed = seal(kPurpose, "correct horse");
    // The version data is initialised again after the power cycle, before the firmware needs the
    // chip id.
    board.power_cycle();
    mivo_hal_version_init();
    EXPECT_EQ(open(kPurpose, sealed), "correct horse");

    /* Nothing of the secret on the board's other memories, nor anywhere but its one file. */
    std::string sram(SimBackupSramSize, '\0');
    for(size_t i = 0; i < sram.size(); i++) sram[i] = char(sim_backup_sram()[i]);
    // The position and length of the secret are written out here, so they must follow any change
    // of the memory's layout. Otherwise the search below would look for unrelated bytes and pass
    // without proving anything.
    const std::string secret = sram.substr(1028, 32);
    for(const auto& entry : std::filesystem::recursive_directory_iterator(board.dir())) {
        if(!entry.is_regular_file() || entry.path().filename() == "backup_sram.bin") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.find(secret), std::string::npos) << entry.path();
    }

    /* The backup supply lost: the memory comes back blank. */
    for(size_t i = 0; i < SimBackupSramSize; i++) sim_backup_sram()[i] = 0;
    // The capture starts after the wipe, so the secret made for the first seal is not counted.
    mivo_test::LogCapture log;
    EXPECT_EQ(open(kPurpose, sealed), "<refused>");
    // The second attempt would show a secret being made anew on each failed open.
    EXPECT_EQ(open(kPurpose, sealed), "<refused>");
    const std::string fresh = seal(kPurpose, "new one");
    EXPECT_EQ(open(kPurpose, fresh), "new one");
    const std::string text = log.text();
    size_t made = 0;
    // Searching on from one past the last hit counts the messages. Making a secret in each of the
    // four calls would give 4 instead of 1.
    for(size_t at = text.find("New device secret"); at != std::string::npos; at = text.find("New device secret", at + 1)) {
        made++;
    }
    EXPECT_EQ(made, 1u) << text;
}

TEST_F(DeviceSeal, TwoFirstUsesAtOnceAgreeOnOneSecret) {
    uint8_t first[kSealedTextKeySize] = {};
    uint8_t second[kSealedTextKeySize] = {};
    mivo_test::LogCapture log;
    /* Each draws its random bytes (the generator's mutex lets the other run) before it writes. */
    mivo_test::Job a = mivo_test::spawn([&] { device_seal_key(kPurpose, first); });
    mivo_test::Job b = mivo_test::spawn([&] { device_seal_key(kPurpose, second); });
    // Both jobs write into local arrays, so both must have ended before these are compared or go
    // out of scope.
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(b.wait());
    EXPECT_EQ(memcmp(first, second, sizeof(first)), 0);
    // Equal first and last positions mean at most one message. Two missing results would be equal
    // as well, hence the next check.
    EXPECT_EQ(log.text().find("New device secret"), log.text().rfind("New device secret")) << log.text();
    EXPECT_NE(log.text().find("New device secret"), std::string::npos);
}

} // namespace
