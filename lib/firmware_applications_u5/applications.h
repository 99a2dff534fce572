/*
 * The generated tables: services, apps, start-up hooks, CLI commands. Consumers iterate by the
 * count beside each table, never by a terminator.
 */
#pragma once

#include "cli/cli_registry.h"
#include "mivo/core/thread.h"

#include <cstddef>

typedef enum {
    VarloInternalApplicationFlagDefault = 0,
    VarloInternalApplicationFlagInsomniaSafe = 1,
} VarloInternalApplicationFlag;

/* A row of the service and app tables. */
typedef struct {
    MivoThreadCallback app;      /* entry of the service or app */
    const char* name;            /* thread name of a service, display name of an app */
    const char* appid;           /* owner of "/data" and "/assets" files */
    size_t stack_size;           /* bytes */
    VarloInternalApplicationFlag flags;
} VarloInternalApplication;

typedef void (*VarloInternalOnStartHookCallback)(void);

typedef struct {
    VarloInternalOnStartHookCallback callback;
    size_t stack_size; /* bytes */
} VarloInternalOnStartHook;

/* A row of the CLI command table. */
typedef struct {
    CliCommandExecuteCallback callback;
    const char* name;  /* the command word */
    size_t stack_size; /* bytes of the command thread's stack */
    CliCommandFlag flags;
} VarloInternalCommandApplication;

extern const VarloInternalApplication VARLO_SERVICES[];
extern const size_t VARLO_SERVICES_COUNT;
extern const VarloInternalApplication VARLO_APPS[];
extern const size_t VARLO_APPS_COUNT;
extern const VarloInternalApplication VARLO_SYSTEM_APPS[];
extern const size_t VARLO_SYSTEM_APPS_COUNT;
extern const VarloInternalApplication VARLO_SETTINGS_APPS[];
extern const size_t VARLO_SETTINGS_APPS_COUNT;
extern const VarloInternalApplication VARLO_DEBUG_APPS[];
extern const size_t VARLO_DEBUG_APPS_COUNT;
extern const VarloInternalOnStartHook VARLO_ON_SYSTEM_START[];
extern const size_t VARLO_ON_SYSTEM_START_COUNT;
extern const VarloInternalCommandApplication VARLO_CLI_COMMANDS[];
extern const size_t VARLO_CLI_COMMANDS_COUNT;

/* The loader starts the app of this name at its start when the text is not empty. */
extern const char* VARLO_AUTORUN_APP_NAME;
