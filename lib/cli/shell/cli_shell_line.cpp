/* The one-line editor: cursor keys, deletion, history, and running the line. */
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "cli/shell/cli_shell_i.h"
#include "mivo/core/check.h"

namespace {

/* [0] the line being edited, then earlier commands, newest first. */
constexpr size_t kHistorySize = 10;
constexpr char kBell = 7;

} // namespace

// Entries 0 to history_entries - 1 are owned strings, and entry 0 exists from allocation on.
// history_position stays below history_entries, and line_position stays within the size of the
// selected entry. Browsing only moves history_position; a change first copies the selected entry
// into entry 0, so earlier commands are not altered by editing.
struct CliShellLine {
    size_t history_position; /* selected entry; 0 = the line being edited */
    size_t line_position;    /* cursor byte index */
    MivoString* history[kHistorySize];
    size_t history_entries;
    CliShell* shell;
    // Once set it stays set; on_enter then prints no new prompt after the command.
    bool about_to_exit;
};

namespace {

MivoString* text_of(CliShellLine* line) {
    return line->history[line->history_position];
}

size_t text_size(CliShellLine* line) {
    return mivo_string_size(text_of(line));
}

// A position equal to the size gives the empty string at the terminator.
const char* text_from(CliShellLine* line, size_t position) {
    return mivo_string_get_cstr(text_of(line)) + position;
}

void bell() {
    putchar(kBell);
}

/* Word jumps and Ctrl-W treat these three kinds of bytes as runs. */
enum class ByteClass { Word, Blank, Other };

ByteClass class_of(char c) {
    if((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_') {
        return ByteClass::Word;
    }
    if(c == ' ' || c == '\t') return ByteClass::Blank;
    return ByteClass::Other;
}

// pre: position > 0, since the byte before it picks the kind. In "foo  bar", 8 goes to 5 and 5
// goes to 3: a run of blanks is a stop of its own.
size_t run_start_before(CliShellLine* line, size_t position) {
    const MivoString* text = text_of(line);
    ByteClass kind = class_of(mivo_string_get_char(text, position - 1));
    while(position > 0 && class_of(mivo_string_get_char(text, position - 1)) == kind) position--;
    return position;
}

// pre: position is below the size. In "foo  bar", 0 goes to 3, and 3 goes to 5.
size_t run_end_after(CliShellLine* line, size_t position) {
    const MivoString* text = text_of(line);
    size_t size = mivo_string_size(text);
    ByteClass kind = class_of(mivo_string_get_char(text, position));
    while(position < size && class_of(mivo_string_get_char(text, position)) == kind) position++;
    return position;
}

/* After a deletion at the cursor: the rest of the line, then the cursor back to its place. */
void print_rest_and_return(CliShellLine* line) {
    size_t rest = text_size(line) - line->line_position;
    printf("%s\033[0K", text_from(line, line->line_position));
    // Terminals take a count of 0 as 1, so the move is skipped when nothing follows the cursor.
    if(rest > 0) printf("\033[%zuD", rest);
}

void reset_edited_line(CliShellLine* line) {
    mivo_string_reset(line->history[0]);
    line->history_position = 0;
    line->line_position = 0;
}

// Position 0 brings back the line being edited, which browsing left untouched.
void show_history_entry(CliShellLine* line, size_t position) {
    line->history_position = position;
    // Depends on the new history_position, so it has to be set after it; the cursor lands at the
    // end of the entry.
    line->line_position = text_size(line);
    printf("\033[1G%s%s\033[0K", cli_shell_prompt_text(line->shell), mivo_string_get_cstr(text_of(line)));
}

/* The executed line becomes the newest entry: an equal earlier entry moves to the front instead
 * of being repeated, and the oldest entry goes when the history is full. */
void remember(CliShellLine* line, MivoString* command) {
    // A nonzero position means the entry was run unedited, because any edit goes back to position
    // 0. That entry is then the one to replace, without a search.
    size_t selected = line->history_position;
    if(selected == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(mivo_string_equal(line->history[i], command)) {
                selected = i;
                break;
            }
        }
    }
    if(selected > 0) {
        mivo_string_free(line->history[selected]);
        for(size_t i = selected; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
        line->history_entries--;
    } else if(line->history_entries == kHistorySize) {
        // Frees the oldest entry to make room, so the shift below stays within the array.
        mivo_string_free(line->history[kHistorySize - 1]);
        line->history_entries--;
    }
    // Goes from the end downwards so that no pointer is overwritten before it has been moved.
    // Entry 0 stays in place.
    for(size_t i = line->history_entries; i > 1; i--) line->history[i] = line->history[i - 1];
    line->history[1] = command;
    line->history_entries++;
    // The entries have moved, so the old history_position no longer names the same text; the
    // editor returns to an empty line.
    reset_edited_line(line);
}

/* ---- Actions ---- */

bool on_ctrl_c(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    reset_edited_line(line);
    printf("^C");
    cli_shell_line_print_prompt(line);
    return true;
}

// Works whatever the line holds; the text typed so far is not run.
bool on_ctrl_d(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    line->about_to_exit = true;
    printf("^D");
    MivoString* exit_command = mivo_string_alloc_set_str("exit");
    // Goes through the normal lookup, so Ctrl-D ends the shell in the same way as typing "exit".
    cli_shell_execute_command(line->shell, exit_command);
    mivo_string_free(exit_command);
    return true;
}

bool on_enter(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    MivoString* command = mivo_string_alloc_set(text_of(line));
    // The command name is split off at the first blank, so a leading blank would give an empty
    // name. A line of blanks alone becomes empty here and is neither run nor remembered.
    mivo_string_trim(command);
    if(mivo_string_empty(command)) {
        mivo_string_free(command);
        reset_edited_line(line);
        cli_shell_line_print_prompt(line);
        return true;
    }
    // The history now owns `command`. The line is also reset before the command starts.
    remember(line, command);
    printf("\r\n");
    /* The history may change under a command that runs on the shell thread: run a copy. */
    MivoString* to_run = mivo_string_alloc_set(command);
    cli_shell_execute_command(line->shell, to_run);
    mivo_string_free(to_run);
    // Tested after the run, because the command itself may have set the flag.
    if(!line->about_to_exit) cli_shell_line_print_prompt(line);
    return true;
}

/* Terminals in line mode send a bare line feed; one right after a carriage return is the second
 * half of the same Enter. */
bool on_line_feed(CliKeyCombo combo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    // For CR LF, the CR has already run the line; without this the LF would act as a second Enter
    // and print another prompt.
    if(line->shell->previous_key == CliKeyCR) return true;
    return on_enter(combo, context);
}

bool on_up(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    // Stops at the oldest entry; with only the edited line present, nothing happens.
    if(line->history_position + 1 < line->history_entries) show_history_entry(line, line->history_position + 1);
    return true;
}

bool on_down(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->history_position > 0) show_history_entry(line, line->history_position - 1);
    return true;
}

bool on_left(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position > 0) {
        line->line_position--;
        // The screen cursor moves together with line_position. Later relative moves and partial
        // reprints count on the two agreeing.
        printf("\033[1D");
    }
    return true;
}

