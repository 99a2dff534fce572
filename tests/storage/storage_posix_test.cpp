/* Standard file calls over the storage API. */
#include <fcntl.h>

#include <cerrno>
#include <cstdio>

#include "storage_fixture.h"
#include "storage_posix.h"

using namespace storage_test;

namespace {

// Checks the descriptor calls and the standard streams that sit on top of the storage API. Files
// are prepared and verified on the host, while the calls themselves run inside run(), so a result
// must have reached the card to count. The tests cover how descriptors are handed out, what each
// combination of open flags does to a file, how positions move, and how stdio behaves on such a
// file.
class StoragePosixTest : public StorageTest {};

TEST_F(StoragePosixTest, DescriptorsAreTheLowestFreeNumbers) {
    put_host_file("/ext/f.txt", "f");
    run([] {
        int first = storage_posix_open("/ext/f.txt", O_RDONLY);
        int second = storage_posix_open("/ext/f.txt", O_RDONLY);
        // A writer on another path: "/ext/f.txt" is already open twice, which works because both
        // only read.
        int third = storage_posix_open("/ext/g.txt", O_WRONLY | O_CREAT);
        EXPECT_EQ(first, 0);
        EXPECT_EQ(second, 1);
        EXPECT_EQ(third, 2);
        EXPECT_EQ(storage_posix_close(first), 0);
        // Number 0 was just given back and is taken again before 3, the next unused one.
        EXPECT_EQ(storage_posix_open("/ext/f.txt", O_RDONLY), 0);
        EXPECT_EQ(storage_posix_close(second), 0);
        EXPECT_EQ(storage_posix_open("/ext/f.txt", O_RDONLY), 1);
        EXPECT_EQ(storage_posix_open("/ext/f.txt", O_RDONLY), 3);
        // Descriptor 0 is an ordinary file here, not a terminal.
        EXPECT_EQ(storage_posix_isatty(0), 0);
        for(int fd = 0; fd < 4; fd++) storage_posix_close(fd);
        /* A failed open takes no descriptor. */
        errno = 0;
        EXPECT_EQ(storage_posix_open("/ext/missing.txt", O_RDONLY), -1);
        EXPECT_EQ(errno, ENOENT);
        // Had the failed open kept a number, this one would get 1.
        EXPECT_EQ(storage_posix_open("/ext/f.txt", O_RDONLY), 0);
        storage_posix_close(0);
    });
}

// "+new" is written over or after the earlier content. Without truncating, "old-data" loses only
// its first four characters and becomes "+newdata"; with O_APPEND, "old" becomes "old+new".
// Neither O_TRUNC nor O_APPEND makes a missing file without O_CREAT.
TEST_F(StoragePosixTest, OpenFlagsOfTheHostRuntime) {
    const struct {
        const char* name;
        int flags;
        const char* before; /* NULL: no file */
        bool opens;
        const char* after;
    } cases[] = {
        {"create and append", O_WRONLY | O_CREAT | O_APPEND, "old", true, "old+new"},
        {"create keeps", O_WRONLY | O_CREAT, "old-data", true, "+newdata"},
        {"create makes", O_WRONLY | O_CREAT, nullptr, true, "+new"},
        {"create and truncate", O_WRONLY | O_CREAT | O_TRUNC, "old", true, "+new"},
        {"truncate an existing file", O_WRONLY | O_TRUNC, "old", true, "+new"},
        {"truncate needs the file", O_WRONLY | O_TRUNC, nullptr, false, nullptr},
        {"append needs the file", O_WRONLY | O_APPEND, nullptr, false, nullptr},
        {"append", O_RDWR | O_APPEND, "old", true, "old+new"},
        {"exclusive on an existing file", O_WRONLY | O_CREAT | O_EXCL, "old", false, "old"},
        {"exclusive makes", O_WRONLY | O_CREAT | O_EXCL, nullptr, true, "+new"},
        {"plain write overwrites", O_WRONLY, "old-data", true, "+newdata"},
        {"read only cannot write", O_RDONLY, "old", true, "old"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the last case left, so that a case without earlier content really starts
        // without a file.
        run([this] { storage_simply_remove(storage, "/ext/flags.txt"); });
        if(c.before) put_host_file("/ext/flags.txt", c.before);
        run([&] {
            int fd = storage_posix_open("/ext/flags.txt", c.flags);
            ASSERT_EQ(fd >= 0, c.opens);
            if(fd < 0) return;
            /* Appending ignores the position. */
            storage_posix_lseek(fd, 0, SEEK_SET);
            ssize_t written = storage_posix_write(fd, "+new", 4);
            // The access mode is a field, not a single bit, so it is masked out before the
            // comparison. Writing to a read-only descriptor gives 0 here, not -1.
            EXPECT_EQ(written, (c.flags & O_ACCMODE) == O_RDONLY ? 0 : 4);
            storage_posix_close(fd);
        });
        EXPECT_EQ(host_file("/ext/flags.txt"), c.after ? c.after : "<missing>");
    }
}

TEST_F(StoragePosixTest, SeekFromEachOrigin) {
    put_host_file("/ext/ten.txt", "0123456789");
    const struct {
        int whence;
        off_t offset;
        off_t result;
    } cases[] = {
        {SEEK_SET, 3, 3},
        {SEEK_SET, 0, 0},
        {SEEK_CUR, 2, 7},
        {SEEK_CUR, -4, 1},
        {SEEK_END, 0, 10},
        {SEEK_END, -4, 6},
        {SEEK_SET, -1, -1},
        /* Back from the end stops at the start, and so does an unknown origin. */
        {SEEK_END, -11, 0},
        {SEEK_CUR, -6, -1},
        {42, 3, 0},
    };
    run([&] {
        int fd = storage_posix_open("/ext/ten.txt", O_RDONLY);
        ASSERT_GE(fd, 0);
        for(const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.whence) + " " + std::to_string(c.offset));
            /* Every case starts at 5. */
            ASSERT_EQ(storage_posix_lseek(fd, 5, SEEK_SET), 5);
            // From 5, moving by 2 gives 7 and by -4 gives 1, while -6 would land before the start
            // and fails. From the end, -11 in a file of 10 bytes is held at 0 instead.
            EXPECT_EQ(storage_posix_lseek(fd, c.offset, c.whence), c.result);
            // Moving by nothing from the current place only asks for the position.
            off_t now = storage_posix_lseek(fd, 0, SEEK_CUR);
            EXPECT_EQ(now, c.result >= 0 ? c.result : 5) << "a failed seek stays";
        }
        storage_posix_lseek(fd, -4, SEEK_END);
        char tail[8] = {};
        // Position 6 leaves four bytes, fewer than the buffer has. The zeroed buffer supplies the
        // terminator for the comparison after it.
        EXPECT_EQ(storage_posix_read(fd, tail, sizeof(tail)), 4);
        EXPECT_STREQ(tail, "6789");
        struct stat status;
        ASSERT_EQ(storage_posix_fstat(fd, &status), 0);
        EXPECT_TRUE(S_ISREG(status.st_mode));
        EXPECT_EQ(status.st_size, 10);
        storage_posix_close(fd);
    });
}

