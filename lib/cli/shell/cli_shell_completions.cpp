/* Completion of command names: Tab inserts the only candidate or shows a list of them below the
 * line, which the arrow keys, Tab, Enter and Escape work on. */
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <new>

#include "cli/cli_vector_i.h"
#include "cli/shell/cli_shell_i.h"
#include "mivo/core/check.h"

namespace {

// Completes the command name before the cursor. Tab takes the part typed so far and gathers the
// matching names from the shell's registries; a single match goes straight into the line, while
// several or none open a list below it. While is_displaying is set, arrows, Tab, Enter and Escape
// work on the list, and other keys close it and pass on to the editor. Closing frees the names, so
// a chosen one has to be copied first. Drawing ends with the cursor back on the edited line.
constexpr size_t kColumns = 3;

enum CliShellCompletionSegmentType {
    CliShellCompletionSegmentTypeCommand = 0,
    CliShellCompletionSegmentTypeArguments = 1,
};

// Byte offsets into the line; start + length is the cursor. For the Arguments type the span still
// begins at the command name.
struct CliShellCompletionSegment {
    CliShellCompletionSegmentType type;
    size_t start;
    size_t length;
};

} // namespace

struct CliShellCompletions {
    CliShell* shell;
    CliShellLine* line;
    CliVector<MivoString*> variants; /* sorted, no repeats */
    // Index into variants; below its size whenever variants is not empty.
    size_t selected;
    // Can be true with no variants: the "no completions" message counts as an open list.
    bool is_displaying;
};

namespace {

/* The text before the cursor is a command name while it holds no blank after its leading ones. */
CliShellCompletionSegment segment_of(CliShellLine* line) {
    const MivoString* text = cli_shell_line_get_text(line);
    size_t cursor = cli_shell_line_get_position(line);
    size_t start = 0;
    while(start < cursor && mivo_string_get_char(text, start) == ' ') start++;
    // With "  he" and the cursor at 4, start is 2 and length 2. With "help x" and the cursor at 6,
    // the blank at 4 makes it Arguments.
    for(size_t i = start; i < cursor; i++) {
        if(mivo_string_get_char(text, i) == ' ') return {CliShellCompletionSegmentTypeArguments, start, cursor - start};
    }
    return {CliShellCompletionSegmentTypeCommand, start, cursor - start};
}

// The vector holds owned strings by pointer, so each is freed before the pointers are dropped.
void clear_variants(CliShellCompletions* completions) {
    for(MivoString* variant : completions->variants) mivo_string_free(variant);
    completions->variants.clear();
    completions->selected = 0;
}

void add_variant(CliShellCompletions* completions, const char* name) {
    auto& variants = completions->variants;
    auto it = variants.begin();
    while(it != variants.end() && mivo_string_cmp_str(*it, name) < 0) ++it;
    // The scan stopped at the first name not less than the new one, so a repeat can only be here.
    // This drops a name that both registries hold.
    if(it != variants.end() && mivo_string_equal_str(*it, name)) return;
    variants.insert(it, mivo_string_alloc_set_str(name));
}

// An empty prefix matches every command, so Tab on an empty line lists them all.
void collect(CliShellCompletions* completions, const MivoString* prefix) {
    clear_variants(completions);
    for(CliRegistry* registry : completions->shell->registries) {
        if(!registry) continue;
        // The lock is held until the names have been read and the matching ones copied; the list
        // is then independent of later registry changes.
        cli_registry_lock(registry);
        const CliRegistryCommands* commands = cli_registry_get_commands(registry);
        for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
            const char* name = cli_registry_commands_name_at(commands, i);
            MivoString* candidate = mivo_string_alloc_set_str(name);
            if(mivo_string_start_with(candidate, prefix)) add_variant(completions, name);
            mivo_string_free(candidate);
        }
        cli_registry_unlock(registry);
    }
}

void print_list(CliShellCompletions* completions) {
    const auto& variants = completions->variants;
    printf("\n\r");
    // Counts the line breaks printed, the first one included, so that the cursor can go up by the
    // same number. Seven names take breaks before index 0, 3 and 6, which makes 3 rows.
    size_t rows = 1;
    if(variants.empty()) {
        printf("\033[31mno completions\033[0m");
    } else {
        for(size_t i = 0; i < variants.size(); i++) {
            if(i > 0 && i % kColumns == 0) {
                printf("\r\n");
                rows++;
            }
            const char* name = mivo_string_get_cstr(variants[i]);
            if(i == completions->selected) {
                printf("\033[7m%-30s\033[0m", name);
            } else {
                printf("%-30s", name);
            }
        }
    }
    // Erases what is left of an earlier drawing below the list, then climbs back to the edited
    // line. The upward move keeps the column, so the column is set separately afterwards.
    printf("\033[0J\033[%zuA", rows);
    cli_shell_line_move_cursor_to_position(completions->line);
}

void close_list(CliShellCompletions* completions) {
    size_t end_column = cli_shell_prompt_width(completions->shell) +
                        mivo_string_size(cli_shell_line_get_text(completions->line)) + 1;
    size_t cursor_column = cli_shell_prompt_width(completions->shell) +
                           cli_shell_line_get_position(completions->line) + 1;
    // Columns count from 1. With a prompt of 3, four bytes of text and the cursor at 2, erasing
    // starts at column 8, just after the text, and the cursor returns to column 6.
    printf("\033[%zuG\033[0J\033[%zuG", end_column, cursor_column);
    completions->is_displaying = false;
    clear_variants(completions);
}

