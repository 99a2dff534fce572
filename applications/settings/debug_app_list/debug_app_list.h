/* The settings app "Debug app list" (app id "debug_app_list"): the diagnostic apps of the debug
 * apps table, started through the desktop. Listed in the settings menu only in debug mode. */
#pragma once

#include <cstdint>
#include <span>

#include "applications.h"

#define DEBUG_APP_LIST_APP_NAME "Debug app list"
#define DEBUG_APP_LIST_APP_ID "debug_app_list"

/* Over the generated debug apps table. */
int32_t debug_app_list_entry(void* arg);
/* The same over the given rows. */
int32_t debug_app_list_run(void* arg, std::span<const VarloInternalApplication> rows);
