/* The debug app list over the generated table of diagnostic apps. */
#include "debug_app_list.h"

int32_t debug_app_list_entry(void* arg) {
    return debug_app_list_run(arg, std::span<const VarloInternalApplication>(VARLO_DEBUG_APPS, VARLO_DEBUG_APPS_COUNT));
}
