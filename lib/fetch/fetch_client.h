/* FetchClient: one HTTP or HTTPS GET on a thread of its own ("FetchClient"), handing the
 * response body to a callback in pieces.
 *
 * The client judges the response: a status outside 2xx, a body shorter than its Content-Length,
 * a connection closed before the response head, a connection that cannot be made and 5 s
 * without a byte all end the request through the error callback (no body byte of a refused
 * response reaches the raw-data callback). A request that ended without an error call delivered
 * a 2xx response whole. Callbacks run on the request thread. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

typedef struct {
    uint64_t total_download_size; /* the response's Content-Length, 0 when it gives none */
    uint64_t received_download_size;
    uint32_t speed_bytes_per_sec;
} FetchClientStatus;

typedef struct FetchClient FetchClient;

typedef void (*FetchClientRawDataCallback)(const uint8_t* data, size_t size, void* context);
typedef void (*FetchClientHeaderCallback)(const char* data, size_t size, void* context);
typedef void (*FetchClientErrorCallback)(const char* text, void* context);
typedef void (*FetchClientStatusCallback)(FetchClientStatus status, void* context);

/* Silence that ends a request. */
#define FETCH_CLIENT_INACTIVITY_TIMEOUT_MS 5000
/* Where HTTPS requests find their trust anchors. */
#define FETCH_CLIENT_CA_BUNDLE_PATH "/ext/apps_assets/ca/cacert.pem"
/* A larger bundle is not read (a full public bundle is about 220 KiB). */
#define FETCH_CLIENT_CA_BUNDLE_MAX_SIZE (512u * 1024u)

FetchClient* fetch_client_alloc(void);
/* pre: idle. */
void fetch_client_free(FetchClient* client);
void fetch_client_set_context(FetchClient* client, void* context);
void fetch_client_set_callback_raw_data(FetchClient* client, FetchClientRawDataCallback callback);
void fetch_client_set_callback_header(FetchClient* client, FetchClientHeaderCallback callback);
void fetch_client_set_callback_error(FetchClient* client, FetchClientErrorCallback callback);
void fetch_client_set_callback_status(FetchClient* client, FetchClientStatusCallback callback);
/* pre: idle. Starts the request thread and returns at once. */
void fetch_client_run(FetchClient* client, const MivoString* url);
/* Asks the running request to stop; it ends soon after (no error call for the stop itself). */
void fetch_client_forced_done(FetchClient* client);
bool fetch_client_is_processing_done(FetchClient* client);

/* Bytes per second for `bytes` over `ticks` (+1, so never a division by zero), saturated at
 * 32 bits. */
uint32_t fetch_client_speed(uint64_t bytes, uint32_t ticks, uint32_t tick_rate);
