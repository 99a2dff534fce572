/*
 * Implements a growable byte string that holds short texts inside the object and moves to a heap
 * block when they no longer fit. Setting, appending, replacing and cutting the front go through
 * splice, which handles overlap, growth and the terminator; formatting builds its text in a
 * separate block first, and cutting the end just lowers the size. Searches and comparisons run on
 * a view of the bytes, so positions and lengths are in bytes, not characters.
 */
#include "mivo/core/string.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "mivo/core/check.h"

namespace {

/* Texts up to this many bytes live inside the object. */
constexpr size_t kInlineCapacity = 7;

} // namespace

// The heap pointer alone decides which storage is in use. No field points into the object itself,
// so copying the struct transfers the text in either form; move and swap rely on this.
struct MivoString {
    char* heap;       /* NULL while the text is inline */
    size_t size;      /* bytes, terminator excluded */
    size_t capacity;  /* bytes the heap block holds before its terminator */
    char inline_text[kInlineCapacity + 1];
};

namespace {

// The result must be fetched again after any growth, which can move the text from the object to
// the heap or to another block.
char* data(MivoString* string) {
    return string->heap != nullptr ? string->heap : string->inline_text;
}

const char* data(const MivoString* string) {
    return string->heap != nullptr ? string->heap : string->inline_text;
}

size_t capacity(const MivoString* string) {
    return string->heap != nullptr ? string->capacity : kInlineCapacity;
}

std::string_view view(const MivoString* string) {
    return std::string_view(data(string), string->size);
}

// Does not free a heap block; a caller that may own one must do so first. The zeroed array
// supplies the terminator of the empty text.
void init(MivoString* string) {
    string->heap = nullptr;
    string->size = 0;
    string->capacity = 0;
    std::memset(string->inline_text, 0, sizeof(string->inline_text));
}

/* Grows the storage to hold at least `size` bytes; the text is kept. */
void ensure_capacity(MivoString* string, size_t size) {
    const size_t current = capacity(string);
    if(size <= current) return;
    // Doubling keeps a run of small appends from reallocating each time. From the inline 7, a
    // request for 8 gives 14, while a request for 20 gives 20 because 14 is too small.
    size_t grown = current * 2;
    if(grown < size) grown = size;
    // Fails when adding the terminator would wrap the size to 0.
    mivo_check(grown + 1 > grown);
    if(string->heap != nullptr) {
        string->heap = static_cast<char*>(realloc(string->heap, grown + 1));
    } else {
        char* block = static_cast<char*>(malloc(grown + 1));
        // The extra byte carries the terminator along, so the text stays terminated even when the
        // caller only reserves room.
        std::memcpy(block, string->inline_text, string->size + 1);
        string->heap = block;
    }
    string->capacity = grown;
}

/* A text argument that may point into the string it changes: such a text is copied first,
 * because growing the string can move or overwrite it. */
class StableText {
public:
    StableText(const MivoString* string, const char* text, size_t size) : text_(text), copy_(nullptr) {
        const char* begin = data(string);
        const char* end = begin + capacity(string) + 1;
        // The range covers the whole storage including the terminator byte. The std::less forms
        // give a defined order even for pointers into unrelated objects, which the plain operators
        // do not promise. With size 0 nothing is copied, so a NULL text is accepted.
        if(size != 0 && std::less_equal<const char*>()(begin, text) && std::less<const char*>()(text, end)) {
            copy_ = static_cast<char*>(malloc(size));
            std::memcpy(copy_, text, size);
            text_ = copy_;
        }
    }
    ~StableText() { free(copy_); }
    StableText(const StableText&) = delete;
    StableText& operator=(const StableText&) = delete;
    const char* get() const { return text_; }

private:
    const char* text_;
    char* copy_;
};

/* Replaces `erase` bytes at `position` by `size` bytes of `text`.
 * pre: position <= string size, erase <= string size - position. */
void splice(MivoString* string, size_t position, size_t erase, const char* text, size_t size) {
    StableText stable(string, text, size);
    // Example: in "abcdef", position 1, erase 2 and text "XYZ" give a tail of 3 and a new size of
    // 7; "def" moves from 3 to 4 and the result is "aXYZdef".
    const size_t tail = string->size - position - erase;
    const size_t new_size = string->size - erase + size;
    ensure_capacity(string, new_size);
    char* bytes = data(string);
    // The tail moves before the text is written, because a text longer than the erased part would
    // overwrite it. Source and destination can overlap, hence memmove.
    std::memmove(bytes + position + size, bytes + position + erase, tail);
    // Pure erasing passes a NULL text, which memcpy must not receive even for 0 bytes.
    if(size != 0) std::memcpy(bytes + position, stable.get(), size);
    string->size = new_size;
    bytes[new_size] = '\0';
}

// Only shortens: a size at or above the present one changes nothing. The storage keeps its
// capacity.
void truncate(MivoString* string, size_t size) {
    if(size >= string->size) return;
    string->size = size;
    data(string)[size] = '\0';
}

// Keeps the first `keep` bytes and puts the formatted text behind them: 0 replaces the text, the
// present size appends. Returns the length of the formatted part alone, or a negative value with
// the string unchanged when measuring fails.
int format_into(MivoString* string, size_t keep, const char* format, va_list args) {
    mivo_check(string != nullptr && format != nullptr);
    va_list measure;
    // The first pass uses up its argument list, so it works on a copy and leaves `args` for the
    // second.
    va_copy(measure, args);
    const int length = vsnprintf(nullptr, 0, format, measure);
    va_end(measure);
    if(length < 0) return length;

    /* Formatted into a new block: the arguments may point into the string itself. */
    const size_t new_size = keep + size_t(length);
    char* block = static_cast<char*>(malloc(new_size + 1));
    std::memcpy(block, data(string), keep);
    vsnprintf(block + keep, size_t(length) + 1, format, args);

    /* Room the string already has (inline, or reserved on the heap) is kept: a scratch string
     * reserved once must not follow the length of every text put into it. */
    if(new_size <= capacity(string)) {
        std::memcpy(data(string), block, new_size + 1);
        free(block);
    } else {
        // The old block is released only now, since the formatting may have read from it. The new
        // block fits the text exactly, without the doubling used for other growth.
        free(string->heap);
        string->heap = block;
        string->capacity = new_size;
    }
    string->size = new_size;
    return length;
}

// Leaves bytes outside A to Z as they are, so the result does not depend on the locale and UTF-8
// sequences stay intact.
int ascii_lower(unsigned char c) {
    return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
}

} // namespace

