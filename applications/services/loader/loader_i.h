/* The loader's inside: its record, its messages and the app tables it searches. */
#pragma once

#include <span>

#include "applications.h"
#include "loader.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/thread.h"

#define LOADER_TAG "Loader"
#define LOADER_APP_PRIORITY_AT_START 10u

/* The tables an app is looked up in, in search order. */
struct LoaderAppTables {
    std::span<const VarloInternalApplication> tables[4];
};

/* The generated tables: settings, system, debug, main apps. */
LoaderAppTables loader_app_tables_generated(void);

/* The first row whose name or app id equals `name` exactly; NULL when none. */
const VarloInternalApplication* loader_find_app(const LoaderAppTables* tables, const char* name);

typedef struct {
    MivoString* args;  /* owned copy; NULL when none */
    MivoThread* thread; /* NULL: no app runs */
    /* The app's row: its name and app id are the thread's, and stay readable while the ended
     * thread waits to be closed. */
    const VarloInternalApplication* row;
    bool insomniac;     /* sleep is inhibited for this app */
    size_t priority;
} LoaderAppData;

struct Loader {
    MivoEventLoop* event_loop;
    MivoMessageQueue* queue;
    MivoPubSub* pubsub;
    LoaderAppData app;
    LoaderAppTables tables;
    bool locked; /* occupied without an app */
    MivoThreadId thread_id; /* the loader's own thread */
};

typedef enum {
    LoaderMessageTypeStart = 0,
    LoaderMessageTypeStop = 1,
    LoaderMessageTypeAppClosed = 2,
    LoaderMessageTypeLock = 3,
    LoaderMessageTypeUnlock = 4,
    LoaderMessageTypeIsLocked = 5,
    LoaderMessageTypeGetApplicationName = 6,
    LoaderMessageTypeSendCustomSignal = 7,
    LoaderMessageTypeSetPriority = 8,
    LoaderMessageTypeGetPriority = 9,
    LoaderMessageTypeMax = 10,
} LoaderMessageType;

typedef struct {
    const char* name;
    const char* args;
    MivoString* error_message; /* or NULL */
} LoaderStartRequest;

typedef struct {
    uint32_t signal;
    void* arg;
} LoaderSignalRequest;

typedef struct {
    MivoApiLock api_lock;
    LoaderMessageType type;
    MivoThreadId caller;
    union {
        LoaderStartRequest start;
        LoaderSignalRequest signal;
        MivoString* application_name;
        size_t* priority;
    };
    union {
        LoaderStatus* status_value;
        bool* bool_value;
    };
} LoaderMessage;

/* Allocates the loader over `tables` and creates the record; the caller runs its loop. */
Loader* loader_alloc(const LoaderAppTables& tables);
/* Handles one message on the loader thread. */
void loader_handle_message(Loader* loader, LoaderMessage* message);
/* The app thread's state callback: its end (Stopped) becomes an AppClosed request. */
void loader_on_app_thread_state(MivoThread* thread, MivoThreadState state, void* context);
