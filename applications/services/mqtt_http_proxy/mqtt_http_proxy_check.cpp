#include "mqtt_http_proxy_check.h"

#include <cctype>
#include <cstring>

#include "netkit_http_message.h"

namespace {

bool equal_ignoring_case(const NetkitString& text, const char* word) {
    const size_t n = strlen(word);
    if(text.len != n) return false;
    for(size_t i = 0; i < n; ++i) {
        if(tolower(static_cast<unsigned char>(text.buf[i])) != tolower(static_cast<unsigned char>(word[i]))) {
            return false;
        }
    }
    return true;
}

/* Whether the comma-separated list holds the token, ignoring case and blanks around it. */
bool list_has_token(const NetkitString& list, const char* token) {
    size_t start = 0;
    while(start <= list.len) {
        size_t end = start;
        while(end < list.len && list.buf[end] != ',') ++end;
        size_t a = start;
        size_t b = end;
        while(a < b && (list.buf[a] == ' ' || list.buf[a] == '\t')) ++a;
        while(b > a && (list.buf[b - 1] == ' ' || list.buf[b - 1] == '\t')) --b;
        if(equal_ignoring_case(NetkitString{list.buf + a, b - a}, token)) return true;
        start = end + 1;
    }
    return false;
}

/* The local server offers a path to the first node whose name it starts with, so anything
 * beginning with "update" reaches the update resource. */
bool is_update_path(const char* rest, size_t length) {
    static constexpr char kUpdate[] = "update";
    return length >= sizeof(kUpdate) - 1 && memcmp(rest, kUpdate, sizeof(kUpdate) - 1) == 0;
}

bool is_websocket_upgrade(const NetkitHttpMessage& hm) {
    if(!equal_ignoring_case(hm.method, "GET")) return false;
    const NetkitString* connection = netkit_http_get_header(&hm, "Connection");
    if(connection != nullptr && list_has_token(*connection, "upgrade")) return true;
    /* What the local server itself takes for a WebSocket request. */
    return netkit_http_get_header(&hm, "Sec-WebSocket-Key") != nullptr;
}

} // namespace

bool mqtt_http_proxy_request_is_valid(const char* data, size_t length) {
    NetkitHttpMessage hm;
    const int head = data == nullptr ? -1 : netkit_http_parse(data, length, &hm);
    if(head <= 0) return false;
    /* Exactly one request: the local server would run whatever follows the body as a request of
     * its own, past every rule below. */
    if(length - static_cast<size_t>(head) != hm.body_length) return false;

    static constexpr char kApi[] = "/api/";
    constexpr size_t kApiLength = sizeof(kApi) - 1;
    if(hm.uri.len <= kApiLength || memcmp(hm.uri.buf, kApi, kApiLength) != 0) return false;
    const char* rest = hm.uri.buf + kApiLength;
    size_t rest_length = hm.uri.len - kApiLength;
    if(rest[rest_length - 1] == '/') --rest_length;
    if(rest_length == 0) return false;

    if(equal_ignoring_case(hm.method, "POST") && is_update_path(rest, rest_length)) return false;
    return !is_websocket_upgrade(hm);
}
