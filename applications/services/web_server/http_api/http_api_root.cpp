/* The API root: the first pass (preflight, access, version, the nodes' first pass) and the
 * second pass ("access" here, everything else in the nodes). */
#include <cstdlib>
#include <cstring>

#include "http_api.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "netkit_glob.h"

namespace {

bool path_is(const MivoString* rest, const char* name) {
    return mivo_string_equal_str(rest, name);
}

bool arrived_over_loopback(const NetkitConnection* c) {
    static const ip4_addr_t loopback = IPADDR4_INIT_BYTES(127, 0, 0, 1);
    return IP_IS_V4(&c->remote_ip) && ip4_addr_cmp(ip_2_ip4(&c->remote_ip), &loopback);
}

/* Reads the key a request offers into `key` (room for the longest valid key and one more):
 * false when it offers none, BadRequest when it offers one too long to be valid. */
HttpApiAccess offered_key(HttpMethod method, NetkitHttpMessage* hm, char* key, size_t size, bool* offered) {
    *offered = false;
    if(method == HttpMethodWebSocket) {
        const int n = netkit_http_get_var(hm->query, "x-api-token", key, size);
        if(n == NetkitHttpVarTooLong || n == NetkitHttpVarBadEncoding) return HttpApiAccessBadRequest;
        *offered = n >= 0;
        return HttpApiAccessAllowed;
    }
    const NetkitString* header = netkit_http_get_header(hm, "X-API-Token");
    if(header == nullptr) return HttpApiAccessAllowed;
    /* Never cut: a cut key could match where the whole one does not. */
    if(header->len >= size) return HttpApiAccessBadRequest;
    memcpy(key, header->buf, header->len);
    key[header->len] = '\0';
    *offered = true;
    return HttpApiAccessAllowed;
}

/* The record of `peer`'s wrong keys, made when it has none (taking the place of the record whose
 * pause ends first when all are in use). */
auto& guesser_of(ApiRootCtx* ctx, const ip_addr_t* peer, uint32_t now) {
    auto* chosen = &ctx->key_guessers[0];
    for(auto& g : ctx->key_guessers) {
        if(g.used && ip_addr_cmp(&g.peer, peer)) return g;
    }
    for(auto& g : ctx->key_guessers) {
        if(!g.used) {
            chosen = &g;
            break;
        }
        if(static_cast<int32_t>((g.pause_until - now) - (chosen->pause_until - now)) < 0) chosen = &g;
    }
    *chosen = {};
    ip_addr_copy(chosen->peer, *peer);
    chosen->used = true;
    return *chosen;
}

/* Compares a key unless too many wrong ones came in a row lately from the same peer; then its
 * keys are refused for a while, so guessing the 10,000 four-digit keys takes days rather than
 * minutes, while the owner on another address goes on using the right one. */
bool check_key(ApiRootCtx* ctx, const ip_addr_t* peer, const char* key) {
    const uint32_t now = mivo_get_tick();
    if(ctx->key_failures == 0) {
        for(auto& g : ctx->key_guessers) g.used = false;
    }
    auto& guesser = guesser_of(ctx, peer, now);
    if(guesser.failures >= HTTP_API_KEY_FAILURES_MAX) {
        if(static_cast<int32_t>(now - guesser.pause_until) < 0) return false;
        guesser.failures = 0;
    }
    if(http_api_key_matches(ctx->access_key, key)) {
        guesser.used = false;
        return true;
    }
    ++ctx->key_failures;
    if(++guesser.failures >= HTTP_API_KEY_FAILURES_MAX) {
        guesser.pause_until = now + HTTP_API_KEY_PAUSE_MS;
        MIVO_LOG_W(HTTP_API_TAG, "%u wrong keys in a row from one peer: its keys are not checked for %u s",
            static_cast<unsigned>(guesser.failures), static_cast<unsigned>(HTTP_API_KEY_PAUSE_MS / 1000));
    }
    return false;
}

bool uri_ends_with_version(const NetkitHttpMessage* hm) {
    return netkit_match(hm->uri, netkit_str("#/version"), nullptr);
}

void log_queued(NetkitConnection* c, NetkitHttpMessage* hm) {
    http_api_log_access(c, hm, http_api_extract_status(c));
}

} // namespace

const HttpHandler http_api_root_node = {
    "/api", HttpMethodAny, HttpHandlerCustom, nullptr, nullptr, nullptr, http_api_root_ctx_alloc,
    http_api_root_ctx_free, http_api_root_callback, http_api_root_hdr_callback,
};

void* http_api_root_ctx_alloc(void) {
    auto* ctx = static_cast<ApiRootCtx*>(calloc(1, sizeof(ApiRootCtx)));
    ctx->access_key = mivo_string_alloc();
    http_api_access_load(ctx);
    /* Room for a digest from the start: setting a key later takes no new block. */
    mivo_string_reserve(ctx->access_key, 128);
    http_handlers_add_table(&ctx->handlers, http_api_nodes, http_api_nodes_count);
    return ctx;
}

