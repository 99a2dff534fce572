/* The HTTP client's readers of what comes from outside: the URL of a download or an update
 * check (from a settings file or the update directory) and the response head a server sends.
 * Byte 0 picks the reader and the default port; the rest is the text.
 *
 * A URL taken splits into views that lie inside it, in order, with a host and a target that
 * starts with "/"; a head taken is complete, within the limit, with a status of three digits. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "netkit_http_client.h"

namespace {

bool inside(NetkitString view, const char* start, size_t length) {
    return view.buf >= start && view.buf + view.len <= start + length;
}

void check_url(const std::string& text, uint16_t default_port) {
    NetkitHttpUrl url;
    if(!netkit_http_url_split(text.c_str(), default_port, &url)) return;
    const char* start = text.c_str();
    const size_t length = strlen(start);
    if(length > NETKIT_HTTP_CLIENT_MAX_URL) abort();
    if(!inside(url.scheme, start, length) || !inside(url.host_port, start, length) || !inside(url.host, start, length))
        abort();
    if(url.scheme.len == 0 || url.host.len == 0 || url.host.len > url.host_port.len) abort();
    if(url.port == 0) abort();
    if(url.target.len == 0 || url.target.buf[0] != '/') abort();
    if(url.target.len > 1 && !inside(url.target, start, length)) abort();
    /* Nothing that would change the request line gets through. */
    for(size_t i = 0; i < url.target.len; ++i) {
        const unsigned char ch = static_cast<unsigned char>(url.target.buf[i]);
        if(ch <= 0x20 || ch >= 0x7F) abort();
    }
    if(memchr(url.host_port.buf, '@', url.host_port.len) != nullptr) abort();
}

void check_head(const uint8_t* data, size_t size) {
    /* The head in an allocation of its exact size, so a read past it is caught. */
    auto* buf = static_cast<char*>(malloc(size ? size : 1));
    memcpy(buf, data, size);
    NetkitHttpResponse response;
    const int head = netkit_http_parse_response(buf, size, &response);
    if(head > 0) {
        if(size_t(head) > size || size_t(head) > NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE) abort();
        if(response.status < 100 || response.status > 999) abort();
        if(response.head.buf != buf || response.head.len != size_t(head)) abort();
        if(buf[head - 1] != '\n') abort();
        /* A longer buffer with the same start gives the same head. */
        std::string longer(buf, size);
        longer += "X";
        NetkitHttpResponse again;
        if(netkit_http_parse_response(longer.data(), longer.size(), &again) != head) abort();
        if(again.status != response.status || again.has_length != response.has_length ||
           again.content_length != response.content_length) {
            abort();
        }
    } else if(head == 0 && size >= NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE) {
        abort(); /* a head over the limit is refused, never waited for */
    } else if(head < -1) {
        abort();
    }
    free(buf);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    if(data[0] & 1) {
        const uint16_t default_port = (data[0] & 2) ? 443 : 80;
        check_url(std::string(reinterpret_cast<const char*>(data + 1), size - 1), default_port);
    } else {
        check_head(data + 1, size - 1);
    }
    return 0;
}