bool on_right(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position < text_size(line)) {
        line->line_position++;
        printf("\033[1C");
    }
    return true;
}

bool on_home(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    line->line_position = 0;
    cli_shell_line_move_cursor_to_position(line);
    return true;
}

bool on_end(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    line->line_position = text_size(line);
    cli_shell_line_move_cursor_to_position(line);
    return true;
}

bool on_backspace(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position == 0) {
        bell();
        return true;
    }
    // Editing a history entry turns it into the edited line first. The copy has the same length,
    // so line_position still fits.
    MivoString* text = cli_shell_line_edit(line);
    line->line_position--;
    mivo_string_replace_at(text, line->line_position, 1, "");
    // Steps onto the deleted byte's column, from where the rest is reprinted. In "abc" with the
    // cursor at 2, "b" goes and "c" is drawn in its place.
    printf("\033[1D");
    print_rest_and_return(line);
    return true;
}

bool on_delete(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position == text_size(line)) {
        bell();
        return true;
    }
    // The byte under the cursor goes, so neither line_position nor the screen cursor moves.
    mivo_string_replace_at(cli_shell_line_edit(line), line->line_position, 1, "");
    print_rest_and_return(line);
    return true;
}

bool on_clear_screen(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    // Clears the screen and the scrollback, then draws the prompt and text on the top row. The
    // cursor column is computed because printing leaves it at the end of the text.
    printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", cli_shell_prompt_text(line->shell),
        mivo_string_get_cstr(text_of(line)), cli_shell_prompt_width(line->shell) + line->line_position + 1);
    return true;
}

bool on_word_left(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position > 0) {
        line->line_position = run_start_before(line, line->line_position);
        cli_shell_line_move_cursor_to_position(line);
    }
    return true;
}

bool on_word_right(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position < text_size(line)) {
        line->line_position = run_end_after(line, line->line_position);
        cli_shell_line_move_cursor_to_position(line);
    }
    return true;
}

bool on_delete_word(CliKeyCombo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    if(line->line_position == 0) {
        bell();
        return true;
    }
    // Removes one run, not a word with its blanks: "help foo" at 8 loses "foo", and a second
    // Ctrl-W takes the blank.
    size_t start = run_start_before(line, line->line_position);
    size_t count = line->line_position - start;
    mivo_string_replace_at(cli_shell_line_edit(line), start, count, "");
    line->line_position = start;
    // The screen cursor goes back over the deleted run before the rest is printed; count is at
    // least 1 here.
    printf("\033[%zuD", count);
    print_rest_and_return(line);
    return true;
}