/* ---- Life ---- */

MivoString* mivo_string_alloc(void) {
    auto* string = static_cast<MivoString*>(malloc(sizeof(MivoString)));
    init(string);
    return string;
}

MivoString* mivo_string_alloc_set(const MivoString* source) {
    MivoString* string = mivo_string_alloc();
    mivo_string_set(string, source);
    return string;
}

MivoString* mivo_string_alloc_set_str(const char* text) {
    MivoString* string = mivo_string_alloc();
    mivo_string_set_str(string, text);
    return string;
}

MivoString* mivo_string_alloc_printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    MivoString* string = mivo_string_alloc_vprintf(format, args);
    va_end(args);
    return string;
}

MivoString* mivo_string_alloc_vprintf(const char* format, va_list args) {
    MivoString* string = mivo_string_alloc();
    mivo_string_vprintf(string, format, args);
    return string;
}

void mivo_string_free(MivoString* string) {
    mivo_check(string != nullptr);
    free(string->heap);
    free(string);
}

// Consumes the source: its block passes to the target and its object is freed, so the caller must
// not use or free it afterwards.
void mivo_string_move(MivoString* target, MivoString* source) {
    mivo_check(target != nullptr && source != nullptr && target != source);
    free(target->heap);
    *target = *source;
    free(source);
}

void mivo_string_swap(MivoString* a, MivoString* b) {
    mivo_check(a != nullptr && b != nullptr);
    std::swap(*a, *b);
}

/* ---- Content ---- */

void mivo_string_reset(MivoString* string) {
    mivo_check(string != nullptr);
    // Gives back reserved room as well, unlike setting an empty text, which keeps the block.
    free(string->heap);
    init(string);
}

// Never shrinks, and may give more than asked: reserving 10 on an inline string yields 14.
void mivo_string_reserve(MivoString* string, size_t size) {
    mivo_check(string != nullptr);
    ensure_capacity(string, size);
}

void mivo_string_set(MivoString* string, const MivoString* source) {
    mivo_check(string != nullptr && source != nullptr);
    if(string == source) return;
    splice(string, 0, string->size, data(source), source->size);
}

void mivo_string_set_str(MivoString* string, const char* text) {
    mivo_check(string != nullptr && text != nullptr);
    splice(string, 0, string->size, text, std::strlen(text));
}

void mivo_string_set_n(MivoString* string, const MivoString* source, size_t offset, size_t length) {
    mivo_check(string != nullptr && source != nullptr && offset <= source->size);
    // Compared with the remaining bytes, because offset + length could wrap. For "abcdef", offset
    // 4 and length 10 leave 2 bytes, "ef".
    if(length > source->size - offset) length = source->size - offset;
    splice(string, 0, string->size, data(source) + offset, length);
}

