/*
 * The loader (thread "LoaderSrv", record "loader"): runs the apps of the generated app tables,
 * one at a time, each on a thread of its own. It owns the running app's thread and its argument
 * copy, forwards signals to it, keeps its display priority, and announces starts and stops on its
 * event channel. Which app runs is the desktop's decision; the loader never starts one by itself
 * after start-up.
 *
 * Every request but loader_get_pubsub is synchronous: the caller waits, without limit, until the
 * loader thread has handled it. Two rules follow, and the loader checks both:
 *
 * - No thread makes a loader request while it holds the GUI lock (that includes every input,
 *   widget, timer and animation callback, which run under it on the GUI thread). An app's signal
 *   callback runs on the loader thread while the requester waits; if the requester held the GUI
 *   lock, an app reaching for it would stop both for ever. A request under the lock is a crash.
 * - An app's signal callback (mivo_thread_set_signal_callback) runs on the loader thread in the
 *   middle of a request. It only records the signal (sets thread flags or custom event bits of
 *   the app's own event loop) and returns whether it handled it: it takes no lock, waits for
 *   nothing and makes no request of any service. A signal callback that calls the loader is a
 *   crash.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define LOADER_RECORD "loader"

typedef struct Loader Loader;

typedef enum : uint8_t {
    LoaderStatusOk = 0,
    LoaderStatusErrorAppStarted = 1,
    LoaderStatusErrorAppNotRunning = 2,
    LoaderStatusErrorUnknownApp = 3,
    LoaderStatusErrorNoSignalHandler = 4,
} LoaderStatus;

typedef enum : uint8_t {
    LoaderEventTypeApplicationBeforeLoad = 0,
    LoaderEventTypeApplicationLoadFailed = 1, /* defined, never published */
    LoaderEventTypeApplicationStopped = 2,
} LoaderEventType;

/* A message of the loader's channel. Subscribers run on the loader thread while it publishes:
 * they hand over and return, and make no loader request. */
typedef struct {
    LoaderEventType type;
} LoaderEvent;

/* Service entry; never returns. */
int32_t loader_srv(void* context);

/* Starts the app whose name or app id is `name` (the settings, system, debug and main tables are
 * searched in that order, first match wins) with the argument text `args` (NULL or empty: the app
 * gets NULL). The result text ("App started", or why not) goes into error_message when it is not
 * NULL. pre: loader and name not NULL. */
LoaderStatus loader_start(Loader* loader, const char* name, const char* args, MivoString* error_message);
/* Signals Exit to the running app; does not wait for it to end. Ok when the app handled it,
 * ErrorNoSignalHandler when it did not (it keeps running), ErrorAppNotRunning without an app. */
LoaderStatus loader_stop(Loader* loader);
/* Delivers a thread signal to the running app: the app's own answer, false without an app. */
bool loader_send_signal(Loader* loader, uint32_t signal, void* arg);
/* The running app's name into `name`; false (unchanged) without an app. */
bool loader_get_application_name(Loader* loader, MivoString* name);
/* Only a thread with the running app's app id may change its display priority. */
bool loader_set_priority(Loader* loader, size_t priority);
/* The running app's display priority, 0 without an app. */
size_t loader_get_priority(Loader* loader);
/* The event channel (LoaderEvent). */
MivoPubSub* loader_get_pubsub(Loader* loader);

/* The command "loader" (open, kill). */
void loader_cli_command(PipeSide* pipe, MivoString* args, void* context);
