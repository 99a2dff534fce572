/* The command "sysctl": a table of sub-commands, one of them only for debug mode. */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/board/cli_board.h"
#include "cli/cli_args.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "storage.h"
#include "sysctl.h"

namespace {

// Runs one system control per call: the first word picks a row of the table, and the rest of the
// line goes to that row's action as a single argument. Visibility is asked again at every lookup
// and listing, so a hidden command is answered like an unknown one. An action returns false before
// it has changed anything, and the dispatcher then prints that command's usage; otherwise the
// action prints its own confirmation.
typedef struct {
    const char* name;
    const char* argument_form;
    const char* description;
    bool (*is_visible)(void);
    /* False for a bad argument. */
    bool (*action)(const char* argument);
} SysctlCommand;

bool always(void) {
    return true;
}

// Reads the NVM flag, which the debug setter updates, so the command appears right after "debug 1"
// without a restart.
bool only_in_debug_mode(void) {
    return mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
}

/* "1" or "0" as the whole argument. */
bool parse_switch(const char* argument, bool* on) {
    if(strcmp(argument, "1") == 0) {
        *on = true;
        return true;
    }
    if(strcmp(argument, "0") == 0) {
        *on = false;
        return true;
    }
    // Anything else, such as "01", "on" or an empty argument, leaves the output untouched.
    return false;
}

bool debug_action(const char* argument) {
    bool on = false;
    if(!parse_switch(argument, &on)) return false;
    // Stored first, so that the new mode is in place when the command update runs.
    sysctl_set_debug_enabled(on);
    /* The debug-only commands come and go with the mode. */
    cli_command_update_debug_mode();
    printf(on ? "Debug enabled.\r\n" : "Debug disabled.\r\n");
    return true;
}

bool cli_wifi_action(const char* argument) {
    bool on = false;
    if(!parse_switch(argument, &on)) return false;
    sysctl_set_cli_wifi_enabled(on);
    printf(on ? "CLI over WiFi enabled.\r\n" : "CLI over WiFi disabled.\r\n");
    return true;
}

bool accesslog_level_action(const char* argument) {
    // strtol turns an empty string into 0 with the end at the terminator, which would pass the
    // checks below as level 0.
    if(argument[0] == '\0') return false;
    char* end = nullptr;
    errno = 0;
    const long level = strtol(argument, &end, 10);
    // The setter does not validate, so the range is enforced here. "2" passes; "2x" stops at the
    // x, "4" is above the maximum, and a number too large for a long sets errno.
    if(errno != 0 || *end != '\0' || level < 0 || level > SYSCTL_ACCESSLOG_LEVEL_MAX) return false;
    sysctl_set_websrv_accesslog_level(static_cast<int>(level));
    printf("Web server access log level set to %ld.\r\n", level);
    return true;
}

bool backup_unlock_action(const char* argument) {
    bool unlock = false;
    if(!parse_switch(argument, &unlock)) return false;
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    // The sense is inverted: "1" unlocks, so read-only becomes false. Nothing is written to the
    // settings file.
    storage_backup_set_readonly(storage, !unlock);
    mivo_record_close(RECORD_STORAGE);
    printf("Backup storage %s.\r\n", unlock ? "unlocked" : "locked");
    return true;
}

const SysctlCommand kCommands[] = {
    {"debug", "<1|0>", "enable/disable debug mode", always, debug_action},
    {"cli_wifi_enabled", "<1|0>", "enable/disable CLI access over WiFi", always, cli_wifi_action},
    {"websrv_accesslog_level", "<0|1|2|3>", "web server access log verbosity (0-3)", always,
        accesslog_level_action},
    {"storage_bkp_unlock", "<1|0>", "lock/unlock backup storage (debug only)", only_in_debug_mode,
        backup_unlock_action},
};

void print_usage(void) {
    printf("Usage:\r\nsysctl <cmd>\r\nCmd list:\r\n");
    for(const SysctlCommand& command : kCommands) {
        if(command.is_visible()) printf("\t%s - %s\r\n", command.name, command.description);
    }
}

} // namespace

void sysctl_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    MivoString* word = mivo_string_alloc();
    if(!args_read_string_and_trim(args, word)) {
        print_usage();
        mivo_string_free(word);
        return;
    }
    const char* name = mivo_string_get_cstr(word);
    const char* argument = mivo_string_get_cstr(args);
    bool matched = false;
    for(const SysctlCommand& command : kCommands) {
        if(strcmp(command.name, name) != 0 || !command.is_visible()) continue;
        // Set even if the argument turns out bad, so that the full command list is not printed
        // after that command's own usage.
        matched = true;
        if(!command.action(argument)) cli_print_usage(command.name, command.argument_form, argument);
        break;
    }
    if(!matched) print_usage();
    mivo_string_free(word);
}
