/*
 * Keeps commands in a vector sorted by name, guarded by one recursive mutex. Adding, deleting and
 * looking up share the same binary search, and lookups hand out copies so that a shell can run a
 * command without holding the lock. Listings instead read the entries in place, so their caller
 * holds the lock throughout. The registry owns the names and the run semaphores; a semaphore still
 * in use when its command goes away is parked in `retired` until it is given back.
 */
#include "cli/cli_registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "cli/cli_vector_i.h"
#include "mivo/core/check.h"
#include "mivo/core/mutex.h"
#include "mivo/core/thread.h"

namespace {

// Has no destructor: erasing an entry frees neither the name nor the run semaphore, so both must
// be dealt with first.
struct Entry {
    MivoString* name;
    CliRegistryCommand command;
};

bool has_blank(const char* name) {
    for(const char* c = name; *c; ++c) {
        if(*c == ' ' || *c == '\t' || *c == '\r' || *c == '\n') return true;
    }
    return false;
}

} // namespace

struct CliRegistryCommands {
    CliVector<Entry> entries; /* sorted by name */
};

struct CliRegistry {
    MivoMutex* mutex;
    CliRegistryCommands commands;
    /* Run semaphores of replaced or deleted Exclusive commands that were running at the time:
     * the shell that runs them still releases them. Freed once given back. */
    CliVector<MivoSemaphore*> retired;
};

