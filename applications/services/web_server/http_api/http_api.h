/* The API root "/api": CORS preflight, access control, the API-version check, the resource
 * "access", and the 18 API nodes below it. */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"
#include "web_server.h"

#define HTTP_API_TAG "HttpApi"
#define HTTP_API_ACCESS_FILE "/data/access.json"

/* The card's files as the web server hands them out and moves them: http_fs_get(), except
 * that a private file (http_api_storage_path_is_private: the cloud link's client key) opens
 * only for writing and is never the source of a rename. The storage API and the web UI's
 * folder both go through it, so a key moved with its folder into the web UI's is no more
 * served there than anywhere. */
const NetkitFs* http_api_served_fs(void);

#define HTTP_API_VERSION_MAJOR 22u
#define HTTP_API_VERSION_MINOR 0u
#define HTTP_API_VERSION_PATCH 0u

/* A valid key: 4 to 10 decimal digits. */
#define HTTP_API_KEY_LENGTH_MIN 4
#define HTTP_API_KEY_LENGTH_MAX 10
/* Wrong keys in a row after which key checks pause, and for how long. */
#define HTTP_API_KEY_FAILURES_MAX 5
#define HTTP_API_KEY_PAUSE_MS 30000u
/* Peers whose wrong keys are counted at once; a further one takes the place of the one whose
 * pause ends first. */
#define HTTP_API_KEY_GUESSERS_MAX 8

typedef enum {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

typedef struct {
    HttpHandlersList handlers; /* the 18 API nodes */
    ApiAccessMode access_mode;
    MivoString* access_key; /* the stored digest text; empty when there is no key */
    /* Wrong keys since the key was last set, from anyone; setting a key zeroes it, which
     * forgives every peer. */
    uint32_t key_failures;
    /* The peers that offered wrong keys lately: only the guesser is paused, never the owner. */
    struct {
        ip_addr_t peer;
        uint32_t failures; /* wrong keys in a row from it */
        uint32_t pause_until; /* tick before which its keys are not checked */
        bool used;
    } key_guessers[HTTP_API_KEY_GUESSERS_MAX];
} ApiRootCtx;

/* The root node "/api" (Any, Custom with the context above). */
extern const HttpHandler http_api_root_node;

/* The 18 API nodes in table order. */
extern const HttpHandler http_api_nodes[];
extern const size_t http_api_nodes_count;

void* http_api_root_ctx_alloc(void);
void http_api_root_ctx_free(void* context);
bool http_api_root_hdr_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
bool http_api_root_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);

typedef enum {
    HttpApiAccessAllowed,
    HttpApiAccessRefused,
    HttpApiAccessBadRequest, /* a key or token too long to be one */
} HttpApiAccess;

HttpApiAccess http_api_is_access_allowed(ApiRootCtx* ctx, const MivoString* rest, HttpMethod method,
    NetkitConnection* c, NetkitHttpMessage* hm);
/* False when refused; the reply (405 or 400) is then queued. */
bool http_api_is_version_allowed(NetkitConnection* c, NetkitHttpMessage* hm, HttpMethod method);

/* Access configuration: loading, the stored digest, and the two requests of "access". */
void http_api_access_load(ApiRootCtx* ctx);
bool http_api_key_is_valid(const char* key);
/* Whether the stored digest text is one this device makes. */
bool http_api_digest_is_valid(const MivoString* digest);
/* The digest text of `key` with a new random salt. */
void http_api_key_digest(const char* key, MivoString* digest);
/* `key` against the stored digest (with its salt), in time that does not depend on the bytes. */
bool http_api_key_matches(const MivoString* digest, const char* key);
void http_api_access_get(ApiRootCtx* ctx, NetkitConnection* c);
void http_api_access_post(ApiRootCtx* ctx, NetkitConnection* c, NetkitHttpMessage* hm);
const char* http_api_access_mode_name(ApiAccessMode mode);
