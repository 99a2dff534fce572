/* The service entry over the generated tables. Apart from the rest, so that a program that runs a
 * loader over tables of its own does not bring in the generated ones. */
#include "loader_i.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"

LoaderAppTables loader_app_tables_generated(void) {
    return {{
        {VARLO_SETTINGS_APPS, VARLO_SETTINGS_APPS_COUNT},
        {VARLO_SYSTEM_APPS, VARLO_SYSTEM_APPS_COUNT},
        {VARLO_DEBUG_APPS, VARLO_DEBUG_APPS_COUNT},
        {VARLO_APPS, VARLO_APPS_COUNT},
    }};
}

int32_t loader_srv(void* context) {
    (void)context;
    Loader* loader = loader_alloc(loader_app_tables_generated());
    if(VARLO_AUTORUN_APP_NAME && VARLO_AUTORUN_APP_NAME[0] != '\0') {
        MIVO_LOG_I(LOADER_TAG, "Starting autorun app: %s", VARLO_AUTORUN_APP_NAME);
        /* On its own thread: a request to itself would never be answered. */
        LoaderMessage message = {};
        message.type = LoaderMessageTypeStart;
        message.start = {VARLO_AUTORUN_APP_NAME, nullptr, nullptr};
        LoaderStatus status = LoaderStatusOk;
        message.status_value = &status;
        loader_handle_message(loader, &message);
    }
    mivo_event_loop_run(loader->event_loop);
    mivo_crash("Loader returned");
}

