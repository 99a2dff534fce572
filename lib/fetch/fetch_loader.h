/* FetchLoader: downloads one URL to a file on the card, with progress, error texts and an end
 * report.
 *
 * A download ends Success only when the client delivered a whole 2xx response and every byte
 * reached the file; every failure and every abort deletes the file. The status and state
 * callbacks run on the loader thread ("FetchLoader"); done runs after that thread stopped, on
 * the thread that retires finished threads. */
#pragma once

#include "fetch_client.h"
#include "mivo/core/string.h"

typedef FetchClientStatus FetchLoaderStatus;

typedef enum {
    FetchLoaderDoneStatusSuccess = 0,
    FetchLoaderDoneStatusFailure = 1,
    FetchLoaderDoneStatusAbort = 2,
} FetchLoaderDoneStatus;

typedef struct FetchLoader FetchLoader;

typedef void (*FetchLoaderStatusCallback)(const FetchLoaderStatus* status, void* context);
typedef void (*FetchLoaderStateCallback)(const MivoString* text, void* context);
typedef void (*FetchLoaderDoneCallback)(FetchLoaderDoneStatus status, void* context);

FetchLoader* fetch_loader_alloc(void);
/* pre: idle. */
void fetch_loader_free(FetchLoader* loader);
void fetch_loader_set_status_callback(FetchLoader* loader, FetchLoaderStatusCallback callback, void* context);
void fetch_loader_set_state_callback(FetchLoader* loader, FetchLoaderStateCallback callback, void* context);
void fetch_loader_set_done_callback(FetchLoader* loader, FetchLoaderDoneCallback callback, void* context);
/* False with "Fetch loader is already running" while a download runs; else starts it. */
bool fetch_loader_run(FetchLoader* loader, const MivoString* url, const MivoString* path);
/* Stops a running download and waits (at most 5000 ms) for its thread to end. */
void fetch_loader_forced_done(FetchLoader* loader);
/* True when no download runs (its done callback has been called). */
bool fetch_loader_is_idle(FetchLoader* loader);
