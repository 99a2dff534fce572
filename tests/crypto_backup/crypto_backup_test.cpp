/* The "crypto_backup" command in a shell, with the link up to the simulated co-processor and its
 * user-data area, the backup volume unlocked: the round trip, the file rules, and a co-processor
 * that refuses, stays silent or answers late. */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_run.h"
#include "coprocessor/crypto_backup.h"
#include "crypto_backup_client.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "storage_link_fixture.h"
#include "toolbox/crc32/crc32.h"

namespace {

using link_test::run;

// The expected messages below spell this path out as /bkp/crypto_backup.bin, so a change to the
// macro has to be made in them too.
const std::string kFile = CRYPTO_BACKUP_FILE_PATH;

// Tests run the command through `command` and then check up to three places: the printed text, the
// file on the backup volume and the simulated co-processor's area.
class CryptoBackupTest : public StorageLinkTest {
protected:
    void SetUp() override {
        StorageLinkTest::SetUp();
        start_card_and_link();
        // A fatal failure in the helper only returns from the helper, so without this test the
        // set-up would go on to use storage that may not be ready.
        if(HasFatalFailure()) return;
        mivo_test::LastingSetUp lasting;
        // Create and remove change the backup volume, so it must not stay read-only.
        ASSERT_TRUE(run([&] { storage_backup_set_readonly(storage, false); }));
    }

    /* Everything the command prints until it ends, and the ticks it took. */
    std::string command(const std::string& args, KernelTick* took = nullptr) {
        std::string out;
        const KernelTick start = kernel_tick();
        EXPECT_TRUE(run([&] {
            mivo_test::CommandRun cmd(crypto_backup_client_command, args);
            while(!cmd.finished()) out += cmd.read(500);
            // Output printed between the last read and the command's end would be lost without
            // this final read.
            out += cmd.read(10);
        }));
        if(took) *took = kernel_tick() - start;
        return out;
    }

    std::string file() {
        std::string content;
        EXPECT_TRUE(run([&] { content = storage_test::read_file(storage, kFile.c_str()); }));
        return content;
    }
    void put_file(const std::string& content) {
        ASSERT_TRUE(run([&] { ASSERT_TRUE(storage_test::write_file(storage, kFile.c_str(), content)); }));
    }

    static std::string area() {
        std::vector<uint8_t> a = sim_coprocessor_user_data();
        return std::string(a.begin(), a.end());
    }
    // Builds the expected file: the block followed by its CRC-32, low byte first. A checksum of
    // 0x11223344 is appended as 44 33 22 11.
    static std::string with_checksum(const std::string& block) {
        uint32_t crc = crc32_calc_buffer(0, block.data(), block.size());
        std::string out = block;
        for(int i = 0; i < 4; i++) out.push_back(char(crc >> (8 * i)));
        return out;
    }
};

TEST_F(CryptoBackupTest, CreateVerifyAndRestoreRoundTrip) {
    /* Back to back the Read frames follow the Ask at once; spaced, they trickle in. */
    for(uint32_t spacing : {0u, 40u}) {
        SCOPED_TRACE(spacing);
        SimUserDataOptions options;
        options.read_spacing_ms = spacing;
        sim_coprocessor_user_data_set_options(options);
        const std::string original = area();
        ASSERT_EQ(original.size(), CRYPTO_BACKUP_BLOCK_SIZE);

        std::string out = command("create");
        EXPECT_NE(out.find("\rProgress: 100% \r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("\033[32mData successfully created to /bkp/crypto_backup.bin\r\n\033[0m"), std::string::npos)
            << out;
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
        EXPECT_EQ(file(), with_checksum(original)) << "the area and its checksum";

        out = command("verify");
        EXPECT_NE(out.find("Data verification successful to /bkp/crypto_backup.bin"), std::string::npos) << out;
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos);

        /* The area changes: verify tells, restore brings the saved one back. */
        std::string changed = original;
        // XOR with a non-zero value changes the byte whatever it was. Index 7000 lies inside the
        // 20480-byte block, whose size was asserted above.
        changed[7000] ^= 0x5A;
        // Changes the area directly and leaves the file alone, so the file still holds the
        // original that restore must bring back.
        sim_coprocessor_user_data_set(std::vector<uint8_t>(changed.begin(), changed.end()));
        out = command("verify");
        EXPECT_NE(out.find("\033[31mError: Data verification failed to /bkp/crypto_backup.bin"), std::string::npos)
            << out;
        EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos);

        out = command("restore");
        EXPECT_NE(out.find("\rProgress: 100%, write: 20480 bytes\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Data successfully restored to /bkp/crypto_backup.bin"), std::string::npos) << out;
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos);
        // Compared as a plain truth value, so a failure does not print both binary blocks.
        EXPECT_TRUE(area() == original) << "the area as it was saved";

        // Create refuses an existing file, so the next spacing round needs this one gone.
        EXPECT_NE(command("remove Yes").find("File /bkp/crypto_backup.bin removed successfully"), std::string::npos);
    }
}

TEST_F(CryptoBackupTest, CreateNeverOverwritesAndRemoveNeedsYes) {
    // The content carries a valid checksum, so create can refuse it only because it exists, not
    // because it is damaged.
    const std::string kept = with_checksum(std::string(CRYPTO_BACKUP_BLOCK_SIZE, 'k'));
    put_file(kept);
    // Taken beforehand because only the increase shows that this create asked the co-processor for
    // data.
    const uint32_t before = sim_coprocessor_user_data_counters().requests;
    std::string out = command("create");
    EXPECT_GT(sim_coprocessor_user_data_counters().requests, before) << "the area is read first";
    EXPECT_NE(out.find("\033[31mError: Failed to create to /bkp/crypto_backup.bin\r\n\033[0m"), std::string::npos)
        << out;
    EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos);
    EXPECT_EQ(file(), kept);

    // The confirmation must be exactly "Yes" with nothing after it. A missing word, lower case or
    // an extra word prints the warning and leaves the file as it was.
    for(const char* args : {"remove", "remove yes", "remove Yes please"}) {
        out = command(args);
        EXPECT_NE(out.find("Deleting this file in the future may result in the device not functioning properly."),
            std::string::npos)
            << args;
        EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos) << args;
        EXPECT_EQ(file(), kept) << args;
    }
}