void mivo_string_push_back(MivoString* string, char c) {
    mivo_check(string != nullptr);
    splice(string, string->size, 0, &c, 1);
}

// The other string may be the same one: its address and size are read before any growth, and
// splice copies the text, so "abc" becomes "abcabc".
void mivo_string_cat(MivoString* string, const MivoString* other) {
    mivo_check(string != nullptr && other != nullptr);
    splice(string, string->size, 0, data(other), other->size);
}

void mivo_string_cat_str(MivoString* string, const char* text) {
    mivo_check(string != nullptr && text != nullptr);
    splice(string, string->size, 0, text, std::strlen(text));
}

/* ---- Formatting ---- */

int mivo_string_printf(MivoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = mivo_string_vprintf(string, format, args);
    va_end(args);
    return length;
}

int mivo_string_vprintf(MivoString* string, const char* format, va_list args) {
    return format_into(string, 0, format, args);
}

int mivo_string_cat_printf(MivoString* string, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int length = mivo_string_cat_vprintf(string, format, args);
    va_end(args);
    return length;
}

int mivo_string_cat_vprintf(MivoString* string, const char* format, va_list args) {
    // Needed here because the size is read before format_into makes its own check.
    mivo_check(string != nullptr);
    return format_into(string, string->size, format, args);
}

/* ---- Access ---- */

const char* mivo_string_get_cstr(const MivoString* string) {
    // The pointer leads to the live storage; a later change of the string can move, overwrite or
    // free it.
    mivo_check(string != nullptr);
    return data(string);
}

char mivo_string_get_char(const MivoString* string, size_t index) {
    // An index equal to the size crashes too, so the terminator cannot be read this way.
    mivo_check(string != nullptr && index < string->size);
    return data(string)[index];
}

size_t mivo_string_size(const MivoString* string) {
    mivo_check(string != nullptr);
    return string->size;
}

bool mivo_string_empty(const MivoString* string) {
    mivo_check(string != nullptr);
    return string->size == 0;
}

size_t mivo_string_utf8_length(const MivoString* string) {
    mivo_check(string != nullptr);
    size_t count = 0;
    for(unsigned char byte : view(string)) {
        // Counts the bytes that do not have the continuation form 10xxxxxx. The two bytes C3 A9
        // count as one character: C3 is counted, A9 is not. The text is not checked for valid
        // UTF-8.
        if((byte & 0xC0u) != 0x80u) count++;
    }
    return count;
}

size_t mivo_string_hash(const MivoString* string) {
    mivo_check(string != nullptr);
    /* FNV-1a */
    uint64_t hash = 0xcbf29ce484222325ull;
    for(unsigned char byte : view(string)) {
        hash ^= byte;
        hash *= 0x100000001b3ull;
    }
    // Where size_t has 32 bits only the low half remains, so the value differs from that of a
    // 64-bit platform.
    return size_t(hash);
}

/* ---- Compare ---- */

int mivo_string_cmp(const MivoString* a, const MivoString* b) {
    // Bytes compare as unsigned values, and a text that is a prefix of the other sorts first.
    mivo_check(a != nullptr && b != nullptr);
    return view(a).compare(view(b));
}

int mivo_string_cmp_str(const MivoString* string, const char* text) {
    mivo_check(string != nullptr && text != nullptr);
    return view(string).compare(text);
}

