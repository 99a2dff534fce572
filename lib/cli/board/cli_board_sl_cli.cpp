/* "sl_cli": this shell's pipe joined to the co-processor's own shell until that session ends. */
#include <cstdio>

#include "cli/board/cli_board.h"
#include "cli_intercom.h"
#include "mivo/core/record.h"

// Lends this shell's pipe to the bridge. The join keeps the command, and with it the open record,
// in place until the session ends; it is skipped when the spawn failed, as there is no session to
// wait for.
void cli_command_sl_cli(PipeSide* pipe, MivoString* args, void* context) {
    (void)args;
    (void)context;
    auto* bridge = static_cast<CliIntercom*>(mivo_record_open(CLI_INTERCOM_RECORD));
    CliIntercomSpawnStatus status = cli_intercom_spawn(bridge, pipe, false);
    if(status == CliIntercomSpawnStatusOk) {
        cli_intercom_join(bridge);
    } else {
        printf(status == CliIntercomSpawnStatusChannelTaken ? "Error: the co-processor shell is in use\r\n"
                                                            : "Error: the co-processor shell does not answer\r\n");
    }
    mivo_record_close(CLI_INTERCOM_RECORD);
}
