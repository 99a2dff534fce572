/* The command registry: a lock-protected dictionary of command names to command records.
 *
 * The system registry lives in the record "cli"; each shell also keeps a private registry of its
 * built-in commands. A command is a callback that gets the pipe side of the shell that runs it,
 * the argument text and a context. By default it runs on a thread of its own with the pipe as its
 * stdin and stdout, so it can use printf and getchar.
 *
 * Commands are kept sorted by name: listings come out in byte order of the names.
 * Registration errors (NULL arguments, a blank in a name, conflicting flags) are crashes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/semaphore.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

/* Runs a command: `pipe` is the shell's side, `args` the text after the command name (the
 * command may change it). */
typedef void (*CliCommandExecuteCallback)(PipeSide* pipe, MivoString* args, void* context);

typedef enum : uint32_t {
    CliCommandFlagDefault = 0,
    CliCommandFlagParallelSafe = 1,  /* stored, never read */
    CliCommandFlagInsomniaSafe = 2,  /* stored, never read */
    CliCommandFlagDontAttachStdio = 4, /* the command thread does not get the pipe as stdio */
    CliCommandFlagUseShellThread = 8,  /* runs on the shell's thread, its event loop paused */
    CliCommandFlagExternal = 16,     /* stored, never read */
    CliCommandFlagExclusive = 32,    /* at most one running instance across all shells */
} CliCommandFlag;

constexpr CliCommandFlag operator|(CliCommandFlag a, CliCommandFlag b) {
    return static_cast<CliCommandFlag>(static_cast<uint32_t>(a) | static_cast<uint32_t>(b));
}

/* Stack of a command thread when the registration names none. */
#define CLI_COMMAND_DEFAULT_STACK_SIZE 4096u

typedef struct {
    void* context;
    CliCommandExecuteCallback execute_callback;
    CliCommandFlag flags;
    size_t stack_depth;           /* bytes of the command thread's stack */
    MivoSemaphore* run_semaphore; /* Exclusive commands only (maximum 1), else NULL */
} CliRegistryCommand;

/* Where a shell would look for external commands; only its presence is used. */
typedef struct {
    const char* search_directory;
    const char* xpk_prefix;
    const char* appid;
} CliCommandExternalConfig;

typedef struct CliRegistry CliRegistry;
/* The dictionary of a registry, read under cli_registry_lock. */
typedef struct CliRegistryCommands CliRegistryCommands;

CliRegistry* cli_registry_alloc(void);
void cli_registry_free(CliRegistry* registry);

/* cli_registry_add_command_ex with CLI_COMMAND_DEFAULT_STACK_SIZE. */
void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context);
/* pre: registry, name and callback not NULL; the name is not empty and holds no blank; not
 * UseShellThread together with DontAttachStdio. Replaces any command of the same name. */
void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context, size_t stack_size);

/* The name is trimmed and every blank in it becomes "_" before the command is removed; a name
 * that is not registered changes nothing. */
void cli_registry_delete_command(CliRegistry* registry, const char* name);

/* Copies the record under the lock; false when the name is not registered. */
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result);

/* Recursive: an iteration may call back into the registry. */
void cli_registry_lock(CliRegistry* registry);
void cli_registry_unlock(CliRegistry* registry);

/* pre: the caller holds the lock for as long as it reads the dictionary. */
const CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry);
size_t cli_registry_commands_count(const CliRegistryCommands* commands);
/* pre: index < count. */
const char* cli_registry_commands_name_at(const CliRegistryCommands* commands, size_t index);
const CliRegistryCommand* cli_registry_commands_command_at(const CliRegistryCommands* commands, size_t index);