TEST_F(StoragePosixTest, StandardStreamsReachTheCard) {
    run([] {
        errno = 0;
        EXPECT_EQ(storage_posix_fopen("/ext/missing.txt", "r"), nullptr);
        EXPECT_EQ(errno, ENOENT);
        FILE* out = storage_posix_fopen("/ext/stream.txt", "w");
        ASSERT_NE(out, nullptr);
        fprintf(out, "line %d\n", 1);
        fputs("line 2\n", out);
        // The stream may hold the text back until it is closed, so a failed write could first show
        // here.
        EXPECT_EQ(fclose(out), 0);

        FILE* in = storage_posix_fopen("/ext/stream.txt", "r");
        ASSERT_NE(in, nullptr);
        ASSERT_EQ(fseek(in, 0, SEEK_END), 0);
        // Two lines of seven bytes each, line ends included.
        EXPECT_EQ(ftell(in), 14);
        rewind(in);
        char line[16];
        ASSERT_NE(fgets(line, sizeof(line), in), nullptr);
        EXPECT_STREQ(line, "line 1\n");
        // The reader must be closed before the append opens: only readers share a path, and this
        // thread would otherwise wait for itself.
        fclose(in);

        FILE* append = storage_posix_fopen("/ext/stream.txt", "a");
        ASSERT_NE(append, nullptr);
        fputs("line 3\n", append);
        fclose(append);
    });
    EXPECT_EQ(host_file("/ext/stream.txt"), "line 1\nline 2\nline 3\n");
}

} // namespace
