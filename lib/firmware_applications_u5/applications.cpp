/*
 * The tables hold the rows of the services, apps and hooks this firmware has, in their fixed
 * order. Each table ends with an empty row that only keeps the array well-formed while it has no
 * rows of its own; it is never counted.
 */
#include "applications.h"

#include "about.h"
#include "account_settings.h"
#include "apps_menu.h"
#include "audio.h"
#include "animation_player_app.h"
#include "back_display_test.h"
#include "back_display.h"
#include "ble.h"
#include "ble_per_test.h"
#include "ble_settings_app.h"
#include "brightness_control.h"
#include "brightness_settings.h"
#include "canvas_app.h"
#include "clock.h"
#include "cli/commands/cli_commands.h"
#include "cli/system/cli_system.h"
#include "cli_intercom.h"
#include "cli_socket.h"
#include "crypto_backup_client.h"
#include "debug_app_list.h"
#include "desktop.h"
#include "device_name.h"
#include "dummy_app.h"
#include "fetch_cli.h"
#include "front_display.h"
#include "firmware_settings.h"
#include "front_display_test.h"
#include "font_registry.h"
#include "gui.h"
#include "gui_test_app.h"
#include "https_test_app.h"
#include "input.h"
#include "input_test.h"
#include "intercom.h"
#include "light_sensor.h"
#include "light_sensor_test.h"
#include "loader.h"
#include "lottie_service.h"
#include "matter.h"
#include "matter_settings.h"
#include "lottie_player_app.h"
#include "message_app.h"
#include "mqtt.h"
#include "mqtt_http_proxy.h"
#include "mqtt_streaming.h"
#include "network.h"
#include "power.h"
#include "power_on_app.h"
#include "power_test.h"
#include "power_cli.h"
#include "settings_menu.h"
#include "sl_info.h"
#include "soft_off_app.h"
#include "sound_test.h"
#include "state_publisher.h"
#include "sound_settings.h"
#include "status_lights.h"
#include "storage.h"
#include "storage_benchmark.h"
#include "storage_cli.h"
#include "status_bar.h"
#include "supervisor.h"
#include "sysctl.h"
#include "system_settings.h"
#include "tar_cli.h"
#include "time_service.h"
#include "time_settings.h"
#include "tls_crypto.h"
#include "update_cli.h"
#include "update_ui.h"
#include "updater.h"
#include "web_server.h"
#include "usb_network.h"
#include "wifi.h"
#include "wifi_adaptive_test.h"
#include "wifi_per_test.h"
#include "wifi_settings_app.h"
#include "zolt_timer.h"
#include "zolt.h"

#include <iterator>

