/* Running one command line: lookup in the registries, the Exclusive rule, and the command's own
 * thread, which owns the pipe while it runs. */
#include <cstdio>

#include "cli/shell/cli_shell_i.h"
#include "mivo/core/check.h"
#include "mivo/core/record.h"

namespace {

constexpr const char kLoaderRecord[] = "loader";

struct CommandRun {
    PipeSide* pipe;
    MivoString* args;
    const CliRegistryCommand* command;
};

int32_t command_thread_body(void* context) {
    auto* run = static_cast<CommandRun*>(context);
    if(!(run->command->flags & CliCommandFlagDontAttachStdio)) pipe_install_as_stdio(run->pipe);
    run->command->execute_callback(run->pipe, run->args, run->command->context);
    mivo_thread_stdout_flush();
    return 0;
}

void run_on_own_thread(CliShell* shell, const char* name, const CliRegistryCommand* command, MivoString* args) {
    CommandRun run = {shell->pipe, args, command};
    cli_shell_uninstall_pipe(shell);
    MivoThread* thread = mivo_thread_alloc_ex(name, static_cast<uint32_t>(command->stack_depth),
        command_thread_body, &run);
    mivo_thread_start(thread);
    mivo_thread_join(thread);
    mivo_thread_free(thread);
    cli_shell_install_pipe(shell);
}

enum class Lookup { NotFound, Busy, Ready };

/* An Exclusive command's semaphore is taken under the registry's lock, so that the registry can
 * tell whether a command it drops is still running. */
Lookup look_up(CliShell* shell, const char* name, CliRegistryCommand* command) {
    for(CliRegistry* registry : shell->registries) {
        cli_registry_lock(registry);
        bool found = cli_registry_get_command(registry, name, command);
        bool busy = found && command->run_semaphore &&
                    mivo_semaphore_acquire(command->run_semaphore, 0) != MivoStatusOk;
        cli_registry_unlock(registry);
        if(found) return busy ? Lookup::Busy : Lookup::Ready;
    }
    return Lookup::NotFound;
}

} // namespace

void cli_shell_execute_command(CliShell* shell, const MivoString* command_line) {
    MivoString* name = mivo_string_alloc_set(command_line);
    MivoString* args = mivo_string_alloc();
    size_t blank = mivo_string_search_char(command_line, ' ');
    if(blank != MIVO_STRING_FAILURE) {
        mivo_string_left(name, blank);
        if(blank + 1 < mivo_string_size(command_line)) mivo_string_set_n(args, command_line, blank + 1, MIVO_STRING_FAILURE);
    }

    /* A command holds the loader while it runs when there is one; none may wait for it to be
     * created. */
    bool hold_loader = mivo_record_exists(kLoaderRecord);
    if(hold_loader) mivo_record_open(kLoaderRecord);

    CliRegistryCommand command;
    const char* command_name = mivo_string_get_cstr(name);
    switch(look_up(shell, command_name, &command)) {
    case Lookup::NotFound:
        printf("\033[31mcould not find command `%s`, try `help`\033[0m", command_name);
        break;
    case Lookup::Busy:
        printf("\033[31mcommand `%s` can only be run once, try closing other instances of the CLI shell\033[0m",
            command_name);
        break;
    case Lookup::Ready:
        if(command.flags & CliCommandFlagUseShellThread) {
            command.execute_callback(shell->pipe, args, command.context);
        } else {
            run_on_own_thread(shell, command_name, &command, args);
        }
        if(command.run_semaphore) mivo_semaphore_release(command.run_semaphore);
        break;
    }

    if(hold_loader) mivo_record_close(kLoaderRecord);
    mivo_string_free(args);
    mivo_string_free(name);
}
