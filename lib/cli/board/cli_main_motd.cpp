/* The greeting of a shell session on the network or the local socket: the banner, then the
 * firmware it talks to. */
#include <cstdio>

#include "cli/board/cli_main_motd.h"
#include "version/version.h"

namespace {

/* The bar itself, its 72x16 matrix lit in the timer's work colour, with the name beside it. Every
 * line resets the colour, so a terminal cut off mid-banner is left plain. */
constexpr const char* kBanner[] = {
    "\033[90m  .--------------------.\033[0m   _____     _ _     ____\r\n",
    "\033[90m  |\033[38;5;208m ################## \033[90m|\033[0m  |__  /___ | | |_  | __ )  __ _ _ __\r\n",
    "\033[90m  |\033[38;5;208m #### \033[97m25:00\033[38;5;208m ####### \033[90m|\033[0m    / // _ \\| | __| |  _ \\ / _` | '__|\r\n",
    "\033[90m  |\033[38;5;208m ################## \033[90m|\033[0m   / /| (_) | | |_  | |_) | (_| | |\r\n",
    "\033[90m  '--------------------'\033[0m  /____\\___/|_|\\__| |____/ \\__,_|_|\r\n",
};

} // namespace

void cli_main_motd(void* context) {
    (void)context;
    printf("\r\n");
    for(const char* line : kBanner) printf("%s", line);
    printf("\r\nWelcome to the Zolt Bar command line. Type `help` for the list of commands.\r\n");
    const Version* version = version_get();
    if(version == nullptr) return;
    printf("Firmware version: %s %s (%s%s built on %s)\r\n", version_get_gitbranch(version),
        version_get_version(version), version_get_githash(version), version_get_dirty_flag(version) ? "-dirty" : "",
        version_get_builddate(version));
}