// Rows are filled by position: entry function, two strings, a number and a flag. Both strings have
// the same type, so swapping them still compiles; the clock row below shows the order, name first
// and id second. New services go above the empty row. One put below it would bring the blank into
// the counted range and push the last real row out of it.
const VarloInternalApplication VARLO_SERVICES[] = {
    {cli_intercom_srv, "CliIntercomSrv", "cli_intercom", 2048, VarloInternalApplicationFlagDefault},
    {storage_srv, "StorageSrv", "storage", 8192, VarloInternalApplicationFlagDefault},
    {intercom_srv, "IntercomSrv", "intercom", 2048, VarloInternalApplicationFlagDefault},
    {power_srv_app, "PowerSrv", "power_srv", 2048, VarloInternalApplicationFlagDefault},
    {input_srv, "InputSrv", "input", 1024, VarloInternalApplicationFlagDefault},
    {back_display_srv, "BackDisplaySrv", "back_display", 4096, VarloInternalApplicationFlagDefault},
    {front_display_srv, "FrontDisplaySrv", "front_display", 4096, VarloInternalApplicationFlagDefault},
    {light_sensor_srv, "LightSensorSrv", "light_sensor", 1024, VarloInternalApplicationFlagDefault},
    {brightness_control_srv, "BrightnessControl", "brightness_control", 1024, VarloInternalApplicationFlagDefault},
    {audio_srv, "AudioSrv", "audio", 2048, VarloInternalApplicationFlagDefault},
    {loader_srv, "LoaderSrv", "loader", 2048, VarloInternalApplicationFlagDefault},
    {status_lights_srv, "StatusLightsSrv", "status_lights", 1024, VarloInternalApplicationFlagDefault},
    {time_srv, "TimeSrv", "time", 2048, VarloInternalApplicationFlagDefault},
    {ble_srv, "BleSrv", "ble", 2048, VarloInternalApplicationFlagDefault},
    {gui_srv, "Gui", "gui", 8192, VarloInternalApplicationFlagDefault},
    {state_publisher_srv, "StatePublisherSrv", "state_publisher", 16384, VarloInternalApplicationFlagDefault},
    {web_srv_start, "WebSrv", "web_server", 8192, VarloInternalApplicationFlagDefault},
    {lottie_srv, "LottieSrv", "lottie", 32768, VarloInternalApplicationFlagDefault},
    {usb_srv, "USBSrv", "usb_srv", 4096, VarloInternalApplicationFlagDefault},
    {device_name_srv, "DeviceNameSrv", "device_name", 2048, VarloInternalApplicationFlagDefault},
    {wifi_srv, "WifiSrv", "wifi", 4096, VarloInternalApplicationFlagDefault},
    {mqtt_srv, "MqttSrv", "mqtt", 8192, VarloInternalApplicationFlagDefault},
    {tls_crypto_srv, "TlsCryptoSrv", "tls_crypto", 3072, VarloInternalApplicationFlagDefault},
    {mqtt_http_proxy_srv, "MqttHttpProxySrv", "mqtt_http_proxy", 4096, VarloInternalApplicationFlagDefault},
    {mqtt_streaming_srv, "MqttStreamingSrv", "mqtt_streaming", 1536, VarloInternalApplicationFlagDefault},
    {matter_srv, "MatterSrv", "matter", 4096, VarloInternalApplicationFlagDefault},
    {zolt_timer_srv, "ZoltTimer", "zolt_timer", 2048, VarloInternalApplicationFlagDefault},
    {supervisor_start, "Supervisor", "supervisor", 4096, VarloInternalApplicationFlagDefault},
    {status_bar_srv, "StatusBarSrv", "status_bar", 2048, VarloInternalApplicationFlagDefault},
    {desktop_srv, "DesktopSrv", "desktop", 8192, VarloInternalApplicationFlagDefault},
    {updater_srv, "UpdaterSvc", "updater", 4096, VarloInternalApplicationFlagDefault},
    {},
};
// The array has 32 elements, 31 services and the empty row, so the count is 31, and it follows the
// table when a row is added. It relies on the empty row being there: without it the updater, the
// last service, would silently go uncounted.
const size_t VARLO_SERVICES_COUNT = std::size(VARLO_SERVICES) - 1;

