/* The greeting a new shell session starts with, whatever carries it. */
#include <cstdio>

#include "cli/shell/cli_shell.h"
#include "version/version.h"

// Prints a banner and, when version data is available, the firmware's branch, version, hash and
// build date, then a hint about `help`; it ignores its context and writes to the calling thread's
// stdout.
void cli_shell_greeting(void* context) {
    (void)context;
    printf("\r\nZolt Bar command line\r\n");
    const Version* version = version_get();
    if(version) {
        printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
            version_get_version(version), version_get_githash(version),
            version_get_dirty_flag(version) ? "-dirty" : "", version_get_builddate(version));
    }
    printf("Type `help` for the list of commands.\r\n");
}
