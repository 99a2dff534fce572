/* Apps for tests of the loader and of what starts apps through it: a loader service over tables of
 * small apps that write down their start and end and leave on Exit (or refuse signals), so a test
 * sees which app ran with which argument, in which order.
 *
 * start_loader() runs the loader service (thread "LoaderSrv") over these tables; from a test's
 * outside thread, once per kernel. The journal and the controls may be used from anywhere. */
#pragma once

#include <string>
#include <vector>

#include "loader_i.h"

namespace test_apps {

/* Settings: "Shadow" (shadow_settings). System: "Power On" (power_on), "Software Power Off"
 * (soft_off), "Message" (message), "AppsMenu" (apps_menu), "Settings menu" (settings_menu),
 * "Deaf" (deaf: no signal callback). Debug: "Calm" (calm, insomnia-safe). Main: "Zolt" (zolt),
 * "Shadow" (shadow_main). Every app but "Deaf" leaves on Exit; "Deaf" leaves on finish(). */
const LoaderAppTables& tables(void);

/* The loader over tables(), started as the device starts a service. From outside. */
void start_loader(void);

/* "start <appid> <args or -> <display priority seen at start>", "about_to_exit <appid>",
 * "end <appid>", in order. */
std::vector<std::string> journal(void);
void clear_journal(void);

/* The running test app (none: false). */
bool app_running(void);
/* Ends the running app as if it had finished on its own. */
void finish(void);
/* The running app asks the loader for this display priority, from its own thread; its answer.
 * From a body. */
bool set_priority_from_app(size_t priority);

} // namespace test_apps
