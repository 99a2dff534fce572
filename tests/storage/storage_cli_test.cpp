/* The shell command "storage", run on a thread of its own with a pipe as stdio; the test body is
 * the terminal. */
#include <filesystem>
#include <string>
#include <vector>

#include "command_run.h"
#include "host_tools.h"
#include "storage_cli.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

/* The command "storage" with `args`. */
class CommandRun : public mivo_test::CommandRun {
public:
    // The argument string leaves out the command's own name: "list /ext" is what a user types
    // after "storage".
    explicit CommandRun(const std::string& args) : mivo_test::CommandRun(storage_command, args) {}
};

// A test body stands on the host side and enters the kernel through run(), so CommandRun objects
// are created inside run() and results come out through captured variables. Wherever finished() is
// asked, the output has been read first, and read() hands back what was printed up to the next
// wait for input or the end of the command.
class StorageCliTest : public StorageTest {
protected:
    /* Also makes the volume count its room anew, after fill_backup_leaving(). From a body. */
    uint64_t backup_free_bytes() {
        uint64_t free_space = 0;
        bool read_only = false;
        // The total is not wanted here, so null is passed for it; the read-only flag is fetched
        // but not compared.
        EXPECT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, &free_space, &read_only), FSE_OK);
        return free_space;
    }

    /* Runs a command that needs no input and returns what it printed. */
    std::string command(const std::string& args) {
        // Declared outside the lambda so that the text outlives the kernel thread that collected
        // it.
        std::string out;
        run([&] {
            CommandRun cmd(args);
            out = cmd.read();
            EXPECT_TRUE(cmd.finished()) << args;
        });
        return out;
    }
};

TEST_F(StorageCliTest, AMissingPathOrAnUnknownSubCommandPrintsTheUsage) {
    // The four ways to get the usage: no sub-command, a sub-command without a path, an unknown one
    // with a valid path, and a copy that lacks its target.
    for(const char* args : {"", "list", "nothing /ext", "copy /ext/a.txt"}) {
        SCOPED_TRACE(args);
        std::string out = command(args);
        // rfind with position 0 can match only at the very start, so this is a prefix test;
        // further down the same form is used where the end of the output varies.
        EXPECT_EQ(out.rfind("Usage:\r\nstorage <cmd> <path> <args>\r\nThe path must start with /bkp or /ext\r\nCmd list:\r\n", 0), 0u)
            << out;
        EXPECT_NE(out.find("\twrite_chunk\t - read data from cli"), std::string::npos);
        EXPECT_NE(out.find("\tlist\t\t - list files and dirs\r\n"), std::string::npos);
        EXPECT_NE(out.find("\tmkfs\t\t - create filesystem, path must be \"/\"\r\n"), std::string::npos);
    }
}