namespace {

// Holds the registry lock for a scope, so early returns release it as well. Copying is disabled
// because a second destructor would unlock once too often.
class RegistryLock {
public:
    explicit RegistryLock(CliRegistry* registry) : registry_(registry) { cli_registry_lock(registry_); }
    ~RegistryLock() { cli_registry_unlock(registry_); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;

private:
    CliRegistry* registry_;
};

// Gives the first entry whose name is not less than `name`: the match if there is one, otherwise
// the place to insert. With "gpio" and "otp" stored, "help" gives "otp". Call it with the lock
// held.
CliVector<Entry>::iterator lower_bound(CliRegistry* registry, const char* name) {
    auto& entries = registry->commands.entries;
    return std::lower_bound(entries.begin(), entries.end(), name,
        [](const Entry& entry, const char* key) { return mivo_string_cmp_str(entry.name, key) < 0; });
}

CliVector<Entry>::iterator find(CliRegistry* registry, const char* name) {
    auto it = lower_bound(registry, name);
    if(it != registry->commands.entries.end() && mivo_string_equal_str(it->name, name)) return it;
    return registry->commands.entries.end();
}

// Call with the lock held. A count of 0 means that a running command still has the semaphore, so
// it stays for a later sweep; otherwise it is freed and dropped from the list.
void sweep_retired(CliRegistry* registry) {
    auto& retired = registry->retired;
    auto given_back = [](MivoSemaphore* semaphore) {
        if(mivo_semaphore_get_count(semaphore) == 0) return false;
        mivo_semaphore_free(semaphore);
        return true;
    };
    retired.erase(std::remove_if(retired.begin(), retired.end(), given_back), retired.end());
}

/* The shell takes an Exclusive command's semaphore under the registry lock, so one that is not
 * taken now can be freed at once. */
void retire_run_semaphore(CliRegistry* registry, MivoSemaphore* semaphore) {
    // Commands without the Exclusive flag have no semaphore.
    if(!semaphore) return;
    // Queued first so that the sweep right after treats it like the others: an idle one is freed
    // immediately, a taken one waits for a later retirement or for cli_registry_free.
    registry->retired.push_back(semaphore);
    sweep_retired(registry);
}

} // namespace

CliRegistry* cli_registry_alloc(void) {
    auto* registry = static_cast<CliRegistry*>(malloc(sizeof(CliRegistry)));
    // malloc gives raw memory, so the vectors are constructed in place; cli_registry_free mirrors
    // this with an explicit destructor call and free.
    new(registry) CliRegistry{};
    registry->mutex = mivo_mutex_alloc(MivoMutexTypeRecursive);
    return registry;
}

// Frees the retired semaphores without looking at their counts, so Exclusive commands must have
// finished before this is called.
void cli_registry_free(CliRegistry* registry) {
    mivo_check(registry);
    mivo_check(mivo_mutex_acquire(registry->mutex, MivoWaitForever) == MivoStatusOk);
    for(Entry& entry : registry->commands.entries) {
        mivo_string_free(entry.name);
        if(entry.command.run_semaphore) mivo_semaphore_free(entry.command.run_semaphore);
    }
    for(MivoSemaphore* semaphore : registry->retired) mivo_semaphore_free(semaphore);
    // Kept in a local because the registry's memory is gone by the time the mutex is released and
    // freed.
    MivoMutex* mutex = registry->mutex;
    registry->~CliRegistry();
    free(registry);
    mivo_check(mivo_mutex_release(mutex) == MivoStatusOk);
    mivo_mutex_free(mutex);
}

void cli_registry_add_command(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context) {
    cli_registry_add_command_ex(registry, name, flags, callback, context, CLI_COMMAND_DEFAULT_STACK_SIZE);
}

void cli_registry_add_command_ex(CliRegistry* registry, const char* name, CliCommandFlag flags,
    CliCommandExecuteCallback callback, void* context, size_t stack_size) {
    mivo_check(registry);
    mivo_check(name);
    mivo_check(callback);
    mivo_check(name[0] != '\0');
    mivo_check(!has_blank(name));
    mivo_check(!((flags & CliCommandFlagUseShellThread) && (flags & CliCommandFlagDontAttachStdio)));

    // The semaphore starts at 1 of 1, meaning that the command is free to run.
    CliRegistryCommand command = {
        .context = context,
        .execute_callback = callback,
        .flags = flags,
        .stack_depth = stack_size,
        .run_semaphore = (flags & CliCommandFlagExclusive) ? mivo_semaphore_alloc(1, 1) : nullptr,
    };

    RegistryLock lock(registry);
    auto it = lower_bound(registry, name);
    if(it != registry->commands.entries.end() && mivo_string_equal_str(it->name, name)) {
        // The old semaphore has to be retired before the record is overwritten, or its pointer
        // would be lost. The entry keeps its name string.
        retire_run_semaphore(registry, it->command.run_semaphore);
        it->command = command;
    } else {
        // Inserting at the position found by lower_bound keeps the vector sorted, which later
        // searches depend on.
        registry->commands.entries.insert(it, Entry{mivo_string_alloc_set_str(name), command});
    }
}

void cli_registry_delete_command(CliRegistry* registry, const char* name) {
    mivo_check(registry);
    mivo_check(name);
    // The cleanup works on a copy, so the caller's text is untouched: " my cmd " looks for
    // "my_cmd".
    MivoString* key = mivo_string_alloc_set_str(name);
    mivo_string_trim(key);
    mivo_string_replace_all_str(key, " ", "_");

    {
        RegistryLock lock(registry);
        auto it = find(registry, mivo_string_get_cstr(key));
        if(it != registry->commands.entries.end()) {
            retire_run_semaphore(registry, it->command.run_semaphore);
            mivo_string_free(it->name);
            registry->commands.entries.erase(it);
        }
    }
    mivo_string_free(key);
}

// The copy shares the run semaphore with the registry. A caller that wants to take it must hold
// cli_registry_lock across both the lookup and the taking, since a deletion in between could free
// it.
bool cli_registry_get_command(CliRegistry* registry, const char* name, CliRegistryCommand* result) {
    mivo_check(registry);
    mivo_check(name);
    mivo_check(result);
    RegistryLock lock(registry);
    auto it = find(registry, name);
    if(it == registry->commands.entries.end()) return false;
    *result = it->command;
    return true;
}

void cli_registry_lock(CliRegistry* registry) {
    mivo_check(registry);
    mivo_check(mivo_mutex_acquire(registry->mutex, MivoWaitForever) == MivoStatusOk);
}

void cli_registry_unlock(CliRegistry* registry) {
    mivo_check(registry);
    mivo_check(mivo_mutex_release(registry->mutex) == MivoStatusOk);
}

const CliRegistryCommands* cli_registry_get_commands(CliRegistry* registry) {
    mivo_check(registry);
    // Stops the system if the calling thread does not hold the lock.
    mivo_check(mivo_mutex_get_owner(registry->mutex) == mivo_thread_get_current_id());
    return &registry->commands;
}

size_t cli_registry_commands_count(const CliRegistryCommands* commands) {
    mivo_check(commands);
    return commands->entries.size();
}

// The text belongs to the entry, so the pointer is good until that command is deleted; copy it if
// it must outlive the lock.
const char* cli_registry_commands_name_at(const CliRegistryCommands* commands, size_t index) {
    mivo_check(commands);
    mivo_check(index < commands->entries.size());
    return mivo_string_get_cstr(commands->entries[index].name);
}

// Points into the vector. The recursive lock lets the same thread add or delete commands while
// listing, but that can move the entries, so fetch the pointer again afterwards.
const CliRegistryCommand* cli_registry_commands_command_at(const CliRegistryCommands* commands, size_t index) {
    mivo_check(commands);
    mivo_check(index < commands->entries.size());
    return &commands->entries[index].command;
}
