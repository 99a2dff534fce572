/*
 * Splits the "update" line into a sub-command, a path and an optional checksum, and hands them to
 * the function for that sub-command. The handlers print their own results, so nothing is returned
 * here. The strings live until the handler is done, since it gets plain pointers into them.
 */
#include "update_cli.h"

#include <cstdio>

#include "cli/cli_args.h"
#include "mivo_hal_nvm.h"
#include "update_cli_i.h"

namespace {

void print_usage(bool debug) {
    printf("Usage:\r\n");
    printf("update <917|917_ta%s|install|install_tar|install_web> path\r\n", debug ? "|917_probe" : "");
}

} // namespace

void update_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)context;
    const bool debug = mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug);
    MivoString* sub_command = mivo_string_alloc();
    MivoString* path = mivo_string_alloc();
    MivoString* sha256 = mivo_string_alloc();
    const bool has_command = args_read_string_and_trim(args, sub_command);
    const bool has_path = args_read_probably_quoted_string_and_trim(args, path);
    // The result is not checked: the checksum is optional, and only install_web receives it.
    args_read_string_and_trim(args, sha256);
    const char* p = mivo_string_get_cstr(path);

    // Tested before the path check, as the probe takes no path. Without the Debug flag the name
    // falls through to the usage text, which then does not list it either.
    if(has_command && debug && mivo_string_equal_str(sub_command, "917_probe")) {
        update_cli_probe_coprocessor();
    } else if(!has_command || !has_path) {
        print_usage(debug);
    } else if(mivo_string_equal_str(sub_command, "install")) {
        update_cli_install(p);
    } else if(mivo_string_equal_str(sub_command, "install_tar")) {
        update_cli_install_tar(p);
    } else if(mivo_string_equal_str(sub_command, "install_web")) {
        update_cli_install_web(p, mivo_string_get_cstr(sha256), pipe);
    } else if(mivo_string_equal_str(sub_command, "917")) {
        update_cli_install_coprocessor(p, false);
    } else if(mivo_string_equal_str(sub_command, "917_ta")) {
        update_cli_install_coprocessor(p, true);
    } else {
        print_usage(debug);
    }
    mivo_string_free(sha256);
    mivo_string_free(path);
    mivo_string_free(sub_command);
}
