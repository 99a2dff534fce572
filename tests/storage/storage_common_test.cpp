/* Functions built from several requests: copy, rename, recursive removal, whole files and free
 * names. */
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "storage_fixture.h"

using namespace storage_test;

namespace {

using Tree = std::map<std::string, std::string>;
// Marks a directory in a Tree. A file whose content were this very text could not be told from
// one.
constexpr const char* kDir = "<dir>";

// Tests describe a volume state as a Tree, lay it out on the host, run requests against the
// service and compare a fresh snapshot with the expected Tree. Working on the host side keeps the
// comparison independent of the service's own listing.
class StorageCommonTest : public StorageTest {
protected:
    /* Everything on both volumes: volume path -> content, or <dir>. */
    Tree host_tree() const {
        Tree tree;
        for(const char* volume : {"/bkp", "/ext"}) {
            std::string root = host_path(volume);
            for(const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
                // Cuts off the host prefix and puts the volume name back, so a host file ending in
                // card/ext/dir/x.txt gets the key "/ext/dir/x.txt". The iteration starts below the
                // root, so the volumes themselves are not entries.
                std::string path = volume + entry.path().string().substr(root.size());
                if(entry.is_directory()) {
                    tree[path] = kDir;
                } else if(entry.file_size() > (1u << 20)) {
                    // Files above 1 MiB are represented by their size, so that a filler covering
                    // nearly a whole volume is not read into memory.
                    tree[path] = "<" + std::to_string(entry.file_size()) + " bytes>";
                } else {
                    std::ifstream in(entry.path(), std::ios::binary);
                    std::ostringstream content;
                    content << in.rdbuf();
                    tree[path] = content.str();
                }
            }
        }
        return tree;
    }

