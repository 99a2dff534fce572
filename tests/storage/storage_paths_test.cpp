/* Request paths: normal form, volume, aliases and the library form. */
#include <gtest/gtest.h>

#include <string>

#include "mivo_test.h"
#include "storage_paths.h"

namespace {

// Checks the path functions by themselves, with a running kernel but neither a card nor a storage
// service. The functions that normalise a path or resolve an alias change a MivoString in place,
// so the tests compare the text left in it as well as the returned value. Tables pair each input
// with its result, and near misses such as "/exta" or "/datax" show that whole segments are
// compared, not prefixes.
class StoragePathsTest : public mivo_test::KernelTest {};

// Hands back the text even when the path is refused, so the table can check that a refused path is
// left as it was given.
std::string normalized(const char* path, bool* valid) {
    MivoString* text = mivo_string_alloc_set_str(path);
    *valid = storage_path_normalize(text);
    std::string result = mivo_string_get_cstr(text);
    mivo_string_free(text);
    return result;
}

// Each ".." takes away the segment before it: "/ext/a/b/../../c" loses b and a and becomes
// "/ext/c". The volume's own segment may not be taken away, so "/ext/a/../../bkp" is refused
// although it would end in a plain path.
TEST_F(StoragePathsTest, NormalFormAppliesSeparatorsDotsAndRefusesClimbingOutOfTheVolume) {
    const struct {
        const char* path;
        bool valid;
        const char* normal;
    } cases[] = {
        {"/ext/a/b.txt", true, "/ext/a/b.txt"},
        {"/ext//a///b/", true, "/ext/a/b"},
        {"\\ext\\a\\b", true, "/ext/a/b"},
        {"/ext/./a/.", true, "/ext/a"},
        {"/ext/a/../b", true, "/ext/b"},
        {"/ext/a/b/../../c", true, "/ext/c"},
        {"/", true, "/"},
        {"//", true, "/"},
        {"/ext/..", false, "/ext/.."},
        {"/ext/../bkp/x", false, "/ext/../bkp/x"},
        {"/ext/a/../../bkp", false, "/ext/a/../../bkp"},
        {"/..", false, "/.."},
        {"/data/../../x", false, "/data/../../x"},
        {"ext/a", false, "ext/a"},
        {"", false, ""},
        /* Trailing dots and spaces are not part of a name; nothing but them is no name. */
        {"/ext/name. .", true, "/ext/name"},
        {"/ext/.hidden", true, "/ext/.hidden"},
        {"/ext/...", false, "/ext/..."},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(mivo_test::run([&] {
            bool valid = false;
            std::string normal = normalized(c.path, &valid);
            EXPECT_EQ(valid, c.valid);
            EXPECT_EQ(normal, c.normal);
        }));
    }
}

// The volume name must match the first segment exactly, letter case included, so "/EXT/x" is on no
// volume. ST_MAX stands for that.
TEST_F(StoragePathsTest, VolumeOfAPath) {
    const struct {
        const char* path;
        StorageType type;
    } cases[] = {
        {"/ext", ST_EXT},
        {"/ext/", ST_EXT},
        {"/ext/a/b", ST_EXT},
        {"/bkp", ST_BKP},
        {"/bkp/x", ST_BKP},
        {"/exta", ST_MAX},
        {"/ext2/x", ST_MAX},
        {"/extra", ST_MAX},
        {"/EXT/x", ST_MAX},
        {"/ex", ST_MAX},
        {"/", ST_MAX},
        {"/data/x", ST_MAX},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(mivo_test::run([&] {
            MivoString* path = mivo_string_alloc_set_str(c.path);
            EXPECT_EQ(storage_get_type_by_path(path), c.type);
            mivo_string_free(path);
        }));
    }
}

TEST_F(StoragePathsTest, AliasesAreWholeFirstSegments) {
    const struct {
        const char* path;
        StoragePathAlias alias;
        const char* resolved;
    } cases[] = {
        {"/data", StoragePathAliasData, "/ext/apps_data/clock"},
        {"/data/settings.json", StoragePathAliasData, "/ext/apps_data/clock/settings.json"},
        {"/assets/font.font", StoragePathAliasAssets, "/ext/apps_assets/clock/font.font"},
        {"/assets", StoragePathAliasAssets, "/ext/apps_assets/clock"},
        {"/database/x", StoragePathAliasNone, "/database/x"},
        {"/datax", StoragePathAliasNone, "/datax"},
        {"/assetsx/y", StoragePathAliasNone, "/assetsx/y"},
        {"/ext/data/x", StoragePathAliasNone, "/ext/data/x"},
        {"/DATA/x", StoragePathAliasNone, "/DATA/x"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(mivo_test::run([&] {
            MivoString* path = mivo_string_alloc_set_str(c.path);
            // The alias segment is replaced by the app's folder and the rest is kept:
            // "/data/settings.json" for "clock" becomes "/ext/apps_data/clock/settings.json".
            // Without an alias the path stays unchanged.
            EXPECT_EQ(storage_path_resolve_alias(path, "clock"), c.alias);
            EXPECT_STREQ(mivo_string_get_cstr(path), c.resolved);
            mivo_string_free(path);
        }));
    }
}

TEST_F(StoragePathsTest, WithinIgnoresCaseAndNeedsAWholeSegment) {
    EXPECT_TRUE(storage_path_is_within("/ext/a", "/ext/a"));
    EXPECT_TRUE(storage_path_is_within("/ext/A/b", "/ext/a"));
    // "/ext/ab" begins with the same characters as "/ext/a", but the match ends in the middle of a
    // name.
    EXPECT_FALSE(storage_path_is_within("/ext/ab", "/ext/a"));
    EXPECT_FALSE(storage_path_is_within("/ext", "/ext/a"));
}

} // namespace