int mivo_string_cmpi_str(const MivoString* string, const char* text) {
    mivo_check(string != nullptr && text != nullptr);
    const std::string_view left = view(string);
    const std::string_view right(text);
    const size_t common = left.size() < right.size() ? left.size() : right.size();
    for(size_t index = 0; index < common; index++) {
        // The first differing byte decides: "Abc" against "abD" gives 'c' - 'd' = -1. If the
        // common part is equal, the shorter text sorts first.
        const int difference = ascii_lower(left[index]) - ascii_lower(right[index]);
        if(difference != 0) return difference;
    }
    if(left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

bool mivo_string_equal(const MivoString* a, const MivoString* b) {
    mivo_check(a != nullptr && b != nullptr);
    return view(a) == view(b);
}

bool mivo_string_equal_str(const MivoString* string, const char* text) {
    mivo_check(string != nullptr && text != nullptr);
    return view(string) == text;
}

bool mivo_string_start_with(const MivoString* string, const MivoString* prefix) {
    mivo_check(string != nullptr && prefix != nullptr);
    return view(string).starts_with(view(prefix));
}

bool mivo_string_start_with_str(const MivoString* string, const char* prefix) {
    mivo_check(string != nullptr && prefix != nullptr);
    return view(string).starts_with(prefix);
}

bool mivo_string_end_with(const MivoString* string, const MivoString* suffix) {
    mivo_check(string != nullptr && suffix != nullptr);
    return view(string).ends_with(view(suffix));
}

bool mivo_string_end_with_str(const MivoString* string, const char* suffix) {
    mivo_check(string != nullptr && suffix != nullptr);
    return view(string).ends_with(suffix);
}

/* ---- Search ---- */

static_assert(std::string_view::npos == MIVO_STRING_FAILURE, "a failed search is all bits set");

size_t mivo_string_search_str(const MivoString* string, const char* needle, size_t start) {
    mivo_check(string != nullptr && needle != nullptr);
    // A start equal to the size is allowed; an empty needle is then found there, as it is at any
    // valid start.
    if(start > string->size) return MIVO_STRING_FAILURE;
    return view(string).find(needle, start);
}

size_t mivo_string_search_char(const MivoString* string, char c, size_t start) {
    mivo_check(string != nullptr);
    return view(string).find(c, start);
}

size_t mivo_string_search_rchar(const MivoString* string, char c, size_t start) {
    mivo_check(string != nullptr);
    // The start is a lower limit for the result, not the place where the search begins. In "a/b/c"
    // the last '/' is at 3, so a start of 2 returns 3 and a start of 4 fails.
    const size_t position = view(string).rfind(c);
    if(position == std::string_view::npos || position < start) return MIVO_STRING_FAILURE;
    return position;
}

/* ---- Edit ---- */

void mivo_string_replace_at(MivoString* string, size_t position, size_t length, const char* text) {
    mivo_check(string != nullptr && text != nullptr && position <= string->size);
    // Clips the erased part to the end of the string: for "hello", position 3 and length 10
    // replace only "lo". A position equal to the size appends.
    if(length > string->size - position) length = string->size - position;
    splice(string, position, length, text, std::strlen(text));
}

size_t mivo_string_replace_str(MivoString* string, const char* needle, const char* replacement,
    size_t start) {
    mivo_check(string != nullptr && needle != nullptr && replacement != nullptr);
    const size_t needle_size = std::strlen(needle);
    // The search would find an empty needle at the start and turn the replacement into an
    // insertion.
    if(needle_size == 0) return MIVO_STRING_FAILURE;
    const size_t position = mivo_string_search_str(string, needle, start);
    if(position == MIVO_STRING_FAILURE) return position;
    splice(string, position, needle_size, replacement, std::strlen(replacement));
    return position;
}

void mivo_string_replace_all_str(MivoString* string, const char* needle, const char* replacement) {
    mivo_check(string != nullptr && needle != nullptr && replacement != nullptr);
    const size_t needle_size = std::strlen(needle);
    const size_t replacement_size = std::strlen(replacement);
    // An empty needle would match again at each new position, and the loop would not end.
    if(needle_size == 0) return;
    /* The arguments may point into the string, which changes under them. */
    StableText stable_needle(string, needle, needle_size + 1);
    StableText stable_replacement(string, replacement, replacement_size + 1);
    size_t position = 0;
    while((position = mivo_string_search_str(string, stable_needle.get(), position)) !=
          MIVO_STRING_FAILURE) {
        splice(string, position, needle_size, stable_replacement.get(), replacement_size);
        // Steps over the inserted text so it is not searched again. Replacing "a" by "aa" in "aba"
        // continues at 2, finds the next at 3 and ends with "aabaa".
        position += replacement_size;
    }
}

void mivo_string_left(MivoString* string, size_t index) {
    mivo_check(string != nullptr);
    truncate(string, index);
}

void mivo_string_right(MivoString* string, size_t index) {
    mivo_check(string != nullptr);
    if(index >= string->size) {
        truncate(string, 0);
        return;
    }
    // Drops the first `index` bytes: "abcdef" with 2 becomes "cdef".
    splice(string, 0, index, nullptr, 0);
}

void mivo_string_mid(MivoString* string, size_t index, size_t size) {
    // The front goes first so that `size` counts from `index`: "abcdef" with 2 and 3 becomes
    // "cdef", then "cde". The other order would leave just "c".
    mivo_string_right(string, index);
    mivo_string_left(string, size);
}

void mivo_string_trim(MivoString* string, const char* chars) {
    mivo_check(string != nullptr && chars != nullptr);
    const std::string_view text = view(string);
    const size_t first = text.find_first_not_of(chars);
    // Covers an empty string as well as one made up only of the given characters.
    if(first == std::string_view::npos) {
        truncate(string, 0);
        return;
    }
    const size_t last = text.find_last_not_of(chars);
    // The end is cut first, while both positions still match the text. For two spaces, "ab" and
    // one space, first is 2 and last is 3: the size drops to 4, then the 2 leading bytes go.
    truncate(string, last + 1);
    splice(string, 0, first, nullptr, 0);
}
