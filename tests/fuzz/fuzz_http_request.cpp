/* The HTTP request parser and its readers on arbitrary bytes: a parse ends, every view it gives
 * lies inside the input (the parts of the head inside the head), and the readers of headers,
 * query variables and escapes never write past the room they are given. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netkit/netkit_http_message.h"

namespace {

const char* g_begin;
const char* g_end;

void inside(NetkitString s, const char* begin, const char* end) {
    if(s.len == 0) return;
    if(s.buf < begin || s.buf + s.len > end) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 3 * NETKIT_HTTP_MAX_HEAD_SIZE) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    g_begin = text;
    g_end = text + size;
    NetkitHttpMessage hm;
    const int head = netkit_http_parse(text, size, &hm);
    if(head < -1 || head > static_cast<int>(size)) abort();
    if(head <= 0) return 0;
    const char* head_end = text + head;
    inside(hm.head, text, head_end);
    if(hm.method.len == 0 || hm.uri.len == 0) abort();
    inside(hm.method, hm.head.buf, head_end);
    inside(hm.uri, hm.head.buf, head_end);
    inside(hm.query, hm.head.buf, head_end);
    inside(hm.proto, hm.head.buf, head_end);
    for(const NetkitHttpHeader& h : hm.headers) {
        inside(h.name, hm.head.buf, head_end);
        inside(h.value, hm.head.buf, head_end);
    }
    if(hm.body.len > hm.body_length) abort();
    inside(hm.body, head_end, g_end);
    inside(hm.message, text, g_end);

    netkit_http_get_header(&hm, "Content-Length");
    netkit_http_is_websocket_upgrade(&hm);
    /* Query variables into rooms of a few sizes; the name comes from the query itself. */
    char room[12];
    for(size_t n = 1; n <= sizeof(room); n += 5) {
        const char* names[] = {"key", "mode", "x-api-token", ""};
        for(const char* name : names) {
            const int got = netkit_http_get_var(hm.query, name, room, n);
            if(got >= static_cast<int>(n) || strlen(room) >= n) abort();
        }
    }
    char decoded[64];
    const int length = netkit_url_decode(hm.uri.buf, hm.uri.len, decoded, sizeof(decoded), false);
    if(length >= static_cast<int>(sizeof(decoded))) abort();
    return 0;
}
