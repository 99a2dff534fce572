/* The system command registry: the record "cli", made at start-up from the generated table of
 * CLI commands. Shells and transports open the record and run commands from it. */
#pragma once

/* Name of the record that holds the system CliRegistry. */
#define CLI_RECORD "cli"

/* Start-up hook: allocates the system registry, registers every row of the generated CLI command
 * table in table order (name, flags, callback and stack size; no context), then creates the
 * record "cli". */
void cli_on_system_start(void);
