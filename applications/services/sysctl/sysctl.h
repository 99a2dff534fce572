/* System controls: three device-wide switches that other parts consult and that the user changes
 * from the CLI or the system settings. Whether the shell may be reached over Wi-Fi, how much the
 * web server logs per request, and debug mode, which is mirrored into the NVM record's Debug flag
 * so that it survives resets.
 *
 * No thread of its own: the start-up hook loads the settings file, and every function runs on
 * its caller's thread under one mutex (a getter may wait for a save in progress). The hook must
 * run before the first getter or setter. */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

typedef struct {
    bool cli_wifi_enabled;
    int32_t websrv_accesslog_level; /* 0..3 */
    bool debug_enabled;
} SysctlSettingsV1;

#define SYSCTL_SETTINGS_FOLDER "/ext/apps_data/sysctl"
#define SYSCTL_SETTINGS_PATH SYSCTL_SETTINGS_FOLDER "/settings.json"
#define SYSCTL_SETTINGS_VERSION 1
#define SYSCTL_ACCESSLOG_LEVEL_MAX 3

/* Start-up hook: creates the mutex, loads the settings (defaults for what is missing or
 * invalid) and sets the NVM Debug flag to the loaded debug mode. */
void sysctl_on_system_start(void);

bool sysctl_get_cli_wifi_enabled(void);
int sysctl_get_websrv_accesslog_level(void);

/* Store the value and rewrite the whole file. A failed save is not reported: the value in memory
 * stays changed and the file keeps its old content. The setters do not validate. */
void sysctl_set_cli_wifi_enabled(bool enabled);
void sysctl_set_websrv_accesslog_level(int level);
/* Also sets or resets the NVM Debug flag to match. */
void sysctl_set_debug_enabled(bool enabled);

/* The settings file, read or written whole; the engine's result. pre: settings not NULL. */
bool sysctl_settings_load(SysctlSettingsV1* settings);
bool sysctl_settings_save(SysctlSettingsV1* settings);

/* The command "sysctl <cmd> <argument>". */
void sysctl_cli_command(PipeSide* pipe, MivoString* args, void* context);
