#include "cli/system/cli_system.h"

#include "applications.h"
#include "audio.h"
#include "cli/cli_registry.h"
#include "mivo/core/record.h"

void cli_on_system_start(void) {
    CliRegistry* registry = cli_registry_alloc();
    /* The board's own commands come ahead of the table's rows. */
    cli_registry_add_command(registry, "audio", CliCommandFlagParallelSafe, audio_cli_command, nullptr);
    for(size_t i = 0; i < VARLO_CLI_COMMANDS_COUNT; i++) {
        const VarloInternalCommandApplication& row = VARLO_CLI_COMMANDS[i];
        cli_registry_add_command_ex(registry, row.name, row.flags, row.callback, nullptr, row.stack_size);
    }
    mivo_record_create(CLI_RECORD, registry);
}
