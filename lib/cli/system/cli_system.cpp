/*
 * Builds the system's command registry at start-up and publishes it as the record "cli". Control
 * runs once, straight through: allocate, add the board commands by hand, add the rows of the
 * generated table, create the record. Other code reaches the registry through that record alone,
 * since the pointer is kept nowhere else here.
 */
#include "cli/system/cli_system.h"

#include "applications.h"
#include "audio.h"
#include "cli/board/cli_board.h"
#include "cli/cli_registry.h"
#include "mivo/core/record.h"

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    /* The board's own commands come ahead of the table's rows. */
    cli_registry_add_command(registry, "device_info", CliCommandFlagParallelSafe, cli_command_device_info, nullptr);
    cli_registry_add_command(registry, "display", CliCommandFlagParallelSafe, cli_command_display, nullptr);
    cli_registry_add_command(registry, "light_sensor", CliCommandFlagParallelSafe, cli_command_light_sensor, nullptr);
    cli_registry_add_command(registry, "audio", CliCommandFlagParallelSafe, audio_cli_command, nullptr);
    /* One session with the co-processor's shell at a time, across every shell. */
    cli_registry_add_command(registry, "sl_cli", CliCommandFlagParallelSafe | CliCommandFlagExclusive,
        cli_command_sl_cli, nullptr);
    cli_registry_add_command(registry, "date", CliCommandFlagParallelSafe, cli_command_date, nullptr);
    cli_registry_add_command(registry, "timezone", CliCommandFlagParallelSafe, cli_command_timezone, nullptr);
    for(size_t i = 0; i < VARLO_CLI_COMMANDS_COUNT; i++) {
        const VarloInternalCommandApplication& row = VARLO_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
    // Created only after the last row is in, so whoever opens the record finds the command set
    // complete.
    mivo_record_create(CLI_RECORD, registry);
    cli_command_update_debug_mode();
}
