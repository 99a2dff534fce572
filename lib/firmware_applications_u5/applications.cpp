/*
 * The tables hold the rows of the services, apps and hooks this firmware has, in their fixed
 * order. Each table ends with an empty row that only keeps the array well-formed while it has no
 * rows of its own; it is never counted.
 */
#include "applications.h"

#include <iterator>

const VarloInternalApplication VARLO_SERVICES[] = {
    {},
};
const size_t VARLO_SERVICES_COUNT = std::size(VARLO_SERVICES) - 1;

const VarloInternalApplication VARLO_APPS[] = {
    {},
};
const size_t VARLO_APPS_COUNT = std::size(VARLO_APPS) - 1;

const VarloInternalApplication VARLO_SYSTEM_APPS[] = {
    {},
};
const size_t VARLO_SYSTEM_APPS_COUNT = std::size(VARLO_SYSTEM_APPS) - 1;

const VarloInternalApplication VARLO_SETTINGS_APPS[] = {
    {},
};
const size_t VARLO_SETTINGS_APPS_COUNT = std::size(VARLO_SETTINGS_APPS) - 1;

const VarloInternalApplication VARLO_DEBUG_APPS[] = {
    {},
};
const size_t VARLO_DEBUG_APPS_COUNT = std::size(VARLO_DEBUG_APPS) - 1;

const VarloInternalOnStartHook VARLO_ON_SYSTEM_START[] = {
    {},
};
const size_t VARLO_ON_SYSTEM_START_COUNT = std::size(VARLO_ON_SYSTEM_START) - 1;

static char autorun_app_name[] = "";
const char* VARLO_AUTORUN_APP_NAME = autorun_app_name;
