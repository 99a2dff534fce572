/* The command "storage": the card's files and volumes from the shell. */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

/* storage <cmd> <path> <args>: runs on the shell's command thread with the pipe as stdio. */
void storage_command(PipeSide* pipe, MivoString* args, void* context);

/* How "storage mkfs" restarts the device once the card was repartitioned. */
[[noreturn]] void storage_cli_reboot(void);
