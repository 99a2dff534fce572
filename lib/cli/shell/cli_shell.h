/* The interactive command shell, bound to one pipe side.
 *
 * A shell runs its own thread ("CliShell") and event loop, decodes the terminal's keys, offers a
 * one-line editor with history and command-name completion, and runs commands from the registry
 * it was given and from its own built-ins ("help", "?", "exit"). Its transport is whatever sits on
 * the other side of the pipe. Other threads can print notifications above the line being edited.
 *
 * Life: allocated -> started -> stopped by "exit", Ctrl-D or a broken pipe (once every received
 * byte was handled) -> joined -> freed. The prompt and the pipe ownership are set only before the
 * start. Everything but cli_shell_notification_print runs on the shell thread. */
#pragma once

#include "cli/cli_registry.h"
#include "toolbox/pipe/pipe.h"

typedef struct CliShell CliShell;

/* Prints the greeting on the shell thread (its stdout is the pipe). */
typedef void (*CliShellMotd)(void* context);

/* Longest line the editor takes, in bytes; further printable bytes ring the bell. */
#define CLI_SHELL_LINE_MAX_SIZE 512u

/* pre: motd, pipe and registry not NULL. `ext_config` may be NULL. */
CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
    const CliCommandExternalConfig* ext_config);
/* pre: stopped (never started, or joined). Frees the shell, not the pipe unless asked before. */
void cli_shell_free(CliShell* shell);

/* Shown as "<prompt>>: " (copied; NULL for none). pre: not started. */
void cli_shell_set_prompt(CliShell* shell, const char* prompt);
/* NULL when none was set. */
const char* cli_shell_get_prompt(CliShell* shell);
/* The shell frees its pipe side when it ends. pre: not started. */
void cli_shell_free_pipe_on_exit(CliShell* shell);

void cli_shell_start(CliShell* shell);
/* Waits until the shell thread has ended. */
void cli_shell_join(CliShell* shell);

/* From any thread while the shell runs: queues a copy of `text` (lines split at "\r\n") to be
 * printed above the line being edited, tagged with the prompt text. Waits at most a short while
 * for room in the shell's request queue; returns false (and logs) when the notification was
 * dropped. While a command runs the shell prints queued notifications once it is back. */
bool cli_shell_notification_print(CliShell* shell, const char* text);
