/* The command "loader": open an app through the desktop, or ask the running one to leave. */
#include <cstdio>

#include "cli/cli_args.h"
#include "desktop.h"
#include "loader.h"
#include "mivo/core/record.h"

namespace {

constexpr const char* kUsage[] = {
    "Usage:\r",
    "loader <cmd> <args>\r",
    "Cmd list:\r",
    "\topen <Application Name:string>\t - Open application by name\r",
    "\tkill\t - Kill the current application\r",
};

// The lines end in a carriage return and the newline is added here, which gives the terminal both.
void print_usage(void) {
    for(const char* line : kUsage) printf("%s\n", line);
}

/* The app is brought to the front as every other request does it: by the desktop. */
void open(MivoString* args) {
    MivoString* name = mivo_string_alloc();
    if(!args_read_probably_quoted_string_and_trim(args, name)) {
        printf("No application provided\r\n");
    } else {
        // What is left after the name is passed on as one argument text, without splitting. If
        // only white space remains, the app is given NULL rather than an empty string.
        mivo_string_trim(args, " \n\r\t");
        const char* app_args = mivo_string_empty(args) ? nullptr : mivo_string_get_cstr(args);
        auto* desktop = static_cast<Desktop*>(mivo_record_open(DESKTOP_RECORD));
        if(!desktop_replace_current_app(desktop, mivo_string_get_cstr(name), app_args)) {
            printf("Failed to launch %s", mivo_string_get_cstr(name));
        }
        mivo_record_close(DESKTOP_RECORD);
    }
    // Freed only after the launch request has returned, because the desktop is handed a pointer
    // into this string.
    mivo_string_free(name);
}

// Success means that the app accepted the exit signal, not that its thread has ended; it may still
// be running when the message is printed.
void kill(void) {
    auto* loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD));
    switch(loader_stop(loader)) {
    case LoaderStatusOk: printf("App stopped successfully\r\n"); break;
    case LoaderStatusErrorAppNotRunning: printf("No app running\r\n"); break;
    case LoaderStatusErrorNoSignalHandler: printf("Failed to stop: update app to support signals\r\n"); break;
    default: printf("Failed to stop: unexpected loader status"); break;
    }
    mivo_record_close(LOADER_RECORD);
}

} // namespace

void loader_cli_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)pipe;
    (void)context;
    MivoString* command = mivo_string_alloc();
    // A missing command and an unknown one both end in the usage text, and neither opens a record.
    if(!args_read_string_and_trim(args, command)) {
        print_usage();
    } else if(mivo_string_equal_str(command, "open")) {
        open(args);
    } else if(mivo_string_equal_str(command, "kill")) {
        kill();
    } else {
        print_usage();
    }
    mivo_string_free(command);
}
