/* MivoString: the inline form, edits, searches, comparisons and formatting. */
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "board/board.h"
#include "hal_test.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/string.h"
#include "mivo_test.h"

namespace {

/* A string for the life of a test case. */
class Text {
public:
    // Owns the string from here to the destructor, so a test that returns early on a failed
    // assertion still frees it.
    explicit Text(const char* text = "") : string_(mivo_string_alloc_set_str(text)) {}
    ~Text() { mivo_string_free(string_); }
    // A copy would hold the same pointer and free it a second time.
    Text(const Text&) = delete;
    Text& operator=(const Text&) = delete;
    // Lets a Text be passed straight to the mivo_string functions. Ownership stays with the Text.
    operator MivoString*() const { return string_; }
    // Built from pointer and size, not from the terminator, so zero bytes inside the text survive.
    std::string str() const { return std::string(mivo_string_get_cstr(string_), mivo_string_size(string_)); }

private:
    MivoString* string_;
};

TEST(StringTest, SevenBytesLiveInsideTheObjectAndTheEighthMovesToTheHeap) {
    Text text;
    // Taken after the object itself is allocated, so later differences come from the text's block
    // alone.
    const size_t free_empty = memmgr_get_free_heap();

    mivo_string_set_str(text, "1234567");
    EXPECT_EQ(memmgr_get_free_heap(), free_empty) << "no heap block for 7 bytes";
    // The eighth byte no longer fits the inline form, so the seven existing bytes have to move to
    // the heap along with it.
    mivo_string_push_back(text, '8');
    EXPECT_LT(memmgr_get_free_heap(), free_empty);
    EXPECT_EQ(text.str(), "12345678");

    mivo_string_reset(text);
    EXPECT_EQ(memmgr_get_free_heap(), free_empty) << "reset gives the block back";
    EXPECT_TRUE(mivo_string_empty(text));
    EXPECT_STREQ(mivo_string_get_cstr(text), "");
}

// Reserving counts text bytes without the terminator: 3 bytes of "abc" plus 97 pushed make exactly
// the 100 reserved, and the free heap must not move.
TEST(StringTest, ReservedRoomIsUsedWithoutFurtherAllocation) {
    Text text("abc");
    mivo_string_reserve(text, 100);
    EXPECT_EQ(text.str(), "abc");
    const size_t reserved = memmgr_get_free_heap();
    for(int index = 0; index < 97; index++) mivo_string_push_back(text, 'x');
    EXPECT_EQ(memmgr_get_free_heap(), reserved);
    EXPECT_EQ(mivo_string_size(text), 100u);
}

TEST(StringTest, FormattingKeepsTheRoomTheStringHas) {
    Text text("");
    mivo_string_reserve(text, 100);
    // The heap level alone could miss a block being freed and another of the same size taken, so
    // the address is compared as well.
    const char* const block = mivo_string_get_cstr(text);
    const size_t reserved = memmgr_get_free_heap();
    /* Shorter, longer and shorter again, also from the string's own text: the block stays while
     * the text fits. */
    mivo_string_printf(text, "%s%s", "1:/", "/downloads/file.bin");
    mivo_string_printf(text, "%s", "0:/x");
    // The argument points into the buffer being extended. The result is "0:/x", a slash and "0:/x"
    // again, 9 bytes, so the old text must be read before it is overwritten.
    mivo_string_cat_printf(text, "/%s", mivo_string_get_cstr(text));
    EXPECT_EQ(text.str(), "0:/x/0:/x");
    EXPECT_EQ(mivo_string_get_cstr(text), block);
    EXPECT_EQ(memmgr_get_free_heap(), reserved);
    mivo_string_printf(text, "%0100d", 7);
    EXPECT_EQ(mivo_string_get_cstr(text), block) << "exactly the reserved size fits";

    /* A longer text grows it, and a short one then keeps the grown room. */
    mivo_string_printf(text, "%0120d", 7);
    EXPECT_EQ(mivo_string_size(text), 120u);
    // The new baseline: from here the larger block must stay, even for a text short enough for the
    // inline form.
    const size_t grown = memmgr_get_free_heap();
    EXPECT_LT(grown, reserved);
    const char* const grown_block = mivo_string_get_cstr(text);
    mivo_string_printf(text, "%s", "short");
    EXPECT_EQ(text.str(), "short");
    EXPECT_EQ(mivo_string_get_cstr(text), grown_block);
    EXPECT_EQ(memmgr_get_free_heap(), grown);
}

// Each row starts from a fresh string, applies one edit and compares the result. The rows cover
// counts that run past the end, which are clipped, empty needles, which change nothing, and
// arguments that point into the string being edited.
TEST(StringTest, EditsChangeTheTextAsAsked) {
    const struct {
        const char* name;
        const char* start;
        // Takes the raw handle, so a row can pass the string to itself as source or needle, or
        // build a second one of its own.
        std::function<void(MivoString*)> edit;
        const char* expected;
    } cases[] = {
        {"mid", "abcdefg", [](MivoString* s) { mivo_string_mid(s, 2, 3); }, "cde"},
        {"mid past the end", "abcdefg", [](MivoString* s) { mivo_string_mid(s, 5, 10); }, "fg"},
        {"mid from beyond", "abc", [](MivoString* s) { mivo_string_mid(s, 9, 1); }, ""},
        {"left", "abcdefghij", [](MivoString* s) { mivo_string_left(s, 3); }, "abc"},
        {"left longer than the text", "abc", [](MivoString* s) { mivo_string_left(s, 10); }, "abc"},
        {"right", "abcdefghij", [](MivoString* s) { mivo_string_right(s, 7); }, "hij"},
        {"right beyond", "abc", [](MivoString* s) { mivo_string_right(s, 3); }, ""},
        {"trim", " \n\r\tkey = value\t\r\n ", [](MivoString* s) { mivo_string_trim(s); }, "key = value"},
        {"trim all", " \t\r\n", [](MivoString* s) { mivo_string_trim(s); }, ""},
        {"trim a custom set", "--a-b--", [](MivoString* s) { mivo_string_trim(s, "-"); }, "a-b"},
        {"replace at", "abcdef", [](MivoString* s) { mivo_string_replace_at(s, 1, 2, "XYZ"); }, "aXYZdef"},
        {"replace at the end", "abcdef", [](MivoString* s) { mivo_string_replace_at(s, 6, 0, "!"); }, "abcdef!"},
        {"replace at clipped", "abcdef", [](MivoString* s) { mivo_string_replace_at(s, 4, 100, ""); }, "abcd"},
        {"replace all", "a.b.c", [](MivoString* s) { mivo_string_replace_all_str(s, ".", "--"); }, "a--b--c"},
        {"replace all by a longer match", "aaa", [](MivoString* s) { mivo_string_replace_all_str(s, "a", "aa"); }, "aaaaaa"},
        {"replace all by nothing", "/ext//apps//", [](MivoString* s) { mivo_string_replace_all_str(s, "//", "/"); }, "/ext/apps/"},
        {"replace all of an empty needle", "abc", [](MivoString* s) { mivo_string_replace_all_str(s, "", "x"); }, "abc"},
        {"set n", "hello world", [](MivoString* s) {
             Text source("hello world");
             // Copies 5 bytes from offset 6 of the source, the "world" in "hello world".
             mivo_string_set_n(s, source, 6, 5);
         }, "world"},
        {"set n clipped", "", [](MivoString* s) {
             Text source("hello world");
             // Just 5 bytes follow offset 6, so a count of 100 is cut to those and is no error.
             mivo_string_set_n(s, source, 6, 100);
         }, "world"},
        {"set n of itself", "hello world", [](MivoString* s) { mivo_string_set_n(s, s, 2, 3); }, "llo"},
        {"cat", "ab", [](MivoString* s) {
             Text other("cdefghij");
             // 2 + 8 = 10 bytes exceed the inline form, so the append moves the text to the heap.
             mivo_string_cat(s, other);
         }, "abcdefghij"},
        {"cat of itself into the heap", "abcdefg", [](MivoString* s) { mivo_string_cat(s, s); }, "abcdefgabcdefg"},
        {"cat of its own text while the block grows", "0123456789abcdefghij",
         [](MivoString* s) { mivo_string_cat_str(s, mivo_string_get_cstr(s) + 10); }, "0123456789abcdefghijabcdefghij"},
        {"set of its own tail", "0123456789abcdefghij",
         [](MivoString* s) { mivo_string_set_str(s, mivo_string_get_cstr(s) + 15); }, "fghij"},
        {"replace all with a needle from itself", "a,b,c,", [](MivoString* s) {
             // The needle is the last comma, at offset 5 of the text being edited. Replacing the
             // earlier commas must not change what is searched for.
             mivo_string_replace_all_str(s, mivo_string_get_cstr(s) + 5, ";");
         }, "a;b;c;"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Text text(c.start);
        c.edit(text);
        EXPECT_EQ(text.str(), c.expected);
        // Reads up to the first zero byte instead of using the size, so a missing or misplaced
        // terminator shows up even when the size is right.
        EXPECT_EQ(std::string(mivo_string_get_cstr(text)), c.expected) << "terminated";
    }
}

// The start is an offset to search from, not a match to skip to: from 1, the "one" at 0 is passed
// over and the one at 8 is replaced. When nothing matches, including an empty needle or a start
// beyond the end, the text stays as it was.
TEST(StringTest, ReplaceStrReplacesTheFirstMatchFromTheStart) {
    const struct {
        const char* needle;
        size_t start;
        size_t position;
        const char* expected;
    } cases[] = {
        {"one", 0, 0, "1 two one"},
        {"one", 1, 8, "one two 1"},
        {"three", 0, MIVO_STRING_FAILURE, "one two one"},
        {"one", 50, MIVO_STRING_FAILURE, "one two one"},
        {"", 0, MIVO_STRING_FAILURE, "one two one"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.needle << " from " << c.start);
        Text text("one two one");
        // Returns where the replaced match began, or the failure value.
        EXPECT_EQ(mivo_string_replace_str(text, c.needle, "1", c.start), c.position);
        EXPECT_EQ(text.str(), c.expected);
    }
}

TEST(StringTest, SearchesReturnThePositionOrAllBitsSet) {
    // The failure value is the largest size_t, which no real position can reach, so 0 remains a
    // valid answer for a match at the start.
    static_assert(MIVO_STRING_FAILURE == SIZE_MAX);
    Text text("hello world");
    // The searches run while the table is built, all on the same text. In "hello world" the letter
    // l is at 2, 3 and 9, so a forward search from 4 gives 9, and a backward search that may not
    // go below 10 finds nothing.
    const struct {
        const char* name;
        size_t found;
        size_t expected;
    } cases[] = {
        {"text", mivo_string_search_str(text, "o"), 4},
        {"text from a start", mivo_string_search_str(text, "o", 5), 7},
        {"text absent", mivo_string_search_str(text, "xyz"), MIVO_STRING_FAILURE},
        {"text from beyond the end", mivo_string_search_str(text, "", 12), MIVO_STRING_FAILURE},
        {"char", mivo_string_search_char(text, 'l'), 2},
        {"char from a start", mivo_string_search_char(text, 'l', 4), 9},
        {"char absent", mivo_string_search_char(text, 'z'), MIVO_STRING_FAILURE},
        {"last char", mivo_string_search_rchar(text, 'l'), 9},
        {"last char at the start", mivo_string_search_rchar(text, 'h'), 0},
        {"last char before the start", mivo_string_search_rchar(text, 'l', 10), MIVO_STRING_FAILURE},
        {"last char absent", mivo_string_search_rchar(text, 'q'), MIVO_STRING_FAILURE},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.found, c.expected);
    }
}

// Reduces a comparison result to -1, 0 or 1, so the tests rely on its sign and not on its size.
int sign(int value) {
    return (value > 0) - (value < 0);
}

// Byte order puts capitals before small letters: "Zebra" sorts before "apple" because Z is 0x5A
// and a is 0x61. Ignoring case reverses that pair, which is why the table holds two expected
// signs.
TEST(StringTest, ComparisonsFollowByteOrder) {
    const struct {
        const char* left;
        const char* right;
        int cmp;
        int cmpi;
    } cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"abcd", "abc", 1, 1},
        {"", "a", -1, -1},
        {"ON", "on", -1, 0},
        {"Apple", "banana", -1, -1},
        {"Zebra", "apple", -1, 1},
        {"\xc3\xa9", "z", 1, 1}, /* bytes compare unsigned */
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.left << " / " << c.right);
        Text left(c.left);
        Text right(c.right);
        EXPECT_EQ(sign(mivo_string_cmp_str(left, c.right)), c.cmp);
        EXPECT_EQ(sign(mivo_string_cmp(left, right)), c.cmp);
        EXPECT_EQ(sign(mivo_string_cmpi_str(left, c.right)), c.cmpi);
        // Equality respects case: "ON" and "on" are equal only for the comparison that ignores it.
        EXPECT_EQ(mivo_string_equal_str(left, c.right), c.cmp == 0);
        EXPECT_EQ(mivo_string_equal(left, right), c.cmp == 0);
        // Equal texts must hash alike. Nothing is asked of different texts, since their hashes may
        // collide.
        if(c.cmp == 0) {
            EXPECT_EQ(mivo_string_hash(left), mivo_string_hash(right));
        }
    }
}

