/*
 * Checks the version getters against three inputs: null, the build's own record and a hand-made
 * one. Null must answer like the record from `version_get`, while a given record must be read
 * itself. Values that change from build to build are checked for their shape with `matches`, fixed
 * ones for equality.
 */
#include "version/version.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

/* `pattern`: '9' a decimal digit, 'x' a lowercase hexadecimal digit, anything else itself. */
bool matches(const char* text, const char* pattern) {
    // With equal lengths, the loop over the pattern cannot run past the end of the text. It also
    // makes "2030-2-3" fail against "9999-99-99" before any character is compared.
    if(strlen(text) != strlen(pattern)) return false;
    for(size_t i = 0; pattern[i] != '\0'; i++) {
        const char c = text[i];
        switch(pattern[i]) {
        case '9':
            // The cast matters because `isdigit` is undefined for negative values, which a plain
            // char can hold.
            if(!isdigit(static_cast<unsigned char>(c))) return false;
            break;
        case 'x':
            if(!isdigit(static_cast<unsigned char>(c)) && (c < 'a' || c > 'f')) return false;
            break;
        default:
            if(c != pattern[i]) return false;
        }
    }
    return true;
}

TEST(Version, NullAnswersTheBuildsOwnRecord) {
    const Version* own = version_get();
    ASSERT_NE(own, nullptr);
    // Repeated calls must return the same record, not a fresh copy.
    EXPECT_EQ(own, version_get());

    EXPECT_STREQ(version_get_githash(nullptr), version_get_githash(own));
    EXPECT_STREQ(version_get_gitbranch(nullptr), version_get_gitbranch(own));
    EXPECT_STREQ(version_get_builddate(nullptr), version_get_builddate(own));
    EXPECT_STREQ(version_get_version(nullptr), version_get_version(own));
    EXPECT_EQ(version_get_target(nullptr), version_get_target(own));
    EXPECT_EQ(version_get_dirty_flag(nullptr), version_get_dirty_flag(own));
    EXPECT_STREQ(version_get_firmware_origin(nullptr), version_get_firmware_origin(own));
    EXPECT_STREQ(version_get_git_origin(nullptr), version_get_git_origin(own));
}

TEST(Version, TheBuildsValues) {
    const Version* own = version_get();
    EXPECT_EQ(own->magic, 0xBE40);
    EXPECT_EQ(own->major, 1);
    EXPECT_EQ(own->minor, 1);
    EXPECT_EQ(version_get_target(nullptr), 14);
    EXPECT_STREQ(version_get_firmware_origin(nullptr), "Official");
    EXPECT_STREQ(version_get_version(nullptr), ZOLTBAR_TEST_VERSION_NAME);
    EXPECT_STREQ(version_get_git_origin(nullptr), ZOLTBAR_TEST_GIT_ORIGIN);
    EXPECT_TRUE(matches(version_get_githash(nullptr), "xxxxxxxx")) << version_get_githash(nullptr);
    const char* date = version_get_builddate(nullptr);
    ASSERT_TRUE(matches(date, "9999-99-99")) << date;
    // The asserted pattern fixes the layout, so offsets 5 and 8 lie inside the string. `atoi`
    // stops at the dash: "2030-02-03" gives 2 from "02-03" and 3 from "03".
    const int month = atoi(date + 5), day = atoi(date + 8);
    EXPECT_TRUE(month >= 1 && month <= 12 && day >= 1 && day <= 31) << date;
    EXPECT_STRNE(version_get_gitbranch(nullptr), "");
}

TEST(Version, GettersReadTheRecordTheyAreGiven) {
    // Each field read through a getter is meant to differ from the build's own. The target is 7
    // instead of 14, and the dirty flag is inverted, so a getter that ignored its argument would
    // fail on either kind of build.
    const Version other = {
        .magic = 0xBE40,
        .major = 1,
        .minor = 1,
        .git_hash = "0badc0de",
        .git_branch = "feature/other",
        .build_date = "2030-02-03",
        .version = "9.9.9",
        .target = 7,
        .build_is_dirty = !version_get_dirty_flag(nullptr),
        .firmware_origin = "Custom",
        .git_origin = "https://example.invalid/other",
    };
    EXPECT_STREQ(version_get_githash(&other), "0badc0de");
    EXPECT_STREQ(version_get_gitbranch(&other), "feature/other");
    EXPECT_STREQ(version_get_builddate(&other), "2030-02-03");
    EXPECT_STREQ(version_get_version(&other), "9.9.9");
    EXPECT_EQ(version_get_target(&other), 7);
    EXPECT_EQ(version_get_dirty_flag(&other), other.build_is_dirty);
    EXPECT_STREQ(version_get_firmware_origin(&other), "Custom");
    EXPECT_STREQ(version_get_git_origin(&other), "https://example.invalid/other");

    /* the branch number is "0" for every build */
    EXPECT_STREQ(version_get_gitbranchnum(nullptr), "0");
    EXPECT_STREQ(version_get_gitbranchnum(version_get()), "0");
    EXPECT_STREQ(version_get_gitbranchnum(&other), "0");
}

}  // namespace