TEST_F(CryptoBackupTest, ADamagedFileIsRefusedBeforeTheAreaIsWiped) {
    // A good file is the 20480-byte block plus 4 checksum bytes, 20484 in all. The cases have the
    // right length with one wrong bit, or 20483, 20480 and 20485 bytes.
    const std::string good = with_checksum(area());
    std::string flipped = good;
    flipped[100] ^= 1;
    struct Case {
        const char* name;
        std::string content;
    } cases[] = {
        {"one bit off", flipped},
        {"short", good.substr(0, good.size() - 1)},
        {"without its checksum", good.substr(0, CRYPTO_BACKUP_BLOCK_SIZE)},
        {"longer", good + "x"},
    };
    for(const Case& c : cases) {
        put_file(c.content);
        std::string out = command("restore");
        EXPECT_NE(out.find("\033[31mError: Failed to read data from /bkp/crypto_backup.bin"), std::string::npos)
            << c.name << out;
        EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos) << c.name;
        // No case may cause a wipe, so the running counter can be compared with 0 each time.
        EXPECT_EQ(sim_coprocessor_user_data_counters().wipes, 0u) << c.name;
        // Each case starts without a file left from the one before.
        ASSERT_TRUE(run([&] { storage_simply_remove(storage, kFile.c_str()); }));
    }
}

TEST_F(CryptoBackupTest, ACoprocessorThatRefusesOrStaysSilentEndsTheCommand) {
    struct Case {
        const char* name;
        SimUserDataOptions options;
        const char* line;
        // The lower bound shows that the command waited out its 15000-tick timeout, and the upper
        // one allows 2000 more. A refusal has no lower bound because it must end the command
        // without that wait.
        KernelTick at_least;
        KernelTick at_most;
    };
    SimUserDataOptions nack_init, silent_read, oversized;
    nack_init.nack_cmd = CryptoBackupCmdNwpInit;
    silent_read.silent_cmd = CryptoBackupCmdRead;
    oversized.read_data_size = 600;
    const Case cases[] = {
        {"Nack on init", nack_init, "\033[31mError: NWP initialization failed\r\n\033[0m", 0, 2000},
        {"silent read", silent_read, "\033[31mError: User data read timeout\r\n\033[0m", 15000, 17000},
        /* Frames that claim more than a frame holds are dropped: nothing arrives. */
        {"oversized data", oversized, "\033[31mError: Failed to receive all data, received only 0 bytes", 15000, 17000},
    };
    for(const Case& c : cases) {
        // Replaces the whole option set, so one case's fault does not carry over into the next.
        sim_coprocessor_user_data_set_options(c.options);
        KernelTick took = 0;
        std::string out = command("create", &took);
        EXPECT_NE(out.find(c.line), std::string::npos) << c.name << out;
        EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos) << c.name;
        EXPECT_GE(took, c.at_least) << c.name;
        EXPECT_LE(took, c.at_most) << c.name;
    }
    // Starts as true, so the check below fails if the query never ran.
    bool exists = true;
    ASSERT_TRUE(run([&] { exists = storage_file_exists(storage, kFile.c_str()); }));
    EXPECT_FALSE(exists) << "no file was made";
}

TEST_F(CryptoBackupTest, ALateReplyAfterTheCommandEndedIsDropped) {
    SimUserDataOptions late;
    late.reply_delay_ms = 16000; /* the Ask to NwpInit comes a second after the device gave up */
    sim_coprocessor_user_data_set_options(late);
    // The command gives up before the delayed reply is due, so it must report a timeout on
    // initialization and not a refusal.
    std::string out = command("create");
    EXPECT_NE(out.find("\033[31mError: NWP initialization timeout\r\n\033[0m"), std::string::npos) << out;
    /* The late Ask arrives with no command waiting (it must not reach the client that is gone);
     * then a command with a prompt co-processor. */
    mivo_test::advance(2000);
    sim_coprocessor_user_data_set_options(SimUserDataOptions{});
    out = command("create");
    EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
    // A complete file shows that the stale reply did not disturb the new exchange.
    EXPECT_EQ(file(), with_checksum(area()));
}

TEST_F(CryptoBackupTest, PrintsUsageForAMissingOrUnknownSubCommand) {
    for(const char* args : {"", "backup"}) {
        std::string out = command(args);
        // Position 0 means that the usage text comes first, with nothing printed ahead of it.
        EXPECT_EQ(out.find("Usage:\r\ncrypto_backup <cmd> <args>\r\nCmd list:\r\n"), 0u) << args << out;
        EXPECT_NE(out.find("\tcreate\t\t - create user_data NWP\r\n"), std::string::npos) << args;
        EXPECT_NE(out.find("\tverify\t\t - verify user_data NWP\r\n"), std::string::npos) << args;
    }
}

} // namespace