TEST(StringTest, PrefixAndSuffix) {
    Text path("/ext/apps_data/clock/settings.json");
    Text prefix("/ext/");
    Text suffix(".json");
    EXPECT_TRUE(mivo_string_start_with(path, prefix));
    EXPECT_TRUE(mivo_string_end_with(path, suffix));
    // A prefix longer than the text cannot match, and the comparison must not run past the shorter
    // one.
    EXPECT_FALSE(mivo_string_start_with(prefix, path));
    // The empty text is a prefix of everything.
    EXPECT_TRUE(mivo_string_start_with_str(path, ""));
    EXPECT_FALSE(mivo_string_start_with_str(path, "/bkp"));
    EXPECT_TRUE(mivo_string_end_with_str(path, "settings.json"));
    EXPECT_FALSE(mivo_string_end_with_str(path, ".JSON"));
}

TEST(StringTest, Utf8LengthCountsCodePointsAndSizeCountsBytes) {
    const struct {
        // The first row splits its literal because a hex escape takes every hex digit that
        // follows, and the a and b of "ab" would be read as part of it.
        const char* text;
        size_t code_points;
        size_t bytes;
    } cases[] = {
        {"\xc3\xa9" "ab", 3, 4},
        {"\xe2\x82\xac", 1, 3},
        {"a\xf0\x9f\x98\x80z", 3, 6},
        {"", 0, 0},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Text text(c.text);
        // A multi-byte sequence counts once: "a", a 4-byte sequence and "z" give 3 code points in
        // 6 bytes.
        EXPECT_EQ(mivo_string_utf8_length(text), c.code_points);
        EXPECT_EQ(mivo_string_size(text), c.bytes);
    }
}

