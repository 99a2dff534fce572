/* The shell command "storage", run on a thread of its own with a pipe as stdio; the test body is
 * the terminal. */
#include <filesystem>
#include <string>

#include "command_run.h"
#include "storage_cli.h"
#include "storage_fixture.h"

using namespace storage_test;

namespace {

/* The command "storage" with `args`. */
class CommandRun : public mivo_test::CommandRun {
public:
    explicit CommandRun(const std::string& args) : mivo_test::CommandRun(storage_command, args) {}
};

class StorageCliTest : public StorageTest {
protected:
    /* Runs a command that needs no input and returns what it printed. */
    std::string command(const std::string& args) {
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
    for(const char* args : {"", "list", "nothing /ext", "copy /ext/a.txt"}) {
        SCOPED_TRACE(args);
        std::string out = command(args);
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
    EXPECT_EQ(command("list /"), "\t[D] bkp\r\n\t[D] ext\r\n");
    EXPECT_EQ(command("list /ext"), "\t[D] dir\r\n\t[D] empty\r\n\t[F] top.txt 5b\r\n");
    EXPECT_EQ(command("list /ext/empty"), "\tEmpty\r\n");
    EXPECT_EQ(command("list /ext/none"), "Storage error: file/dir not exist\r\n");
    EXPECT_EQ(command("tree /ext"),
        "\t[D] /ext/dir\r\n\t[F] /ext/dir/inner.txt 3b\r\n\t[D] /ext/empty\r\n\t[F] /ext/top.txt 5b\r\n");
    EXPECT_EQ(command("stat /"), "Storage\r\n");
    EXPECT_EQ(command("stat /ext/dir"), "Directory\r\n");
    EXPECT_EQ(command("stat \"/ext/top.txt\""), "File, size: 5b\r\n");
    EXPECT_EQ(command("stat /bkp"), "Storage, read-only, 262144KiB total, 262140KiB free\r\n");
    std::string ext = command("stat /ext");
    EXPECT_EQ(ext.rfind("Storage, 8126464KiB total, ", 0), 0u) << ext;
    EXPECT_EQ(command("md5 /ext/top.txt"), "827ccb0eea8a706c4c34a16891f84e7b\r\n");
    std::string info = command("info /ext");
    EXPECT_NE(info.find("Type: EXFAT\r\nTotal: 8126464KiB\r\n"), std::string::npos) << info;
    EXPECT_NE(info.find("ID: 5aZB ZBSIM v1.0\r\n"), std::string::npos) << info;
    EXPECT_EQ(command("timestamp /nowhere"), "Invalid arguments\r\n");
    EXPECT_EQ(command("timestamp /ext").rfind("Timestamp ", 0), 0u);
}

TEST_F(StorageCliTest, FilesThroughTheShell) {
    EXPECT_EQ(command("mkdir /ext/made"), "");
    EXPECT_EQ(command("mkdir /ext/made"), "Storage error: file/dir already exist\r\n");
    run([] {
        CommandRun cmd("write_chunk /ext/made/chunk.bin 5");
        EXPECT_EQ(cmd.read(), "Ready\r\n");
        cmd.send("hel");
        cmd.send("lo");
        cmd.read();
        EXPECT_TRUE(cmd.finished());
    });
    EXPECT_EQ(host_file("/ext/made/chunk.bin"), "hello");
    EXPECT_EQ(command("read /ext/made/chunk.bin"), "Size: 5\r\nhello\r\n");
    EXPECT_EQ(command("copy /ext/made/chunk.bin \"/ext/made/copy of chunk.bin\""), "");
    EXPECT_EQ(host_file("/ext/made/copy of chunk.bin"), "hello");
    EXPECT_EQ(command("rename /ext/made/chunk.bin /ext/moved.bin"), "");
    EXPECT_EQ(host_file("/ext/moved.bin"), "hello");
    EXPECT_EQ(command("remove /ext/made"), "Storage error: access denied\r\n");
    EXPECT_EQ(command("remove /ext/moved.bin"), "");
    EXPECT_FALSE(host_exists("/ext/moved.bin"));
}

TEST_F(StorageCliTest, ReadChunksWaitsForTheTerminalBetweenBlocks) {
    put_host_file("/ext/ten.txt", "0123456789");
    EXPECT_EQ(command("read_chunks /ext/ten.txt 0"), "Size: 10\r\n");
    run([] {
        CommandRun cmd("read_chunks /ext/ten.txt 4");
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
        CommandRun cmd("write /ext/typed.txt");
        cmd.read();
        cmd.send("lost");
        cmd.read();
    });
    EXPECT_EQ(host_file("/ext/typed.txt"), text);
}

TEST_F(StorageCliTest, FormatAsksFirst) {
    put_host_file("/ext/old.txt", "old");
    run([] {
        CommandRun cmd("format /ext");
        EXPECT_EQ(cmd.read(), "Formatting \"/ext\", All data will be lost! Are you sure (y/n)?\r\n");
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
