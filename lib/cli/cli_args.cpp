/*
 * Reads a command's arguments by consuming them: a reader takes one piece off the front of the
 * text, then remove_front_and_trim cuts it away, so successive calls walk through the arguments in
 * order. The string itself is the only state. A reader that returns false leaves the text
 * unchanged, which lets a caller try another reader on it.
 */
#include "cli/cli_args.h"

#include <cstdint>
#include <cstdio>

#include "mivo/core/check.h"
#include "toolbox/strint/strint.h"

namespace {

constexpr char kEtx = 3;

/* Drops the first `length` bytes and trims what follows. */
void remove_front_and_trim(MivoString* args, size_t length) {
    mivo_string_right(args, length);
    mivo_string_trim(args);
}

} // namespace

void cli_print_usage(const char* cmd, const char* usage, const char* arg) {
    mivo_check(cmd);
    mivo_check(usage);
    if(arg) {
        printf("%s: illegal option -- %s\r\nusage: %s %s", cmd, arg, cmd, usage);
    } else {
        printf("usage: %s %s", cmd, usage);
    }
}

bool cli_is_pipe_broken_or_is_etx_next_char(PipeSide* pipe) {
    if(pipe_state(pipe) == PipeStateBroken) return true;
    // Checked before receiving, so that polling does not wait for input.
    if(pipe_bytes_available(pipe) == 0) return false;
    char c = 0;
    return pipe_receive(pipe, &c, 1) == 1 && c == kEtx;
}

size_t args_get_first_word_length(const MivoString* args) {
    size_t blank = mivo_string_search_char(args, ' ');
    return blank == MIVO_STRING_FAILURE ? mivo_string_size(args) : blank;
}

bool args_read_int_and_trim(MivoString* args, int* value) {
    mivo_check(value);
    if(mivo_string_empty(args)) return false;
    const char* text = mivo_string_get_cstr(args);
    char* end = nullptr;
    int32_t parsed = 0;
    if(strint_to_int32(text, &end, &parsed, 10) != StrintParseNoError) return false;
    *value = parsed;
    /* The word is the number and whatever follows it up to the next blank. */
    size_t blank = mivo_string_search_char(args, ' ', static_cast<size_t>(end - text));
    // Searching from the end of the digits drops the rest of the word too: "12abc 7" yields 12 and
    // leaves "7".
    remove_front_and_trim(args, blank == MIVO_STRING_FAILURE ? mivo_string_size(args) : blank);
    return true;
}

bool args_read_string_and_trim(MivoString* args, MivoString* word) {
    mivo_check(word);
    if(mivo_string_empty(args)) return false;
    size_t length = args_get_first_word_length(args);
    mivo_string_set_n(word, args, 0, length);
    remove_front_and_trim(args, length);
    return true;
}

bool args_read_probably_quoted_string_and_trim(MivoString* args, MivoString* word) {
    mivo_check(word);
    // A lone quote is too short to be a quoted text and is read as an ordinary word.
    if(mivo_string_size(args) > 1 && mivo_string_get_char(args, 0) == '"') {
        size_t closing = mivo_string_search_char(args, '"', 1);
        if(closing == MIVO_STRING_FAILURE) return false;
        // For "a b" in quotes, `closing` is 4: three bytes are copied from position 1, and five
        // are removed.
        mivo_string_set_n(word, args, 1, closing - 1);
        remove_front_and_trim(args, closing + 1);
        return true;
    }
    return args_read_string_and_trim(args, word);
}