// A zero byte is ordinary content: it counts towards the size, can be read back, and does not stop
// a search from finding the c behind it.
TEST(StringTest, BytesAreKeptAsTheyAre) {
    Text text("ab");
    mivo_string_push_back(text, '\0');
    mivo_string_push_back(text, 'c');
    EXPECT_EQ(mivo_string_size(text), 4u);
    EXPECT_EQ(mivo_string_get_char(text, 2), '\0');
    EXPECT_EQ(mivo_string_search_char(text, 'c'), 3u);
    // The expected value needs its explicit length, because building it from the literal alone
    // would stop at the zero byte.
    EXPECT_EQ(text.str(), std::string("ab\0c", 4));
}

TEST(StringTest, FormattingReplacesOrAppendsAndReturnsTheLength) {
    Text text("old");
    EXPECT_EQ(mivo_string_printf(text, "%d.%d.%d", 22, 0, 0), 6);
    EXPECT_EQ(text.str(), "22.0.0");
    // Appending returns the number of bytes added and not the new size: 24 for the description
    // plus 3 for the space and brackets.
    EXPECT_EQ(mivo_string_cat_printf(text, " (%s)", "a long build description"), 27);
    EXPECT_EQ(text.str(), "22.0.0 (a long build description)");
    EXPECT_EQ(mivo_string_printf(text, "%hhu%%", (unsigned char)70), 3);
    EXPECT_EQ(text.str(), "70%");

    /* The arguments may be the string's own text. */
    mivo_string_set_str(text, "abcdefghij");
    // Both arguments read the text that the call replaces: 10 + 1 + 10 = 21 bytes, which also have
    // to fit a larger block.
    EXPECT_EQ(mivo_string_printf(text, "%s-%s", mivo_string_get_cstr(text), mivo_string_get_cstr(text)), 21);
    EXPECT_EQ(text.str(), "abcdefghij-abcdefghij");
    EXPECT_EQ(mivo_string_cat_printf(text, "+%.3s", mivo_string_get_cstr(text)), 4);
    EXPECT_EQ(text.str(), "abcdefghij-abcdefghij+abc");

    // Returns a new string that the caller has to free.
    MivoString* made = mivo_string_alloc_printf("%s/%s", "/ext", "apps");
    EXPECT_STREQ(mivo_string_get_cstr(made), "/ext/apps");
    mivo_string_free(made);
}