void http_api_root_ctx_free(void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    http_handlers_free(&ctx->handlers);
    mivo_string_free(ctx->access_key);
    free(ctx);
}

HttpApiAccess http_api_is_access_allowed(ApiRootCtx* ctx, const MivoString* rest, HttpMethod method,
    NetkitConnection* c, NetkitHttpMessage* hm) {
    if(method == HttpMethodGet && (path_is(rest, "version") || path_is(rest, "access") || path_is(rest, "transport"))) {
        return HttpApiAccessAllowed;
    }
    if(is_connection_on_netif(c, NetworkNetifUsb)) return HttpApiAccessAllowed;
    if(arrived_over_loopback(c)) return HttpApiAccessAllowed;
    switch(ctx->access_mode) {
    case ApiAccessEnabled: return HttpApiAccessAllowed;
    case ApiAccessKeyRequired: {
        char key[HTTP_API_KEY_LENGTH_MAX + 1];
        bool offered = false;
        const HttpApiAccess read = offered_key(method, hm, key, sizeof(key), &offered);
        if(read != HttpApiAccessAllowed) return read;
        return offered && check_key(ctx, &c->remote_ip, key) ? HttpApiAccessAllowed : HttpApiAccessRefused;
    }
    case ApiAccessDisabled:
    default: return HttpApiAccessRefused;
    }
}

bool http_api_is_version_allowed(NetkitConnection* c, NetkitHttpMessage* hm, HttpMethod method) {
    /* Only the major number counts, so a version text is read up to its first dot. */
    char query_text[32];
    NetkitString version = {};
    bool readable = true;
    if(method == HttpMethodWebSocket) {
        const int n = netkit_http_get_var(hm->query, "x-api-sem-ver", query_text, sizeof(query_text));
        if(n == NetkitHttpVarMissing) return true;
        readable = n >= 0;
        version = {query_text, n >= 0 ? static_cast<size_t>(n) : 0};
    } else {
        const NetkitString* header = netkit_http_get_header(hm, "X-API-Sem-Ver");
        if(header == nullptr) return true;
        version = *header;
    }
    if(uri_ends_with_version(hm)) return true;
    const char* dot = readable ? static_cast<const char*>(memchr(version.buf, '.', version.len)) : nullptr;
    const size_t major_len = dot != nullptr ? static_cast<size_t>(dot - version.buf) : version.len;
    unsigned major = 0;
    bool number = readable && major_len > 0 && major_len <= 3;
    for(size_t i = 0; i < major_len && number; ++i) {
        number = version.buf[i] >= '0' && version.buf[i] <= '9';
        major = major * 10 + static_cast<unsigned>(version.buf[i] - '0');
    }
    if(!number || major > 255) {
        http_reply_error(c, 400, "Bad Request");
        return false;
    }
    if(major != HTTP_API_VERSION_MAJOR) {
        http_reply_error(c, 405, "Incompatible API version");
        return false;
    }
    return true;
}

bool http_api_root_hdr_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    if(method == HttpMethodOptions) {
        netkit_http_reply(c, 200, HTTP_HEADERS_CORS, nullptr);
        http_api_log_access(c, hm, 200);
        http_drop_request(c, hm);
        return true;
    }
    const HttpApiAccess access = http_api_is_access_allowed(ctx, rest, method, c, hm);
    if(access != HttpApiAccessAllowed) {
        const int status = access == HttpApiAccessBadRequest ? 400 : 403;
        http_reply_error(c, status, status == 400 ? "Bad Request" : "Forbidden");
        http_api_log_access(c, hm, status);
        http_drop_request(c, hm);
        return true;
    }
    if(!http_api_is_version_allowed(c, hm, method)) {
        log_queued(c, hm);
        http_drop_request(c, hm);
        return true;
    }
    /* A node that takes the request here may drop its head from the receive buffer (an
     * upload does), and the message's views with it: the log line reads a copy. */
    const size_t head_len = hm->head.len;
    auto* head = static_cast<char*>(malloc(head_len));
    memcpy(head, hm->head.buf, head_len);
    const bool taken = http_handle_headers(mivo_string_get_cstr(rest), method, &ctx->handlers, c, hm);
    if(taken) {
        NetkitHttpMessage copy;
        if(netkit_http_parse(head, head_len, &copy) > 0) log_queued(c, &copy);
    }
    free(head);
    return taken;
}

bool http_api_root_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    auto* ctx = static_cast<ApiRootCtx*>(context);
    if(path_is(rest, "access")) {
        if(method == HttpMethodGet) {
            http_api_access_get(ctx, c);
        } else if(method == HttpMethodPost) {
            http_api_access_post(ctx, c, hm);
        } else {
            http_reply_405_method_not_allowed(c, HttpMethodGet | HttpMethodPost);
        }
        return true;
    }
    return http_handle_request(mivo_string_get_cstr(rest), method, &ctx->handlers, c, hm);
}