TEST_F(StorageCliTest, ListingsAndStatus) {
    put_host_file("/ext/dir/inner.txt", "abc");
    put_host_file("/ext/top.txt", "12345");
    std::filesystem::create_directories(host_path("/ext/empty"));
    // The root is no real directory on the card: its entries are the two volumes.
    EXPECT_EQ(command("list /"), "\t[D] bkp\r\n\t[D] ext\r\n");
    EXPECT_EQ(command("list /ext"), "\t[D] dir\r\n\t[D] empty\r\n\t[F] top.txt 5b\r\n");
    EXPECT_EQ(command("list /ext/empty"), "\tEmpty\r\n");
    EXPECT_EQ(command("list /ext/none"), "Storage error: file/dir not exist\r\n");
    EXPECT_EQ(command("tree /ext"),
        "\t[D] /ext/dir\r\n\t[F] /ext/dir/inner.txt 3b\r\n\t[D] /ext/empty\r\n\t[F] /ext/top.txt 5b\r\n");
    EXPECT_EQ(command("stat /"), "Storage\r\n");
    EXPECT_EQ(command("stat /ext/dir"), "Directory\r\n");
    EXPECT_EQ(command("stat \"/ext/top.txt\""), "File, size: 5b\r\n");
    // The volume has 65536 clusters of 4096 bytes, which is 262144 KiB. One cluster is taken even
    // when nothing is stored, so 65535 * 4 = 262140 KiB are free. The flag read-only is the state
    // after start-up; tests that write here must clear it first.
    EXPECT_EQ(command("stat /bkp"), "Storage, read-only, 262144KiB total, 262140KiB free\r\n");
    std::string ext = command("stat /ext");
    // Only the total is fixed; the free figure that follows is left out of the comparison.
    EXPECT_EQ(ext.rfind("Storage, 8126464KiB total, ", 0), 0u) << ext;
    // The digest of the five bytes 12345, with no line end included.
    EXPECT_EQ(command("md5 /ext/top.txt"), "827ccb0eea8a706c4c34a16891f84e7b\r\n");
    std::string info = command("info /ext");
    EXPECT_NE(info.find("Type: EXFAT\r\nTotal: 8126464KiB\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("ID: 5aZB ZBSIM v1.0\r\n"), std::string::npos) << info;
    EXPECT_EQ(command("timestamp /nowhere"), "Invalid arguments\r\n");
    // Only the word is compared, since the number after it depends on the clock.
    EXPECT_EQ(command("timestamp /ext").rfind("Timestamp ", 0), 0u);
}

TEST_F(StorageCliTest, FilesThroughTheShell) {
    EXPECT_EQ(command("mkdir /ext/made"), "");
    EXPECT_EQ(command("mkdir /ext/made"), "Storage error: file/dir already exist\r\n");
    run([] {
        CommandRun cmd("write_chunk /ext/made/chunk.bin 5");
        EXPECT_EQ(cmd.read(), "Ready\r\n");
        // The five announced bytes arrive in two pieces, so the command has to count across
        // arrivals and must not take the first piece for the whole upload.
        cmd.send("hel");
        cmd.send("lo");
        cmd.read();
        EXPECT_TRUE(cmd.finished());
    });
    EXPECT_EQ(host_file("/ext/made/chunk.bin"), "hello");
    EXPECT_EQ(command("read /ext/made/chunk.bin"), "Size: 5\r\nhello\r\n");
    // The quotes keep a path with spaces together as one argument.
    EXPECT_EQ(command("copy /ext/made/chunk.bin \"/ext/made/copy of chunk.bin\""), "");
    EXPECT_EQ(host_file("/ext/made/copy of chunk.bin"), "hello");
    EXPECT_EQ(command("rename /ext/made/chunk.bin /ext/moved.bin"), "");
    EXPECT_EQ(host_file("/ext/moved.bin"), "hello");
    // The directory still holds "copy of chunk.bin", and the plain remove refuses a directory that
    // is not empty. The file removed next lies outside it, so that one goes through.
    EXPECT_EQ(command("remove /ext/made"), "Storage error: access denied\r\n");
    EXPECT_EQ(command("remove /ext/moved.bin"), "");
    EXPECT_FALSE(host_exists("/ext/moved.bin"));
}

TEST_F(StorageCliTest, ReadChunksWaitsForTheTerminalBetweenBlocks) {
    put_host_file("/ext/ten.txt", "0123456789");
    // With a block size of 0 the command prints the size and ends, without a prompt and without
    // content.
    EXPECT_EQ(command("read_chunks /ext/ten.txt 0"), "Size: 10\r\n");
    run([] {
        CommandRun cmd("read_chunks /ext/ten.txt 4");
        // The prompt comes before each block, the first one included. Ten bytes in blocks of four
        // make 4, 4 and 2, and after the short last block there is no further prompt.
        EXPECT_EQ(cmd.read(), "Size: 10\r\n\r\nReady?\r\n");
        cmd.send(" ");
        EXPECT_EQ(cmd.read(), "0123\r\nReady?\r\n");
        cmd.send(" ");
        EXPECT_EQ(cmd.read(), "4567\r\nReady?\r\n");
        cmd.send(" ");
        EXPECT_EQ(cmd.read(), "89\r\n");
        EXPECT_TRUE(cmd.finished());
    });
}

TEST_F(StorageCliTest, ReadChunksTakesAnyBlockSizeTheTerminalAsksFor) {
    std::string content;
    // The letters repeat every 26 characters, so a block read from a wrong offset shows. The
    // second block of the 2500 case starts at offset 2500, and 2500 % 26 = 4 makes its first
    // letter an e.
    for(int i = 0; i < 3000; i++) content += char('a' + i % 26);
    put_host_file("/ext/big.txt", content);
    // 4294967296 is 2^32 and would become 0 if cut to 32 bits, which would print the size alone.
    // 18446744073709551615 is the largest 64-bit value. Both exceed the file, so all 3000 bytes
    // come as one block; 2500 leaves a rest of 500.
    const struct {
        const char* block;
        std::vector<size_t> blocks; /* the sizes printed between the prompts */
    } cases[] = {
        {"2500", {2500, 500}},
        {"4294967296", {3000}},
        {"18446744073709551615", {3000}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.block);
        run([&] {
            CommandRun cmd(std::string("read_chunks /ext/big.txt ") + c.block);
            EXPECT_EQ(cmd.read(), "Size: 3000\r\n\r\nReady?\r\n");
            size_t offset = 0;
            for(size_t index = 0; index < c.blocks.size(); index++) {
                cmd.send(" ");
                const bool last = index + 1 == c.blocks.size();
                // The last block ends with a bare line end, while the others are followed by the
                // next prompt.
                EXPECT_EQ(cmd.read(), content.substr(offset, c.blocks[index]) + (last ? "\r\n" : "\r\nReady?\r\n"));
                offset += c.blocks[index];
            }
            EXPECT_TRUE(cmd.finished());
        });
    }
}

/* A write the card takes only in part is reported with what reached the file, and the rest of
 * what the terminal sends for the command is taken by the command, never by the shell. */
TEST_F(StorageCliTest, AShortWriteIsReportedAndTheRestOfTheUploadNeverReachesTheShell) {
    const std::string upload(10000, 'u');
    // The upload of 10000 bytes needs three clusters of 4096. With none free nothing is stored;
    // with two free, 2 * 4096 = 8192 bytes reach the file.
    const struct {
        uint64_t free_clusters;
        const char* report;
    } cases[] = {
        {0, "Storage error: no room left on the volume, 0 of 10000 bytes written\r\n"},
        {2, "Storage error: no room left on the volume, 8192 of 10000 bytes written\r\n"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.free_clusters);
        fill_backup_leaving(c.free_clusters);
        run([&] {
            // The backup volume starts read-only, and without this the write would be refused
            // before the lack of room could show.
            storage_backup_set_readonly(storage, false);
            ASSERT_EQ(backup_free_bytes(), c.free_clusters * 4096);
            CommandRun cmd("write_chunk /bkp/up.bin 10000");
            EXPECT_EQ(cmd.read(), "Ready\r\n");
            // The four bytes of "tail" lie beyond the announced 10000. They must stay in the pipe,
            // while the 10000 are taken in full even though the volume cannot hold them.
            cmd.send(upload + "tail");
            EXPECT_EQ(cmd.read(), c.report);
            EXPECT_TRUE(cmd.finished());
            EXPECT_EQ(cmd.unread(), 4u) << "only what follows the upload is left for the shell";
        });
        // What the report claims is checked against the card: exactly the leading whole clusters,
        // so an empty file in the first case. Comparing inside EXPECT_TRUE keeps a mismatch from
        // printing thousands of characters.
        EXPECT_TRUE(host_file("/bkp/up.bin") == upload.substr(0, c.free_clusters * 4096));
        // fill_backup_leaving() sizes its filler as if no other file took clusters, so this one
        // has to go before the next fill.
        std::filesystem::remove(host_path("/bkp/up.bin"));
    }

    /* Typed text: what follows the failed write up to Ctrl+C belongs to the command too. */
    fill_backup_leaving(0);
    run([&] {
        // The volume is still writable here, because the same service has been running since the
        // loop cleared the flag.
        ASSERT_EQ(backup_free_bytes(), 0u);
        CommandRun cmd("write /bkp/typed.txt");
        cmd.read();
        const std::string text(512, 't');
        cmd.send(text + "more text\x03" + "tail");
        const std::string out = cmd.read();
        // The 512 characters are echoed, then their write fails. "more text" is neither echoed nor
        // stored, yet it is consumed along with Ctrl+C, which leaves only "tail" unread.
        EXPECT_TRUE(out == text + "Storage error: no room left on the volume, 0 of 512 bytes written\r\n\r\n")
            << out.substr(text.size());
        EXPECT_TRUE(cmd.finished());
        EXPECT_EQ(cmd.unread(), 4u);
    });
}

TEST_F(StorageCliTest, WriteEchoesAndWritesWhatCameBeforeCtrlC) {
    std::string text(512, 'x');
    run([&] {
        CommandRun cmd("write /ext/typed.txt");
        EXPECT_EQ(cmd.read(), "Just write your text data. New line by Ctrl+Enter, exit by Ctrl+C.\r\n");
        cmd.send(text);
        EXPECT_EQ(cmd.read(), text);
        cmd.send("\x03");
        EXPECT_EQ(cmd.read(), "\r\n");
        EXPECT_TRUE(cmd.finished());
    });
    EXPECT_EQ(host_file("/ext/typed.txt"), text);
    /* A closed pipe ends without writing what was not yet full. */
    run([] {
        // This session sends no Ctrl+C: the pipe closes when cmd goes out of scope, with four
        // characters still waiting.
        CommandRun cmd("write /ext/typed.txt");
        cmd.read();
        cmd.send("lost");
        cmd.read();
    });
    // The text of the first session is still there, so opening the file for writing again does not
    // empty it.
    EXPECT_EQ(host_file("/ext/typed.txt"), text);
}

TEST_F(StorageCliTest, ExtractListsOnlyWhatItExtracts) {
    // Five entries: a path that climbs out, an absolute path, a symbolic link, a directory and a
    // file in it. Each regular file holds its own name as content, which is why dir/ok.txt reads
    // "dir/ok.txt" below.
    host_tools::run("python3 -c 'import tarfile, io, sys\n"
                    "with tarfile.open(sys.argv[1], \"w\", format=tarfile.USTAR_FORMAT) as t:\n"
                    "  for name in [\"../evil\", \"/abs\", \"link\", \"dir\", \"dir/ok.txt\"]:\n"
                    "    info = tarfile.TarInfo(name); data = name.encode()\n"
                    "    if name == \"link\": info.type = tarfile.SYMTYPE; info.linkname = \"/etc/passwd\"; data = b\"\"\n"
                    "    if name == \"dir\": info.type = tarfile.DIRTYPE; data = b\"\"\n"
                    "    info.size = len(data); t.addfile(info, io.BytesIO(data))' '" + host_path("/ext/a.tar") + "'");
    std::filesystem::create_directories(host_path("/ext/out"));
    const std::string out = command("extract /ext/a.tar /ext/out");
    // Only the last two entries are listed and extracted. The time at the end of the success line
    // varies and is not compared.
    EXPECT_EQ(out.rfind("Unpacking to /ext/out\r\n\tD dir/\r\n\tF dir/ok.txt\r\nDecompression success in ", 0), 0u) << out;
    EXPECT_EQ(host_file("/ext/out/dir/ok.txt"), "dir/ok.txt");
    EXPECT_EQ(command("extract /ext/none.tar /ext/out"), "Failed to open archive\r\n");
}

TEST_F(StorageCliTest, FormatAsksFirst) {
    put_host_file("/ext/old.txt", "old");
    run([] {
        CommandRun cmd("format /ext");
        EXPECT_EQ(cmd.read(), "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n");
        // x is neither answer; the capital N shows that the case of the reply does not matter.
        cmd.send("xN");
        EXPECT_EQ(cmd.read(), "Cancelled.\r\n");
    });
    EXPECT_TRUE(host_exists("/ext/old.txt"));
    run([] {
        CommandRun cmd("format /ext");
        cmd.read();
        cmd.send("y");
        EXPECT_EQ(cmd.read(), "Formatting, please wait...\r\nPatition was successfully formatted.\r\n");
    });
    EXPECT_FALSE(host_exists("/ext/old.txt"));
    run([] {
        CommandRun cmd("format /bkp");
        cmd.read();
        cmd.send("Y");
        // The refusal comes after the confirmation, not before the question; mkfs below behaves
        // the same way.
        EXPECT_EQ(cmd.read(), "Formatting, please wait...\r\nStorage error: access denied\r\n");
    });
    run([] {
        CommandRun cmd("mkfs /");
        EXPECT_EQ(cmd.read(),
            "Creating filesystem on \"/\". All data will be lost and device will be rebooted! Are you sure (y/n)?\r\n");
        cmd.send("y");
        EXPECT_EQ(cmd.read(), "Creating filesystem, please wait...\r\nStorage error: access denied\r\n");
    });
}

} // namespace