TEST(StringTest, MoveSwapAndCopiesLeakNothing) {
    // The free heap must return to this level after all strings are gone, which catches both a
    // lost text block and a lost object.
    const size_t before = memmgr_get_free_heap();
    {
        MivoString* target = mivo_string_alloc_set_str("the target's own long text");
        MivoString* source = mivo_string_alloc_set_str("the source's long text");
        // The move consumes the source object, so the source is not freed below, while the
        // target's former text has to be released by the call.
        mivo_string_move(target, source);
        EXPECT_STREQ(mivo_string_get_cstr(target), "the source's long text");

        MivoString* copy = mivo_string_alloc_set(target);
        MivoString* small = mivo_string_alloc_set_str("tiny");
        // One text is on the heap and the other inline, so the swap has to exchange two different
        // storage forms.
        mivo_string_swap(copy, small);
        EXPECT_STREQ(mivo_string_get_cstr(copy), "tiny");
        EXPECT_STREQ(mivo_string_get_cstr(small), "the source's long text");

        // The long text that small took over in the swap is replaced by a short one here, and its
        // block must not be lost.
        mivo_string_set(small, copy);
        EXPECT_STREQ(mivo_string_get_cstr(small), "tiny");
        mivo_string_free(target);
        mivo_string_free(copy);
        mivo_string_free(small);
    }
    EXPECT_EQ(memmgr_get_free_heap(), before);
}

class StringDeathTest : public mivo_test::KernelTest {
protected:
    // Built anew for each test, after the kernel fixture's base part and before the test body.
    hal_test::FreshBoard board;
};

// The limit depends on the operation: reading needs a position below the size, so 3 is refused for
// "abc", while copying or replacing may start exactly at the end and is refused from 4 on.
TEST_F(StringDeathTest, PositionsOutsideTheTextCrash) {
    const struct {
        const char* name;
        void (*call)(MivoString*);
    } cases[] = {
        {"get char at the size", [](MivoString* s) { (void)mivo_string_get_char(s, 3); }},
        {"set n from beyond", [](MivoString* s) {
             Text source("abc");
             mivo_string_set_n(s, source, 4, 1);
         }},
        {"replace at beyond", [](MivoString* s) { mivo_string_replace_at(s, 4, 0, "x"); }},
        {"null text", [](MivoString* s) { mivo_string_cat_str(s, nullptr); }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Text text("abc");
        // The call runs in a child process, so the crash ends that process alone and the loop goes
        // on to the next row. Both the exit code and the message must match.
        EXPECT_EXIT(c.call(text), ::testing::ExitedWithCode(SimBoardExitReset), "mivo_check failed");
    }
}

} // namespace