/* Printable bytes are inserted at the cursor, up to the line's size limit. */
bool on_other_key(CliKeyCombo combo, void* context) {
    auto* line = static_cast<CliShellLine*>(context);
    // Control codes, bytes above 0x7E and keys with a modifier are refused and reported as not
    // handled.
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return false;
    // At 511 bytes one more is accepted; at 512 the bell rings and the text stays as it is.
    if(text_size(line) >= CLI_SHELL_LINE_MAX_SIZE) {
        bell();
        return true;
    }
    char c = static_cast<char>(combo.key);
    MivoString* text = cli_shell_line_edit(line);
    if(line->line_position == mivo_string_size(text)) {
        mivo_string_push_back(text, c);
        putchar(c);
    } else {
        const char inserted[2] = {c, '\0'};
        mivo_string_replace_at(text, line->line_position, 0, inserted);
        // Insert mode makes the terminal shift the rest of the line right, so it needs no reprint.
        // It is switched off at once, as the other drawing here overwrites in place.
        printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    return true;
}

constexpr CliKeyCombo key(uint8_t code, uint8_t modifiers = CliModKeyNo) {
    return {modifiers, code};
}

// Modifiers are part of the match, so plain and Ctrl arrows have separate records. Ctrl-A and
// Ctrl-E double Home and End, and both codes that terminals send for Backspace are listed.
const CliShellKeyComboRecord kLineKeys[] = {
    {key(CliKeyETX), on_ctrl_c},
    {key(CliKeyEOT), on_ctrl_d},
    {key(CliKeyCR), on_enter},
    {key(CliKeyLF), on_line_feed},
    {key(CliKeyUp), on_up},
    {key(CliKeyDown), on_down},
    {key(CliKeyLeft), on_left},
    {key(CliKeyRight), on_right},
    {key(CliKeyHome), on_home},
    {key(CliKeySOH), on_home},
    {key(CliKeyEnd), on_end},
    {key(CliKeyENQ), on_end},
    {key(CliKeyBackspace), on_backspace},
    {key(CliKeyDEL), on_backspace},
    {key(CliKeyDelete), on_delete},
    {key(CliKeyFF), on_clear_screen},
    {key(CliKeyLeft, CliModKeyCtrl), on_word_left},
    {key(CliKeyRight, CliModKeyCtrl), on_word_right},
    {key(CliKeyETB), on_delete_word},
};

} // namespace

const CliShellKeyComboSet cli_shell_line_key_combo_set = {
    .fallback = on_other_key,
    .count = std::size(kLineKeys),
    .records = kLineKeys,
};

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    // Zeroed memory selects entry 0, puts the cursor at 0 and clears about_to_exit. Entry 0 needs
    // a real string, since the text functions use it without a check.
    auto* line = static_cast<CliShellLine*>(calloc(1, sizeof(CliShellLine)));
    line->shell = shell;
    line->history[0] = mivo_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    mivo_check(line);
    for(size_t i = 0; i < line->history_entries; i++) mivo_string_free(line->history[i]);
    free(line);
}

const MivoString* cli_shell_line_get_text(CliShellLine* line) {
    return text_of(line);
}

size_t cli_shell_line_get_position(CliShellLine* line) {
    return line->line_position;
}

// The previous content of entry 0 is lost when a history entry is taken over; the entry itself
// remains. The position is left alone and still fits until the caller changes the text.
MivoString* cli_shell_line_edit(CliShellLine* line) {
    if(line->history_position != 0) {
        mivo_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    return line->history[0];
}

void cli_shell_line_set_position(CliShellLine* line, size_t position) {
    // Checked against the text as it is now, so a caller that lengthens the line has to do that
    // first.
    mivo_check(position <= text_size(line));
    line->line_position = position;
}

void cli_shell_line_print_prompt(CliShellLine* line) {
    printf("\r\n%s", cli_shell_prompt_text(line->shell));
}

void cli_shell_line_redraw(CliShellLine* line) {
    // Erasing to the end of the row removes leftovers when the new text is shorter than what was
    // shown.
    printf("\033[1G%s%s\033[0K", cli_shell_prompt_text(line->shell), mivo_string_get_cstr(text_of(line)));
    cli_shell_line_move_cursor_to_position(line);
}

void cli_shell_line_move_cursor_to_position(CliShellLine* line) {
    // Terminal columns start at 1: with a prompt of width 3, position 0 is column 4.
    printf("\033[%zuG", cli_shell_prompt_width(line->shell) + line->line_position + 1);
}

bool cli_shell_line_is_about_to_exit(CliShellLine* line) {
    return line->about_to_exit;
}

void cli_shell_line_set_about_to_exit(CliShellLine* line) {
    line->about_to_exit = true;
}
