/* The shell object, its thread and event loop, key dispatch, notifications and the built-in
 * commands. */
#include <cstdio>
#include <cstdlib>

#include "cli/shell/cli_shell_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"

namespace {

// Runs an interactive shell on its own thread around an event loop. Pipe bytes go through the
// escape parser to become key combos, which are offered to the completions and then to the line
// editor. Other threads reach the terminal by queueing notifications, which the loop prints, so
// the line is redrawn from the shell's thread. The loop, parser, line and completions last for one
// run, while the queue, thread and prompt last as long as the shell object. Settings may change
// only while the thread is stopped, and freeing needs the same.
constexpr const char kShellThreadName[] = "CliShell";
constexpr uint32_t kShellThreadStackSize = 4096;
constexpr uint32_t kApiQueueLength = 4;
/* A notification sender waits at most this long for room; it must never hang on a busy shell. */
constexpr MivoWait kNotificationQueueWait = 100;
/* An Escape that nothing follows within this time is the Escape key. */
constexpr uint32_t kLoneEscapeTimeout = 10;
constexpr const char kNotificationTag[] = "notification";
constexpr const char kDocumentationAddress[] = "https://docs.zoltbar.example/cli";

/* ---- Keys ---- */

void dispatch(CliShell* shell, CliAnsiParserResult result) {
    // Unfinished and unrecognised sequences return here, so they leave previous_key as it was.
    if(!result.is_done || result.result.key == CliKeyUnrecognized) return;
    const CliKeyCombo combo = result.result;
    struct {
        const CliShellKeyComboSet* set;
        void* context;
    } const sets[] = {
        {&cli_shell_completions_key_combo_set, shell->completions},
        {&cli_shell_line_key_combo_set, shell->line},
    };
    // The order of the sets is their priority: the line sees a combo only when the completions did
    // not handle it.
    for(const auto& entry : sets) {
        bool handled = false;
        for(size_t i = 0; i < entry.set->count && !handled; i++) {
            const CliShellKeyComboRecord& record = entry.set->records[i];
            // An action may decline by returning false. The search then goes on to later records,
            // the fallback and the next set.
            if(record.combo == combo) handled = record.action(combo, entry.context);
        }
        if(!handled && entry.set->fallback) handled = entry.set->fallback(combo, entry.context);
        if(handled) break;
    }
    // Stored after the actions ran, so during a dispatch they still find the key before this one.
    // A key with modifiers is stored as unrecognised: Alt + b must not pass for a plain b.
    shell->previous_key = combo.modifiers == CliModKeyNo ? combo.key : uint8_t(CliKeyUnrecognized);
}

void on_data_arrived(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // Restarted for each byte, so it expires only after a pause. After a plain byte the expiry
    // does nothing, because the parser has no sequence pending.
    mivo_event_loop_timer_start(shell->ansi_parsing_timer, kLoneEscapeTimeout);
    int byte = getchar();
    if(byte < 0) {
        /* Only a broken pipe ends a read early, and then there is nothing more to serve. */
        mivo_event_loop_stop(shell->event_loop);
        return;
    }
    dispatch(shell, cli_ansi_parser_feed(shell->ansi_parser, static_cast<uint8_t>(byte)));
    fflush(stdout);
}

// With bytes left the loop goes on, and the stop is left to on_data_arrived when its read fails.
void on_pipe_broken(PipeSide* pipe, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    /* Bytes that arrived before the break are still handled. */
    if(pipe_bytes_available(pipe) == 0) mivo_event_loop_stop(shell->event_loop);
}

// After a lone ESC this dispatches the Escape key. After ESC [ the parser drops the sequence and
// nothing is dispatched.
void on_ansi_timeout(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    dispatch(shell, cli_ansi_parser_feed_timeout(shell->ansi_parser));
    fflush(stdout);
}

/* ---- Notifications ---- */

void print_notification(CliShell* shell, const MivoString* text) {
    // The prompt doubles as the tag, so the fixed tag appears only for a shell without one.
    const char* tag = shell->prompt ? mivo_string_get_cstr(shell->prompt) : kNotificationTag;
    // Back to the first column, so the notification overwrites the line being edited. The redraws
    // below put that line back under it.
    printf("\033[1G");
    MivoString* line = mivo_string_alloc();
    const size_t size = mivo_string_size(text);
    size_t start = 0;
    /* A text that ends with a line end has no empty last line; an empty text is one empty line. */
    do {
        // For "a\r\nb" the first pass prints a and moves start to 3. The second finds no line end,
        // prints b up to size 4 and moves start to 6, which ends the loop.
        size_t end = mivo_string_search_str(text, "\r\n", start);
        if(end == MIVO_STRING_FAILURE) end = size;
        mivo_string_reset(line);
        if(end > start) mivo_string_set_n(line, text, start, end - start);
        // The reset after the text keeps a colour left open in it from spreading to what follows.
        printf("\033[96m[%s]\033[0m %s\033[0m\033[0K\r\n", tag, mivo_string_get_cstr(line));
        start = end + 2;
    } while(start < size);
    mivo_string_free(line);
    cli_shell_line_redraw(shell->line);
    cli_shell_completions_redraw(shell->completions);
    fflush(stdout);
}

void on_api_request(MivoEventLoopObject object, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    CliShellApiRequest request;
    if(mivo_message_queue_get(shell->api_queue, &request, 0) != MivoStatusOk) return;
    mivo_check(request.type == CliShellApiRequestTypeNotification);
    print_notification(shell, request.notification);
    // The queue carries only the pointer, so whoever takes a request out must free its string.
    mivo_string_free(request.notification);
}

// Requests still queued own their strings, so these are freed before the queue itself is.
void drain_requests(CliShell* shell) {
    CliShellApiRequest request;
    while(mivo_message_queue_get(shell->api_queue, &request, 0) == MivoStatusOk) {
        mivo_string_free(request.notification);
    }
}

/* ---- Built-in commands ---- */

void print_names(CliRegistry* registry, size_t* printed) {
    // Held for the whole walk, so that the count and the names stay consistent while other threads
    // use the registry.
    cli_registry_lock(registry);
    const CliRegistryCommands* commands = cli_registry_get_commands(registry);
    for(size_t i = 0; i < cli_registry_commands_count(commands); i++) {
        printf("%-30s", cli_registry_commands_name_at(commands, i));
        // The count runs on across registries to keep the columns even: four names from one and
        // two from the next fill two rows of three.
        if(++*printed % 3 == 0) printf("\r\n");
    }
    cli_registry_unlock(registry);
}

void builtin_help(PipeSide* pipe, MivoString* args, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    printf("Available commands:\r\n\033[32m");
    size_t printed = 0;
    for(CliRegistry* registry : shell->registries) print_names(registry, &printed);
    if(shell->ext_config) {
        printf("\033[0m\r\nIf you added a new external command and can't see it above, run `reload_ext_cmds`");
    }
    printf("\033[0m\r\nFind out more: %s", kDocumentationAddress);
}

void builtin_exit(PipeSide* pipe, MivoString* args, void* context) {
    auto* shell = static_cast<CliShell*>(context);
    cli_shell_line_set_about_to_exit(shell->line);
    // This only asks the loop to end; the clean-up happens in shell_thread once the loop returns.
    mivo_event_loop_stop(shell->event_loop);
}

CliRegistry* builtin_registry_alloc(CliShell* shell) {
    CliRegistry* registry = cli_registry_alloc();
    // These commands work on the shell's own loop and line, so they run on its thread rather than
    // on a separate one.
    const CliCommandFlag flags = CliCommandFlagParallelSafe | CliCommandFlagUseShellThread;
    cli_registry_add_command(registry, "help", flags, builtin_help, shell);
    cli_registry_add_command(registry, "?", flags, builtin_help, shell);
    cli_registry_add_command(registry, "exit", flags, builtin_exit, shell);
    return registry;
}

/* ---- Thread ---- */

void check_not_started(CliShell* shell) {
    mivo_check(shell);
    mivo_check(mivo_thread_get_state(shell->thread) == MivoThreadStateStopped);
}

int32_t shell_thread(void* context) {
    auto* shell = static_cast<CliShell*>(context);
    // The client may be gone before the thread starts. Nothing has been built yet, so only the
    // pipe may need freeing.
    if(pipe_state(shell->pipe) == PipeStateBroken) {
        if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
        return 0;
    }

    // Built anew for each run from the current prompt: "abc" gives "abc>: ", and no prompt gives
    // ">: ".
    shell->prompt_display = mivo_string_alloc_printf("%s>: ", shell->prompt ? mivo_string_get_cstr(shell->prompt) : "");
    shell->registries[CliShellRegistryBuiltin] = builtin_registry_alloc(shell);
    shell->line = cli_shell_line_alloc(shell);
    shell->completions = cli_shell_completions_alloc(shell, shell->line);
    shell->ansi_parser = cli_ansi_parser_alloc();
    shell->event_loop = mivo_event_loop_alloc();
    shell->ansi_parsing_timer =
        mivo_event_loop_timer_alloc(shell->event_loop, on_ansi_timeout, MivoEventLoopTimerTypeOnce, shell);
    mivo_event_loop_subscribe_message_queue(shell->event_loop, shell->api_queue, MivoEventLoopEventIn,
        on_api_request, shell);
    // Comes after the parser, timer and loop exist, because the pipe callbacks use all of them.
    // The greeting below needs the pipe as stdout.
    cli_shell_install_pipe(shell);

    MIVO_LOG_D(CLI_SHELL_TAG, "Started");
    shell->motd(shell->callback_context);
    cli_shell_line_print_prompt(shell->line);
    fflush(stdout);
    mivo_event_loop_run(shell->event_loop);
    MIVO_LOG_D(CLI_SHELL_TAG, "Stopped");
    fflush(stdout);

    // The queue outlives the run, so it is detached from the loop before the loop is freed.
    mivo_event_loop_unsubscribe(shell->event_loop, shell->api_queue);
    // The completions were given the line, so they go before it.
    cli_shell_completions_free(shell->completions);
    cli_shell_line_free(shell->line);
    shell->completions = nullptr;
    shell->line = nullptr;
    cli_shell_uninstall_pipe(shell);
    mivo_event_loop_timer_free(shell->ansi_parsing_timer);
    mivo_event_loop_free(shell->event_loop);
    cli_ansi_parser_free(shell->ansi_parser);
    cli_registry_free(shell->registries[CliShellRegistryBuiltin]);
    shell->registries[CliShellRegistryBuiltin] = nullptr;
    mivo_string_free(shell->prompt_display);
    shell->prompt_display = nullptr;
    // Last, when neither stdio nor the loop refers to the pipe any more.
    if(shell->free_pipe_on_exit) pipe_free(shell->pipe);
    return 0;
}

} // namespace

