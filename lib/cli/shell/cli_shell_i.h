/* What the parts of the shell share: the shell object, key tables, the line editor and the
 * completion list. Everything here runs on the shell thread. */
#pragma once

#include <cstddef>

#include "cli/cli_registry.h"
#include "cli/shell/cli_ansi.h"
#include "cli/shell/cli_shell.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/string.h"
#include "mivo/core/thread.h"

#define CLI_SHELL_TAG "CliShell"

typedef struct CliShellLine CliShellLine;
typedef struct CliShellCompletions CliShellCompletions;

/* ---- Keys ---- */

/* Returns true when the key was handled. */
typedef bool (*CliShellKeyComboAction)(CliKeyCombo combo, void* context);

typedef struct {
    CliKeyCombo combo;
    CliShellKeyComboAction action;
} CliShellKeyComboRecord;

/* Records are tried when their combo matches exactly; the fallback comes last. */
typedef struct {
    CliShellKeyComboAction fallback;
    size_t count;
    const CliShellKeyComboRecord* records;
} CliShellKeyComboSet;

/* ---- Requests from other threads ---- */

typedef enum {
    CliShellApiRequestTypeNotification = 0,
} CliShellApiRequestType;

typedef struct {
    CliShellApiRequestType type;
    MivoString* notification; /* a copy, owned by the request */
} CliShellApiRequest;

/* ---- The shell ---- */

enum {
    CliShellRegistrySystem = 0,  /* the registry given at allocation */
    CliShellRegistryBuiltin = 1, /* "help", "?", "exit" */
    CliShellRegistryCount = 2,
};

struct CliShell {
    CliShellMotd motd;
    void* callback_context;
    bool free_pipe_on_exit;
    CliRegistry* registries[CliShellRegistryCount];
    const CliCommandExternalConfig* ext_config;
    MivoThread* thread;
    MivoString* prompt;         /* NULL when none */
    MivoString* prompt_display; /* "<prompt>>: ", made when the thread starts */
    MivoMessageQueue* api_queue;
    MivoEventLoop* event_loop;
    CliAnsiParser* ansi_parser;
    MivoEventLoopTimer* ansi_parsing_timer;
    CliShellCompletions* completions;
    CliShellLine* line;
    PipeSide* pipe;
    uint8_t previous_key; /* the key dispatched before the current one */
};

/* The visible prompt "<prompt>>: " and its width. */
const char* cli_shell_prompt_text(CliShell* shell);
size_t cli_shell_prompt_width(CliShell* shell);

/* Connects the pipe to the shell thread: stdio, event loop and callbacks. */
void cli_shell_install_pipe(CliShell* shell);
/* Undoes cli_shell_install_pipe, so that a command thread can own the pipe. */
void cli_shell_uninstall_pipe(CliShell* shell);

/* Runs one command line (name, blank, arguments): lookup, checks, thread, output. */
void cli_shell_execute_command(CliShell* shell, const MivoString* command_line);

/* ---- Line editor ---- */

CliShellLine* cli_shell_line_alloc(CliShell* shell);
void cli_shell_line_free(CliShellLine* line);
extern const CliShellKeyComboSet cli_shell_line_key_combo_set;

/* The text on screen: the selected history entry, or the line being edited. */
const MivoString* cli_shell_line_get_text(CliShellLine* line);
size_t cli_shell_line_get_position(CliShellLine* line);
/* Makes the line being edited the text on screen (copying a selected history entry first) and
 * returns it for a change; the caller redraws. */
MivoString* cli_shell_line_edit(CliShellLine* line);
void cli_shell_line_set_position(CliShellLine* line, size_t position);

/* "\r\n" and the prompt. */
void cli_shell_line_print_prompt(CliShellLine* line);
/* The prompt and the text from the start of the screen line, cursor at its place. */
void cli_shell_line_redraw(CliShellLine* line);
/* Cursor to its place in the line ("\033[%zuG"). */
void cli_shell_line_move_cursor_to_position(CliShellLine* line);

bool cli_shell_line_is_about_to_exit(CliShellLine* line);
void cli_shell_line_set_about_to_exit(CliShellLine* line);

/* ---- Completions ---- */

CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line);
void cli_shell_completions_free(CliShellCompletions* completions);
extern const CliShellKeyComboSet cli_shell_completions_key_combo_set;
/* Prints the list again below the line when it is shown (after a notification). */
void cli_shell_completions_redraw(CliShellCompletions* completions);
