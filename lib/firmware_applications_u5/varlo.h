/* Starting the system on the Init thread: version block, services, start-up hooks. */
#pragma once

#include "applications.h"
#include "version/version.h"

/* Prints the version block, logs the boot mode, starts every service and hook of the tables and
 * logs "Startup complete" (started, not necessarily ready). */
void varlo_init(void);
/* The version block of `version` (or "No build info for %s" without one), one Info line. */
void varlo_print_version(const char* target, const Version* version);
void varlo_init_services(void);
void run_all_services(void);
void run_all_startup_hooks(void);
void run_service(const VarloInternalApplication* service);
void run_startup_hook(const VarloInternalOnStartHook* hook);