// Valid only during a run, since the text is freed when the thread ends.
const char* cli_shell_prompt_text(CliShell* shell) {
    return mivo_string_get_cstr(shell->prompt_display);
}

// Counts bytes, which equal columns for a prompt of plain printable ASCII.
size_t cli_shell_prompt_width(CliShell* shell) {
    return mivo_string_size(shell->prompt_display);
}

void cli_shell_install_pipe(CliShell* shell) {
    pipe_install_as_stdio(shell->pipe);
    pipe_attach_to_event_loop(shell->pipe, shell->event_loop);
    pipe_set_callback_context(shell->pipe, shell);
    pipe_set_data_arrived_callback(shell->pipe, on_data_arrived, static_cast<MivoEventLoopEvent>(0));
    pipe_set_broken_callback(shell->pipe, on_pipe_broken, static_cast<MivoEventLoopEvent>(0));
}

void cli_shell_uninstall_pipe(CliShell* shell) {
    pipe_detach_from_event_loop(shell->pipe);
    mivo_thread_set_stdout_callback(nullptr, nullptr);
    mivo_thread_set_stdin_callback(nullptr, nullptr);
}

CliShell* cli_shell_alloc(CliShellMotd motd, void* context, PipeSide* pipe, CliRegistry* registry,
    const CliCommandExternalConfig* ext_config) {
    mivo_check(motd);
    mivo_check(pipe);
    mivo_check(registry);
    // The zeroed memory is the default setup: no prompt, and the pipe stays with the caller.
    auto* shell = static_cast<CliShell*>(calloc(1, sizeof(CliShell)));
    shell->motd = motd;
    shell->callback_context = context;
    shell->pipe = pipe;
    shell->registries[CliShellRegistrySystem] = registry;
    shell->ext_config = ext_config;
    // Made here rather than in the thread, so notifications can be queued before the shell starts.
    shell->api_queue = mivo_message_queue_alloc(kApiQueueLength, sizeof(CliShellApiRequest));
    shell->thread = mivo_thread_alloc_ex(kShellThreadName, kShellThreadStackSize, shell_thread, shell);
    return shell;
}

