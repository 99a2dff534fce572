/* The board's own shell commands (device information, displays, light sensor, the co-processor's
 * shell, date and time zone) and the service commands that exist only in debug mode. Each command runs on its own command thread and prints to its pipe. */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

void cli_command_device_info(PipeSide* pipe, MivoString* args, void* context);
void cli_command_display(PipeSide* pipe, MivoString* args, void* context);
void cli_command_light_sensor(PipeSide* pipe, MivoString* args, void* context);
void cli_command_sl_cli(PipeSide* pipe, MivoString* args, void* context);
void cli_command_date(PipeSide* pipe, MivoString* args, void* context);
void cli_command_timezone(PipeSide* pipe, MivoString* args, void* context);

/* Debug mode only. */
void cli_command_gpio(PipeSide* pipe, MivoString* args, void* context);
void cli_command_otp(PipeSide* pipe, MivoString* args, void* context);
void cli_command_factory_reset(PipeSide* pipe, MivoString* args, void* context);

/* Registers "gpio", "factory_reset" and "otp" in the record "cli" while the NVM Debug flag is set, and removes
 * them otherwise. Called at start and after every change of debug mode. */
void cli_command_update_debug_mode(void);
