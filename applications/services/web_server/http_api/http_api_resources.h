/* The callbacks and contexts of the API nodes, by resource. */
#pragma once

#include <cstdint>

#include "http_api_i.h"

/* version, transport */
bool http_api_version_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
bool http_api_transport_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);

/* status: the context is the RTC time (UNIX seconds) when the tree was built. */
typedef struct {
    int64_t boot_time;
} HttpApiStatusCtx;
void* http_api_status_ctx_alloc(void);
void http_api_status_ctx_free(void* context);
bool http_api_status_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
/* The sections: each appends one JSON object and returns false when it cannot. */
bool status_get_device(MivoString* out);
bool status_get_firmware(MivoString* out);
bool status_get_system(MivoString* out, const HttpApiStatusCtx* ctx);
bool status_get_power(MivoString* out);
/* "%02lud %02luh %02lum %02lus" of whole seconds. */
void http_api_format_uptime(uint64_t seconds, MivoString* out);

/* name, input */
bool http_api_name_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
bool http_api_input_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context);
/* The key a (leading part of a) key name stands for; false when it names none. */
bool http_api_input_key_from_name(const char* text, uint8_t* key);

/* storage, assets: nodes with their own lists (HttpApiListCtx) */
void* http_api_storage_ctx_alloc(void);
void* http_api_assets_ctx_alloc(void);
void* http_api_audio_ctx_alloc(void);
void* http_api_display_ctx_alloc(void);
/* screen */
bool http_api_streaming_single_frame_callback(MivoString* rest, HttpMethod method, NetkitConnection* c,
    NetkitHttpMessage* hm, void* context);
void* http_api_wifi_ctx_alloc(void);
void* http_api_zolt_ctx_alloc(void);
void* http_api_time_ctx_alloc(void);
void* http_api_update_ctx_alloc(void);
void* http_api_account_ctx_alloc(void);
void* http_api_ble_ctx_alloc(void);
void* http_api_smart_home_ctx_alloc(void);