// In C++ a const at namespace scope is private to its source file unless an earlier declaration
// makes it extern. A new table or count therefore needs an extern declaration in a header included
// above before other files can link to it. Clock and canvas take their name and id from macros, so
// those strings are changed at the macro; the strings of zolt are changed here.
const VarloInternalApplication VARLO_APPS[] = {
    {zolt_app, "Zolt", "zolt", 4096, VarloInternalApplicationFlagDefault},
    {clock_entry, CLOCK_APP_NAME, CLOCK_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {canvas_app, CANVAS_APP_NAME, CANVAS_APP_ID, 2048, VarloInternalApplicationFlagDefault},
    {},
};
// Four elements less one give 3. A table emptied of its apps would still hold the blank row and
// give 0, so the unsigned subtraction does not wrap round to a huge count.
const size_t VARLO_APPS_COUNT = std::size(VARLO_APPS) - 1;

// An app listed here is not in VARLO_APPS, so code that walks one table does not meet the rows of
// the other. Moving a row between the two changes both counts and the index of the rows behind it.
// Names may hold spaces, as "Software Power Off" does, while the ids written out here are lower
// case with underscores.
const VarloInternalApplication VARLO_SYSTEM_APPS[] = {
    {power_on_app, "Power On", "power_on", 2048, VarloInternalApplicationFlagDefault},
    {soft_off_app, "Software Power Off", "soft_off", 2048, VarloInternalApplicationFlagDefault},
    {message_app, "Message", "message", 2048, VarloInternalApplicationFlagDefault},
    {apps_menu_app, APPS_MENU_APP_NAME, APPS_MENU_APP_ID, 2048, VarloInternalApplicationFlagDefault},
    {settings_app, SETTINGS_MENU_APP_NAME, SETTINGS_MENU_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {},
};
// Five of six elements. The value is fixed at compile time, so static constructors in other files
// can read it whatever order the files are initialised in.
const size_t VARLO_SYSTEM_APPS_COUNT = std::size(VARLO_SYSTEM_APPS) - 1;

// The debug app list is a row of this table although the debug apps have a table of their own
// below, so the list and the apps it is named for are added or dropped separately. The names and
// ids here all come from macros in the included headers; a duplicate id does not show in this
// table, so look at the macros before choosing a new one.
const VarloInternalApplication VARLO_SETTINGS_APPS[] = {
    {ble_settings_entry, BLE_SETTINGS_APP_NAME, BLE_SETTINGS_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {wifi_settings_entry, WIFI_SETTINGS_APP_NAME, WIFI_SETTINGS_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {matter_settings_entry, MATTER_SETTINGS_APP_NAME, MATTER_SETTINGS_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {account_settings_entry, ACCOUNT_SETTINGS_APP_NAME, ACCOUNT_SETTINGS_APP_ID, 8192,
        VarloInternalApplicationFlagDefault},
    {sound_settings_entry, SOUND_SETTINGS_APP_NAME, SOUND_SETTINGS_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {brightness_settings_entry, BRIGHTNESS_SETTINGS_APP_NAME, BRIGHTNESS_SETTINGS_APP_ID, 4096,
        VarloInternalApplicationFlagDefault},
    {time_settings_entry, TIME_SETTINGS_APP_NAME, TIME_SETTINGS_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {firmware_settings_entry, FIRMWARE_SETTINGS_APP_NAME, FIRMWARE_SETTINGS_APP_ID, 4096,
        VarloInternalApplicationFlagDefault},
    {system_settings_entry, SYSTEM_SETTINGS_APP_NAME, SYSTEM_SETTINGS_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {about_entry, ABOUT_APP_NAME, ABOUT_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {debug_app_list_entry, DEBUG_APP_LIST_APP_NAME, DEBUG_APP_LIST_APP_ID, 4096, VarloInternalApplicationFlagDefault},
    {},
};
// Twelve elements give 11. The last counted index is 10, the debug app list; index 11 is the empty
// row with no function to run, so loops must stop at this count and not at the array's own size.
const size_t VARLO_SETTINGS_APPS_COUNT = std::size(VARLO_SETTINGS_APPS) - 1;

// The "_test" ending is what keeps several ids apart from service ids: "input_test" is an app and
// "input" a service, and the same goes for "light_sensor_test" and "light_sensor". Rows such as
// "sound" and "dummy" have no such ending, so compare a new id with the other tables as well.
const VarloInternalApplication VARLO_DEBUG_APPS[] = {
    {power_test_app, "Power", "power_test", 2048, VarloInternalApplicationFlagDefault},
    {animation_player_app, "AnimationPlayer", "animation_player", 2048, VarloInternalApplicationFlagDefault},
    {lottie_player_app, "Lottie Player", "lottie_player", 4096, VarloInternalApplicationFlagDefault},
    {https_test_app, "HTTPS Test", "https_test", 8192, VarloInternalApplicationFlagDefault},
    {sound_app, "Sound", "sound", 2048, VarloInternalApplicationFlagDefault},
    {input_test_app, "Input Test", "input_test", 2048, VarloInternalApplicationFlagDefault},
    {gui_test_app, "Gui Test", "gui_test", 4096, VarloInternalApplicationFlagDefault},
    {light_sensor_test_app, "LightSensorTest", "light_sensor_test", 2048, VarloInternalApplicationFlagDefault},
    {front_display_test_app, "FrontDisplayTest", "front_display_test", 2048, VarloInternalApplicationFlagDefault},
    {back_display_test, "BackDisplayTest", "back_display_test", 4096, VarloInternalApplicationFlagDefault},
    {storage_benchmark, "StorageBenchmark", "storage_benchmark", 4096, VarloInternalApplicationFlagDefault},
    {ble_per_test_app, "Ble PER Test", "ble_per_test", 2048, VarloInternalApplicationFlagDefault},
    {wifi_per_test_app, "WiFi PER Test", "wifi_per_test", 2048, VarloInternalApplicationFlagDefault},
    {wifi_adaptive_test_app, "WiFi Adaptive Test", "wifi_adaptive_test", 2048, VarloInternalApplicationFlagDefault},
    {dummy_app, "Dummy", "dummy", 2048, VarloInternalApplicationFlagDefault},
    {},
};
// Fifteen of sixteen elements. Dropping one test app means deleting its row; the count becomes 14
// with no number to edit.
const size_t VARLO_DEBUG_APPS_COUNT = std::size(VARLO_DEBUG_APPS) - 1;

// A hook has no name or id, just a function and a number, so it can be told apart only by its
// function and its place. Do not sort this table: sysctl has to stay above network, and
// cli_socket, the shell's other half of that rule, stands below both.
const VarloInternalOnStartHook VARLO_ON_SYSTEM_START[] = {
    {cli_on_system_start, 512},
    {sl_info_on_system_start, 1024},
    /* Ahead of the network: the shell on port 23 asks the system controls about every client. */
    {sysctl_on_system_start, 2048},
    {network_on_system_start, 512},
    {cli_socket_on_system_start, 1024},
    {font_registry_startup, 1024},
    /* Waits for the updater; its screens come up on the GUI only during an update. */
    {update_ui_startup, 1024},
    {},
};
// Eight elements give 7 hooks. If the empty row were lost, update_ui_startup would be the hook
// left out.
const size_t VARLO_ON_SYSTEM_START_COUNT = std::size(VARLO_ON_SYSTEM_START) - 1;

// Command rows carry one string where app rows carry two. It does not always match the function:
// font_registry_cli_command is listed as "fontstat" and tls_crypto_cli_command as
// "tls_crypto_test", so search for the string when tracing a command. "free" is also the beginning
// of "free_blocks", so a lookup has to compare whole names. Words such as "storage", "loader" and
// "matter" are service ids too and do not by themselves tell which table is meant.
const VarloInternalCommandApplication VARLO_CLI_COMMANDS[] = {
    {power_cli_command, "power", 2048, CliCommandFlagDefault},
    {input_cli_command, "input", 2048, CliCommandFlagDefault},
    {cli_command_log, "log", 2048, CliCommandFlagDefault},
    {status_lights_cli_command, "status_lights", 2048, CliCommandFlagDefault},
    {cli_command_uptime, "uptime", 2048, CliCommandFlagDefault},
    {loader_cli_command, "loader", 2048, CliCommandFlagDefault},
    {cli_command_free, "free", 2048, CliCommandFlagDefault},
    {storage_command, "storage", 2048, CliCommandFlagDefault},
    {cli_command_free_blocks, "free_blocks", 2048, CliCommandFlagDefault},
    {cli_command_top, "top", 2048, CliCommandFlagDefault},
    {cli_command_echo, "echo", 2048, CliCommandFlagDefault},
    {netstat_cli_command_entry, "netstat", 2048, CliCommandFlagDefault},
    {font_registry_cli_command, "fontstat", 2048, CliCommandFlagDefault},
    {sysctl_cli_command, "sysctl", 2048, CliCommandFlagDefault},
    {matter_cli_command, "matter", 4096, CliCommandFlagDefault},
    {tls_crypto_cli_command, "tls_crypto_test", 2048, CliCommandFlagDefault},
    {tar_command, "tar", 2048, CliCommandFlagDefault},
    {fetch_command, "fetch", 2048, CliCommandFlagDefault},
    {update_cli_command, "update", 2048, CliCommandFlagDefault},
    {crypto_backup_client_command, "crypto_backup", 4096, CliCommandFlagDefault},
    {},
};
// Twenty commands from 21 elements. A command added between crypto_backup and the empty row gets
// index 20 and raises the count to 21.
const size_t VARLO_CLI_COMMANDS_COUNT = std::size(VARLO_CLI_COMMANDS) - 1;

// Static storage keeps the characters in place for the whole run, so the pointer below stays
// valid. The initialiser fixes the array's size, terminator included; a longer name cannot be
// written into it later and needs a new initialiser or another string for the pointer.
static char autorun_app_name[] = "";
// Only the text is const here, not the pointer. It can be aimed at another string at run time, and
// unlike the const tables it has external linkage without an earlier extern declaration.
const char* VARLO_AUTORUN_APP_NAME = autorun_app_name;