/* Replaces the segment before the cursor with `name` and redraws the line. */
void insert(CliShellCompletions* completions, const MivoString* name) {
    CliShellCompletionSegment segment = segment_of(completions->line);
    // The segment stays valid here: switching from a history entry to the edited line copies the
    // same text.
    MivoString* text = cli_shell_line_edit(completions->line);
    mivo_string_replace_at(text, segment.start, segment.length, mivo_string_get_cstr(name));
    // The text has to be replaced first, because the setter checks the position against the
    // current size.
    cli_shell_line_set_position(completions->line, segment.start + mivo_string_size(name));
    cli_shell_line_redraw(completions->line);
}

/* ---- Actions ---- */

bool on_tab(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(completions->is_displaying) {
        if(!completions->variants.empty()) {
            completions->selected = (completions->selected + 1) % completions->variants.size();
        }
        print_list(completions);
        return true;
    }
    CliShellCompletionSegment segment = segment_of(completions->line);
    // Arguments are not completed; the key is still consumed.
    if(segment.type == CliShellCompletionSegmentTypeArguments) return true;

    MivoString* prefix = mivo_string_alloc();
    mivo_string_set_n(prefix, cli_shell_line_get_text(completions->line), segment.start, segment.length);
    collect(completions, prefix);
    mivo_string_free(prefix);

    if(completions->variants.size() == 1) {
        // The name belongs to variants, so it is inserted before they are cleared.
        insert(completions, completions->variants[0]);
        clear_variants(completions);
    } else {
        completions->is_displaying = true;
        print_list(completions);
    }
    return true;
}

/* Moves the selection in the grid of three columns, wrapping around at the ends. */
bool move_selection(CliShellCompletions* completions, CliKey direction) {
    if(!completions->is_displaying) return false;
    size_t count = completions->variants.size();
    // The "no completions" message keeps the arrows from reaching the editor, and the modulo below
    // needs a count above zero.
    if(count == 0) return true;
    size_t& selected = completions->selected;
    switch(direction) {
    case CliKeyRight: selected = (selected + 1) % count; break;
    // Adding count first keeps the unsigned value from wrapping below zero: with 7 names, 0 goes
    // to 6.
    case CliKeyLeft: selected = (selected + count - 1) % count; break;
    case CliKeyDown:
        /* Past the last row: the top of the same column. */
        selected = selected + kColumns < count ? selected + kColumns : selected % kColumns;
        break;
    case CliKeyUp:
        if(selected >= kColumns) {
            selected -= kColumns;
        } else {
            /* Past the first row: the bottom of the same column. */
            size_t column = selected;
            // Adds as many whole rows as fit below the first. With 7 names, column 0 goes to 6 and
            // column 1 goes to 4.
            selected = column + ((count - 1 - column) / kColumns) * kColumns;
            if(selected >= count) selected = column;
        }
        break;
    default: return false;
    }
    print_list(completions);
    return true;
}

bool on_arrow(CliKeyCombo combo, void* context) {
    return move_selection(static_cast<CliShellCompletions*>(context), static_cast<CliKey>(combo.key));
}

// With the list open, Enter picks a name and does not run the line.
bool on_enter(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(!completions->is_displaying) return false;
    if(completions->variants.empty()) {
        close_list(completions);
        return true;
    }
    // close_list frees the variants, so the name is copied before it is inserted.
    MivoString* chosen = mivo_string_alloc_set(completions->variants[completions->selected]);
    close_list(completions);
    insert(completions, chosen);
    mivo_string_free(chosen);
    return true;
}

bool on_escape(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(!completions->is_displaying) return false;
    close_list(completions);
    return true;
}

/* Any other key closes the list and goes on to the line editor. */
bool on_other_key(CliKeyCombo, void* context) {
    auto* completions = static_cast<CliShellCompletions*>(context);
    if(completions->is_displaying) close_list(completions);
    return false;
}

constexpr CliKeyCombo key(uint8_t code) {
    return {CliModKeyNo, code};
}

// Combos match exactly, so an arrow with a modifier goes to the fallback and closes the list.
const CliShellKeyComboRecord kCompletionKeys[] = {
    {key(CliKeyTab), on_tab},
    {key(CliKeyUp), on_arrow},
    {key(CliKeyDown), on_arrow},
    {key(CliKeyLeft), on_arrow},
    {key(CliKeyRight), on_arrow},
    {key(CliKeyCR), on_enter},
    {key(CliKeyEsc), on_escape},
};

} // namespace

const CliShellKeyComboSet cli_shell_completions_key_combo_set = {
    .fallback = on_other_key,
    .count = std::size(kCompletionKeys),
    .records = kCompletionKeys,
};

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line) {
    auto* completions = static_cast<CliShellCompletions*>(malloc(sizeof(CliShellCompletions)));
    // malloc gives raw memory; the placement new constructs the vector and zeroes the other
    // fields. The free function runs the destructor by hand to match.
    new(completions) CliShellCompletions{};
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    mivo_check(completions);
    clear_variants(completions);
    completions->~CliShellCompletions();
    free(completions);
}

// Expects the cursor on the edited line, since the list is drawn from the row below it.
void cli_shell_completions_redraw(CliShellCompletions* completions) {
    if(completions->is_displaying) print_list(completions);
}