    // Wipes both volumes and lays out exactly `tree`. The device keeps running meanwhile, so call
    // it from the test body while no file on the card is open.
    void make_tree(const Tree& tree) {
        std::filesystem::remove_all(host_path("/ext"));
        std::filesystem::remove_all(host_path("/bkp"));
        std::filesystem::create_directories(host_path("/ext"));
        std::filesystem::create_directories(host_path("/bkp"));
        // The map is sorted, so "/ext/dir" comes before "/ext/dir/x.txt". Parents without an entry
        // of their own are still made, because put_host_file() creates them.
        for(const auto& [path, content] : tree) {
            if(content == kDir) {
                std::filesystem::create_directories(host_path(path));
            } else {
                put_host_file(path, content);
            }
        }
    }
};

const Tree kBase = {
    {"/ext/a.txt", "A"},
    {"/ext/b.txt", "B"},
    {"/ext/dir", kDir},
    {"/ext/dir/x.txt", "X"},
    {"/ext/dir/sub", kDir},
    {"/ext/dir/sub/y.txt", "Y"},
    {"/ext/other", kDir},
};

// Builds an expected state from a base. The tree is taken by value, so kBase stays as it is, and
// removal comes before adding, so a path named in both lists ends up present.
Tree with(Tree tree, const Tree& added, std::initializer_list<const char*> removed = {}) {
    for(const char* path : removed) {
        for(auto it = tree.begin(); it != tree.end();) {
            // Matches the path itself or anything below it: "/ext/dir" also removes
            // "/ext/dir/sub/y.txt", but the added slash would spare "/ext/dir2". erase() returns
            // the next entry, so the iterator stays valid.
            it = (it->first == path || it->first.rfind(std::string(path) + "/", 0) == 0) ? tree.erase(it) : ++it;
        }
    }
    // Assignment replaces an existing entry, which is how renaming a.txt onto b.txt turns "B" into
    // "A".
    for(const auto& entry : added) tree[entry.first] = entry.second;
    return tree;
}

TEST_F(StorageCommonTest, CopyAndRename) {
    enum Op { Copy, Rename };
    const Tree moved_dir = {{"/ext/new", kDir}, {"/ext/new/x.txt", "X"}, {"/ext/new/sub", kDir},
        {"/ext/new/sub/y.txt", "Y"}};
    // Names differing only in case mean the same file, so A.TXT is a.txt: copying onto it fails
    // with FSE_EXIST, while renaming succeeds and leaves the old spelling. A file rename replaces
    // an existing file, but a tree never replaces anything. A missing source gives FSE_NOT_EXIST
    // for a copy and FSE_INVALID_NAME for a rename.
    const struct {
        const char* name;
        Op op;
        const char* from;
        const char* to;
        FS_Error error;
        Tree after;
    } cases[] = {
        {"copy a file", Copy, "/ext/a.txt", "/ext/c.txt", FSE_OK, with(kBase, {{"/ext/c.txt", "A"}})},
        {"copy onto a file", Copy, "/ext/a.txt", "/ext/b.txt", FSE_EXIST, kBase},
        {"copy onto itself", Copy, "/ext/a.txt", "/ext/A.TXT", FSE_EXIST, kBase},
        {"copy a tree", Copy, "/ext/dir", "/ext/new", FSE_OK, with(kBase, moved_dir)},
        {"copy onto a directory", Copy, "/ext/dir", "/ext/other", FSE_EXIST, kBase},
        {"copy into itself", Copy, "/ext/dir", "/ext/dir/sub/copy", FSE_INVALID_NAME, kBase},
        {"copy onto itself (dir)", Copy, "/ext/dir", "/ext/DIR/", FSE_INVALID_NAME, kBase},
        {"copy a missing file", Copy, "/ext/none", "/ext/c.txt", FSE_NOT_EXIST, kBase},
        {"copy across volumes", Copy, "/ext/dir", "/bkp/dir", FSE_OK,
            with(kBase, {{"/bkp/dir", kDir}, {"/bkp/dir/x.txt", "X"}, {"/bkp/dir/sub", kDir},
                            {"/bkp/dir/sub/y.txt", "Y"}})},
        {"rename a file", Rename, "/ext/a.txt", "/ext/c.txt", FSE_OK, with(kBase, {{"/ext/c.txt", "A"}}, {"/ext/a.txt"})},
        {"rename onto a file", Rename, "/ext/a.txt", "/ext/b.txt", FSE_OK, with(kBase, {{"/ext/b.txt", "A"}}, {"/ext/a.txt"})},
        {"rename onto itself", Rename, "/ext/a.txt", "/ext/A.TXT", FSE_OK, kBase},
        {"rename a tree", Rename, "/ext/dir", "/ext/new", FSE_OK, with(kBase, moved_dir, {"/ext/dir"})},
        {"rename a tree onto itself", Rename, "/ext/dir", "/ext/dir", FSE_INVALID_NAME, kBase},
        {"rename a tree into itself", Rename, "/ext/dir", "/ext/dir/sub/new", FSE_INVALID_NAME, kBase},
        {"rename a tree onto a file", Rename, "/ext/dir", "/ext/a.txt", FSE_INVALID_NAME, kBase},
        {"rename a tree onto a directory", Rename, "/ext/dir", "/ext/other", FSE_EXIST, kBase},
        {"rename a missing file", Rename, "/ext/none", "/ext/c.txt", FSE_INVALID_NAME, kBase},
        {"rename across volumes", Rename, "/ext/a.txt", "/bkp/a.txt", FSE_OK,
            with(kBase, {{"/bkp/a.txt", "A"}}, {"/ext/a.txt"})},
        {"rename a tree across volumes", Rename, "/ext/dir", "/bkp/moved", FSE_OK,
            with(kBase, {{"/bkp/moved", kDir}, {"/bkp/moved/x.txt", "X"}, {"/bkp/moved/sub", kDir},
                            {"/bkp/moved/sub/y.txt", "Y"}}, {"/ext/dir"})},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same tree, so their order does not matter.
        make_tree(kBase);
        // No case expects this value, so a body that never ran cannot pass.
        FS_Error error = FSE_INTERNAL;
        run([&] {
            // Needed for the cases whose target is on the backup volume, which starts read-only.
            storage_backup_set_readonly(storage, false);
            error = c.op == Copy ? storage_common_copy(storage, c.from, c.to) : storage_common_rename(storage, c.from, c.to);
        });
        EXPECT_EQ(error, c.error);
        // Comparing both volumes in full also shows that a refused request left no partial copy
        // behind.
        EXPECT_EQ(host_tree(), c.after);
    }
}

TEST_F(StorageCommonTest, ARenameThatFailsLeavesTheExistingTargetAsItWas) {
    make_tree(with(kBase, {{"/bkp/b.txt", "backup B"}}));
    /* The rest of the backup volume is taken. */
    put_host_file("/bkp/filler.bin", "");
    // 65535 * 4096 = 268431360 bytes, all that an empty backup volume has free. resize_file only
    // sets the length and writes no data.
    std::filesystem::resize_file(host_path("/bkp/filler.bin"), (65536u - 1u) * 4096u);
    run([this] {
        File* reader = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(reader, "/ext/a.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        // The open reader holds the source, so the rename must give up without having harmed
        // b.txt.
        EXPECT_EQ(storage_common_rename(storage, "/ext/a.txt", "/ext/b.txt"), FSE_ALREADY_OPEN);
        storage_file_free(reader);

        /* Across volumes the copy finds no room. */
        storage_backup_set_readonly(storage, false);
        // Starts at 1 so that a call which leaves the value alone fails the check for 0.
        uint64_t free = 1;
        bool read_only = false;
        ASSERT_EQ(storage_common_fs_info(storage, "/bkp", nullptr, &free, &read_only), FSE_OK);
        ASSERT_EQ(free, 0u);
        // A rename across volumes is a copy followed by a removal. The copy fails here, so both
        // the source and the old target must survive.
        EXPECT_EQ(storage_common_rename(storage, "/ext/b.txt", "/bkp/b.txt"), FSE_INTERNAL);
    });
    Tree after = host_tree();
    after.erase("/bkp/filler.bin");
    // With the filler taken out, equality proves that "backup B" is intact and that no
    // half-written or moved-aside file remains.
    EXPECT_EQ(after, with(kBase, {{"/bkp/b.txt", "backup B"}}));
}

TEST_F(StorageCommonTest, RecursiveRemoval) {
    make_tree(with(kBase, {{"/ext/dir/sub/deeper", kDir}, {"/ext/dir/sub/deeper/z.txt", "Z"},
                              {"/ext/dir/empty", kDir}, {"/bkp/empty", kDir}}));
    run([this] {
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/dir"));
        // A path that does not exist counts as removed, and the next line shows that a plain file
        // is accepted as well as a directory.
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/none"));
        EXPECT_TRUE(storage_simply_remove_recursive(storage, "/ext/a.txt"));
        // The backup volume is still read-only in this test, so even an empty directory there
        // cannot be removed.
        EXPECT_FALSE(storage_simply_remove_recursive(storage, "/bkp/empty"));
    });
    EXPECT_EQ(host_tree(), with(kBase, {{"/bkp/empty", kDir}}, {"/ext/dir", "/ext/a.txt"}));

    /* A file held open stops the removal and stays. */
    make_tree(kBase);
    run([this] {
        File* reader = storage_file_alloc(storage);
        ASSERT_TRUE(storage_file_open(reader, "/ext/dir/sub/y.txt", FSAM_READ, FSOM_OPEN_EXISTING));
        EXPECT_FALSE(storage_simply_remove_recursive(storage, "/ext/dir"));
        storage_file_free(reader);
    });
    // Only the open file is checked, because how much of the rest went before the removal stopped
    // is left undefined.
    EXPECT_EQ(host_tree().count("/ext/dir/sub/y.txt"), 1u);
}

TEST_F(StorageCommonTest, WholeFileReadsAndWrites) {
    run([this] {
        ASSERT_TRUE(write_file(storage, "/ext/hello.txt", "hello world"));
        char buffer[8];
        std::memset(buffer, '#', sizeof(buffer));
        // A size of 6 leaves room for five characters and the terminator, so "hello world" is cut
        // to "hello" and the result counts 5 without the terminator. The # behind it shows that
        // nothing was written past the given size.
        EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/hello.txt", buffer, 6), 5u);
        EXPECT_STREQ(buffer, "hello");
        EXPECT_EQ(buffer[6], '#');
        /* No room, not even for the terminator: nothing is touched. */
        EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/hello.txt", buffer, 0), 0u);
        EXPECT_EQ(buffer[0], 'h');
        // Unlike the call with no room, a failed open still leaves an empty string in the buffer.
        EXPECT_EQ(storage_simply_read_entire_file(storage, "/ext/none.txt", buffer, sizeof(buffer)), 0u);
        EXPECT_STREQ(buffer, "");

        /* Nothing to write empties the file but is no success. */
        EXPECT_FALSE(storage_simply_write_entire_file(storage, "/ext/hello.txt", nullptr, 0));
        // The parent directory does not exist, and writing a file does not create it.
        EXPECT_FALSE(storage_simply_write_entire_file(storage, "/ext/none/x.txt", "x", 1));

        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/made"));
        // Making a directory that is already there counts as success, and so does removing one
        // that is already gone, as the second removal below shows.
        EXPECT_TRUE(storage_simply_mkdir(storage, "/ext/made"));
        EXPECT_TRUE(storage_dir_exists(storage, "/ext/made"));
        EXPECT_FALSE(storage_file_exists(storage, "/ext/made"));
        EXPECT_TRUE(storage_file_exists(storage, "/ext/hello.txt"));
        EXPECT_FALSE(storage_dir_exists(storage, "/ext/hello.txt"));
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/made"));
        EXPECT_TRUE(storage_simply_remove(storage, "/ext/made"));
        EXPECT_FALSE(storage_common_exists(storage, "/ext/made"));
    });
    // Empty because of the write of nothing above, although that call returned false.
    EXPECT_EQ(host_file("/ext/hello.txt"), "");
}

TEST_F(StorageCommonTest, NextFilenameCountsUpUnlessTheNameLeavesNoRoom) {
    put_host_file("/ext/logs/log.txt", "");
    put_host_file("/ext/logs/log1.txt", "");
    // log.txt and log1.txt exist, so the first free number is 2. The length limit counts the name
    // without its extension: "log2" just fits into 4. "new" is free as it is, and so is "log" with
    // no extension, since only the .txt files exist.
    const struct {
        const char* name;
        const char* extension;
        uint8_t max_len;
        const char* expected;
    } cases[] = {
        {"log", ".txt", 255, "log2"},
        {"log", ".txt", 4, "log2"},
        {"new", ".txt", 255, "new"},
        {"log", "", 255, "log"},
        /* No room for a number: the bare name, although it exists. */
        {"log", ".txt", 3, "log"},
        {"log", ".txt", 1, "log"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + c.extension + " " + std::to_string(c.max_len));
        run([&] {
            MivoString* next = mivo_string_alloc();
            // The result is the bare name; the extension serves only to test which files exist.
            storage_get_next_filename(storage, "/ext/logs", c.name, c.extension, next, c.max_len);
            EXPECT_STREQ(mivo_string_get_cstr(next), c.expected);
            mivo_string_free(next);
        });
    }
}

} // namespace

namespace {

/* A reset at any point of a replace leaves the old file or the new one at the target, once the
 * next boot has settled what was moved aside; and old leftovers never use up the aside names. */
TEST_F(StorageCommonTest, AReplaceCutShortByAResetLeavesTheOldFileOrTheNew) {
    bool completed = false;
    bool saw_old = false;
    // Each round lets the card work one operation longer, so the reset moves through the replace
    // step by step until one gets through. The limit of 400 ends the loop if none ever does.
    for(uint32_t die_after = 1; die_after < 400 && !completed; ++die_after) {
        SCOPED_TRACE("the card dies after operation " + std::to_string(die_after));
        make_tree({{"/ext/d", kDir}, {"/ext/d/f.txt", "old"}, {"/ext/d/f.txt~", "new"}});
        write_card_config("ok", die_after);
        // The card reads its configuration when the service is started anew, so each change needs
        // a restart to take effect.
        restart();
        run([&] { completed = storage_common_rename(storage, "/ext/d/f.txt~", "/ext/d/f.txt") == FSE_OK; });
        // A count of 0 lets the card live on. This second restart is the boot that has to settle
        // whatever the cut left behind.
        write_card_config("ok", 0);
        restart();
        const Tree after = host_tree();
        ASSERT_TRUE(after.count("/ext/d/f.txt")) << "the target is lost";
        const std::string content = after.at("/ext/d/f.txt");
        EXPECT_TRUE(content == "old" || content == "new") << content;
        saw_old = saw_old || content == "old";
        for(const auto& [path, unused] : after) {
            // Files moved aside carry names such as f.txt.~1. The source f.txt~ has no dot before
            // the tilde, so it may remain after a cut without failing here.
            EXPECT_EQ(path.find(".~"), std::string::npos) << path << " is left over";
        }
        if(completed) {
            // Once the rename has reported success, the old content is no longer acceptable, even
            // after a restart.
            EXPECT_EQ(content, "new");
        }
    }
    EXPECT_TRUE(completed) << "no replace got through";
    // Without this a loop whose first round already succeeded would pass without having tested a
    // single reset.
    EXPECT_TRUE(saw_old) << "no reset came before the replace";

    /* Leftovers from replaces of long ago go at the next one. */
    Tree leftovers = {{"/ext/f.txt", "old"}, {"/ext/n.txt", "new"}};
    // Occupies the aside names ~1 to ~3, which the next replace of the same target must clear
    // away.
    for(int n = 1; n <= 3; ++n) leftovers["/ext/f.txt.~" + std::to_string(n)] = "stale";
    make_tree(leftovers);
    run([&] { EXPECT_EQ(storage_common_rename(storage, "/ext/n.txt", "/ext/f.txt"), FSE_OK); });
    Tree expected = {{"/ext/f.txt", "new"}};
    Tree after = host_tree();
    after.erase("/bkp");
    after.erase("/ext");
    // The source and all three stale files are gone, and the target holds the new content.
    EXPECT_EQ(after, expected);
}

} // namespace
