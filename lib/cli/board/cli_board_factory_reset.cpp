/* "factory_reset [-s] [-h]": wipes the card and the NVM record and installs the recovery bundle,
 * after a y/n answer. An update session is held while the question is open, so no update runs
 * meanwhile and a device that may not update (battery low) is not reset either. */
#include <cstdio>

#include "cli/board/cli_board.h"
#include "cli/board/cli_board_i.h"
#include "cli/cli_args.h"
#include "factory_reset.h"
#include "mivo/core/record.h"
#include "updater.h"

namespace {

void help() {
    printf("Usage: factory_reset [options]\r\n");
    printf("Options:\r\n");
    printf("  -s, --shipping-mode    Enter shipping mode after performing reset\r\n");
    printf("  -h, --help             Show this help message\r\n");
}

/* False when the help was printed instead. */
bool parse_options(MivoString* args, bool* shipping_mode) {
    MivoString* word = mivo_string_alloc();
    bool run = true;
    while(run && args_read_string_and_trim(args, word)) {
        if(mivo_string_equal_str(word, "-s") || mivo_string_equal_str(word, "--shipping-mode")) {
            *shipping_mode = true;
        } else if(mivo_string_equal_str(word, "-h") || mivo_string_equal_str(word, "--help")) {
            help();
            run = false;
        } else {
            printf("Unknown argument: %s\r\n", mivo_string_get_cstr(word));
            help();
            run = false;
        }
    }
    mivo_string_free(word);
    return run;
}

} // namespace

void cli_command_factory_reset(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    if(!cli_board_debug_mode_or_refuse("factory_reset")) return;
    bool shipping_mode = false;
    if(!parse_options(args, &shipping_mode)) return;
    auto* updater = static_cast<Updater*>(mivo_record_open(RECORD_UPDATER));
    const UpdaterStatus status = updater_session_start(updater);
    if(status != UpdaterStatusOk) {
        printf("Factory reset is not allowed: %s\r\n", updater_get_status_string(status));
        mivo_record_close(RECORD_UPDATER);
        return;
    }
    printf("Warning! This will wipe all the data from the device! Are you sure? y/n\r\n");
    bool answered = false;
    const bool yes = cli_board_read_yes_no(pipe, &answered);
    /* The reset opens its own session to install the recovery bundle: this one ends first, or
     * that one would be refused as busy. */
    updater_session_stop(updater);
    if(yes) {
        factory_reset_perform(updater, shipping_mode);
    } else if(answered) {
        printf("\r\nCancelled\r\n");
    }
    mivo_record_close(RECORD_UPDATER);
}
