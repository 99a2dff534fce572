/* The "tar" command on the card: a round trip, and paths that are refused. */
#include <gtest/gtest.h>

#include <string>

#include "command_run.h"
#include "storage_fixture.h"
#include "tar_cli.h"

namespace {

using storage_test::StorageTest;

class TarCliTest : public StorageTest {};

TEST_F(TarCliTest, PacksAndUnpacksAFolder) {
    put_host_file("/ext/src/a.txt", "alpha");
    // The length is given because the content starts with a zero byte, at which a plain C string
    // would end: three control bytes and four letters make 7.
    put_host_file("/ext/src/sub/b.bin", std::string("\0\1\2zolt", 7));
    run([] {
        mivo_test::CommandRun pack(tar_command, "c /ext/out.tar /ext/src");
        std::string out = pack.read(200);
        EXPECT_NE(out.find("Compressing directory /ext/src to /ext/out.tar\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("Compression \033[32msuccess\033[0m in "), std::string::npos) << out;
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
        // Nothing has created /ext/new or its dir before this, so extraction has to make the
        // missing folders itself.
        mivo_test::CommandRun unpack(tar_command, "x /ext/out.tar /ext/new/dir");
        out = unpack.read(200);
        EXPECT_NE(out.find("Extracting archive /ext/out.tar to /ext/new/dir\r\n"), std::string::npos) << out;
        EXPECT_NE(out.find("RET: 0\r\n"), std::string::npos) << out;
    });
    // Entries are unpacked relative to the packed folder: a.txt lands directly in dir, with no src
    // level between.
    EXPECT_EQ(host_file("/ext/new/dir/a.txt"), "alpha");
    EXPECT_EQ(host_file("/ext/new/dir/sub/b.bin"), std::string("\0\1\2zolt", 7));
}

// A plain prefix check would take /extra/src for a path on /ext. Dot components are refused as
// well, even the harmless single one, and parent steps written with backslashes.
TEST_F(TarCliTest, RefusesPathsOutsideTheTwoVolumesByWholeComponents) {
    struct Case {
        const char* args;
    } cases[] = {{"c /tmp/a.tar /ext/src"}, {"c /ext/a.tar /extra/src"}, {"x /ext/../bkp/a.tar /ext/d"},
        {"x /ext/a.tar /ext/./d"}, {"x /ext/a.tar /bkp/x/..\\..\\y"}};
    for(const Case& c : cases) {
        run([&] {
            mivo_test::CommandRun cmd(tar_command, c.args);
            std::string out = cmd.read(100);
            EXPECT_NE(out.find("\033[31mError: "), std::string::npos) << c.args << out;
            EXPECT_NE(out.find("Example: tar "), std::string::npos) << c.args;
            EXPECT_NE(out.find("RET: 1\r\n"), std::string::npos) << c.args;
        });
    }
    // The second case names this archive with a refused source, so both paths must be checked
    // before the output is created.
    EXPECT_FALSE(host_exists("/ext/a.tar"));
}

// The lone "c" is a known sub-command without its paths: it gets the usage text too.
TEST_F(TarCliTest, PrintsUsageForAMissingOrUnknownSubCommand) {
    for(const char* args : {"", "z /ext/a /ext/b", "c"}) {
        run([&] {
            mivo_test::CommandRun cmd(tar_command, args);
            std::string out = cmd.read(100);
            EXPECT_NE(out.find("tar <cmd> <path> <args>"), std::string::npos) << args;
            EXPECT_NE(out.find("\tc\t - Compress directory"), std::string::npos) << args;
        });
    }
}

} // namespace