// The thread must have ended, so a started shell is joined first. The caller's registry and
// configuration are not freed.
void cli_shell_free(CliShell* shell) {
    check_not_started(shell);
    drain_requests(shell);
    mivo_message_queue_free(shell->api_queue);
    mivo_thread_free(shell->thread);
    if(shell->prompt) mivo_string_free(shell->prompt);
    free(shell);
}

// Keeps its own copy. Null removes the prompt.
void cli_shell_set_prompt(CliShell* shell, const char* prompt) {
    check_not_started(shell);
    if(shell->prompt) mivo_string_free(shell->prompt);
    shell->prompt = prompt ? mivo_string_alloc_set_str(prompt) : nullptr;
}

// The pointer holds until the prompt is next set or the shell is freed.
const char* cli_shell_get_prompt(CliShell* shell) {
    mivo_check(shell);
    return shell->prompt ? mivo_string_get_cstr(shell->prompt) : nullptr;
}

void cli_shell_free_pipe_on_exit(CliShell* shell) {
    check_not_started(shell);
    shell->free_pipe_on_exit = true;
}

void cli_shell_start(CliShell* shell) {
    check_not_started(shell);
    mivo_thread_start(shell->thread);
}

// Only waits; the shell ends through exit or a broken pipe.
void cli_shell_join(CliShell* shell) {
    mivo_check(shell);
    mivo_thread_join(shell->thread);
}

// True means queued, not yet printed.
bool cli_shell_notification_print(CliShell* shell, const char* text) {
    mivo_check(shell);
    mivo_check(text);
    CliShellApiRequest request = {CliShellApiRequestTypeNotification, mivo_string_alloc_set_str(text)};
    if(mivo_message_queue_put(shell->api_queue, &request, kNotificationQueueWait) != MivoStatusOk) {
        MIVO_LOG_W(CLI_SHELL_TAG, "Notification dropped: the shell is busy");
        // Ownership passes to the shell only when the put succeeds, so after a failure the copy is
        // still ours to free.
        mivo_string_free(request.notification);
        return false;
    }
    return true;
}
