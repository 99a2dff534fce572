/*
 * Thin helpers shared by the API's resource handlers: opening and closing service records, sending
 * JSON replies, reading the query and body, and nesting one handler list inside another. A nested
 * list lives in a context built from a table, and its two forwarding callbacks pass the rest of
 * the path to the same walks that brought the request there. The context must outlive those
 * callbacks and is released together with its list.
 */
#include <cstdlib>
#include <cstring>

#include "http_api_i.h"
#include "mivo/core/record.h"
#include "netkit_printf.h"
#include "toolbox/json_parse/json_parse.h"

void* http_api_record_open(const char* name) {
    return mivo_record_try_open(name);
}

void http_api_record_close(const char* name) {
    mivo_record_close(name);
}

void http_api_reply_ok(NetkitConnection* c) {
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, HTTP_BODY_OK);
}

void http_api_reply_bad_request(NetkitConnection* c) {
    http_reply_error(c, 400, "Bad Request");
}

void http_api_reply_json(NetkitConnection* c, int status, const char* body) {
    // The body goes through "%s" as data, so a percent sign in it is not taken for a format.
    netkit_http_reply(c, status, HTTP_HEADERS_JSON, "%s", body);
}

int http_api_query_var(const NetkitHttpMessage* hm, const char* name, char* dst, size_t size) {
    return netkit_http_get_var(hm->query, name, dst, size);
}

cJSON* http_api_body_json(const NetkitHttpMessage* hm) {
    // An empty body and one the parser turns down can both give NULL. A tree that is returned is
    // the caller's to delete.
    if(hm->body.len == 0) return nullptr;
    return json_parse_bounded(hm->body.buf, hm->body.len);
}

void http_api_json_append_quoted(MivoString* out, const char* text) {
    char* quoted = netkit_mprintf("%m", text);
    // When the quoted copy cannot be allocated, `out` stays as it was.
    if(quoted == nullptr) return;
    mivo_string_cat_str(out, quoted);
    free(quoted);
}

bool http_api_parse_uint(const char* text, uint32_t max, uint32_t* value) {
    // Ten digits are enough for 4294967295 and keep `n` far below the 64-bit limit. Longer text is
    // refused even if it is only leading zeros.
    if(*text == '\0' || strlen(text) > 10) return false;
    uint64_t n = 0;
    for(const char* p = text; *p != '\0'; ++p) {
        if(*p < '0' || *p > '9') return false;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
    }
    // Compared while still 64 bits wide: "4294967296" is refused here instead of wrapping to 0 in
    // the cast. `value` is written on success only.
    if(n > max) return false;
    *value = static_cast<uint32_t>(n);
    return true;
}

HttpApiListCtx* http_api_list_ctx_alloc(const HttpHandler* table, size_t count) {
    // Zeroed memory gives the list a NULL head, which is the empty list that adding the table
    // starts from.
    auto* ctx = static_cast<HttpApiListCtx*>(calloc(1, sizeof(HttpApiListCtx)));
    http_handlers_add_table(&ctx->handlers, table, count);
    return ctx;
}

void http_api_list_ctx_free(void* context) {
    auto* ctx = static_cast<HttpApiListCtx*>(context);
    // The nodes go first, because the list head is stored inside `ctx`.
    http_handlers_free(&ctx->handlers);
    free(ctx);
}

bool http_api_list_on_request(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    auto* ctx = static_cast<HttpApiListCtx*>(context);
    return http_handle_request(mivo_string_get_cstr(rest), method, &ctx->handlers, c, hm);
}

bool http_api_list_on_headers(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    auto* ctx = static_cast<HttpApiListCtx*>(context);
    return http_handle_headers(mivo_string_get_cstr(rest), method, &ctx->handlers, c, hm);
}
