/* The HTTP client's readers of outside text: the URL a caller gives and the response head a
 * server sends. Kept apart from the connection code so a fuzzer can drive them alone. */
#include <cctype>
#include <cstdint>
#include <cstring>

#include "netkit_http_client.h"

namespace {

// Cuts a URL and a response head into views over the caller's bytes, which must outlive the
// results. netkit_http_url_split checks every character first, then takes scheme, authority and
// target from left to right. netkit_http_parse_response looks for the blank line before it reads
// any line, so it can be called again with a longer buffer while it returns 0. Both read their
// numbers through parse_length.
NetkitString trim(const char* start, const char* end) {
    while(start < end && (*start == ' ' || *start == '\t')) ++start;
    while(end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return NetkitString{start, static_cast<size_t>(end - start)};
}

/* Decimal digits only, without overflow. */
bool parse_length(NetkitString text, uint64_t* out) {
    if(text.len == 0) return false;
    uint64_t value = 0;
    for(size_t i = 0; i < text.len; ++i) {
        if(!isdigit(static_cast<unsigned char>(text.buf[i]))) return false;
        const uint64_t digit = static_cast<uint64_t>(text.buf[i] - '0');
        // Tests before multiplying: at 1844674407370955161 a next digit of 5 still fits 64 bits,
        // while 6 is refused.
        if(value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    *out = value;
    return true;
}

} // namespace

bool netkit_http_url_split(const char* url, uint16_t default_port, NetkitHttpUrl* out) {
    // Looking one byte past the limit is enough to tell a URL that is too long, without scanning
    // to its end.
    const size_t length = strnlen(url, NETKIT_HTTP_CLIENT_MAX_URL + 1);
    if(length > NETKIT_HTTP_CLIENT_MAX_URL) return false;
    for(size_t i = 0; i < length; ++i) {
        const unsigned char ch = static_cast<unsigned char>(url[i]);
        if(ch <= 0x20 || ch >= 0x7F) return false;
    }
    const char* sep = strstr(url, "://");
    if(sep == nullptr || sep == url) return false;
    out->scheme = {url, static_cast<size_t>(sep - url)};
    const char* authority = sep + 3;
    const char* end = url + length;
    const char* target = authority;
    while(target < end && *target != '/' && *target != '?' && *target != '#') ++target;
    if(target == authority) return false;
    out->host_port = {authority, static_cast<size_t>(target - authority)};
    // The first colon starts the port, so a bracketed IPv6 address fails the digit check below.
    const char* colon = static_cast<const char*>(memchr(authority, ':', static_cast<size_t>(target - authority)));
    if(colon == authority || memchr(authority, '@', static_cast<size_t>(target - authority)) != nullptr) return false;
    out->port = default_port;
    if(colon != nullptr) {
        uint64_t port = 0;
        // A colon with nothing behind it is refused too, as parse_length wants at least one digit.
        if(!parse_length({colon + 1, static_cast<size_t>(target - colon - 1)}, &port) || port == 0 || port > 65535) {
            return false;
        }
        out->port = static_cast<uint16_t>(port);
        out->host = {authority, static_cast<size_t>(colon - authority)};
    } else {
        out->host = out->host_port;
    }
    /* The fragment never goes to the server. */
    const char* fragment = static_cast<const char*>(memchr(target, '#', static_cast<size_t>(end - target)));
    if(fragment != nullptr) end = fragment;
    // When the path is missing, the view points to a literal and not into `url`.
    out->target = target < end ? NetkitString{target, static_cast<size_t>(end - target)} : NetkitString{"/", 1};
    if(out->target.buf[0] == '?') return false; /* a query without a path */
    return true;
}

int netkit_http_parse_response(const char* buf, size_t len, NetkitHttpResponse* response) {
    size_t head = 0;
    const size_t limit = len < NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE ? len : NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE;
    for(size_t i = 0; i < limit && head == 0; ++i) {
        if(buf[i] != '\n') continue;
        // Lines may end in LF or CR LF, also mixed. `head` counts the blank line itself.
        if(i + 1 < limit && buf[i + 1] == '\n') head = i + 2;
        else if(i + 2 < limit && buf[i + 1] == '\r' && buf[i + 2] == '\n') head = i + 3;
    }
    // Without a blank line in the first 8192 bytes, more input could not help, so waiting ends
    // there.
    if(head == 0) return len >= NETKIT_HTTP_CLIENT_MAX_HEAD_SIZE ? -1 : 0;
    *response = NetkitHttpResponse{};
    response->head = {buf, head};
    const char* at = buf;
    const char* end = buf + head;
    bool first = true;
    while(at < end) {
        const char* lf = static_cast<const char*>(memchr(at, '\n', static_cast<size_t>(end - at)));
        // `lf` cannot be null here, because the head ends with a line feed.
        const char* line_end = lf > at && lf[-1] == '\r' ? lf - 1 : lf;
        const char* next = lf + 1;
        if(line_end == at) break; /* the blank line */
        if(first) {
            /* "HTTP/1.x SSS[ reason]" */
            const size_t n = static_cast<size_t>(line_end - at);
            // The length test comes first so that the fixed positions lie inside the line;
            // "HTTP/1.1 200" has exactly 12 characters. A leading 0 is refused, which keeps the
            // status at 100 or more.
            if(n < 12 || memcmp(at, "HTTP/1.", 7) != 0 || !isdigit(static_cast<unsigned char>(at[7])) || at[8] != ' ' ||
               !isdigit(static_cast<unsigned char>(at[9])) || !isdigit(static_cast<unsigned char>(at[10])) ||
               !isdigit(static_cast<unsigned char>(at[11])) || (n > 12 && at[12] != ' ') || at[9] == '0') {
                return -1;
            }
            response->status = (at[9] - '0') * 100 + (at[10] - '0') * 10 + (at[11] - '0');
            first = false;
        } else {
            if(*at == ' ' || *at == '\t') return -1; /* folded lines */
            const char* colon = static_cast<const char*>(memchr(at, ':', static_cast<size_t>(line_end - at)));
            if(colon == nullptr || colon == at) return -1;
            const NetkitString name{at, static_cast<size_t>(colon - at)};
            const NetkitString value = trim(colon + 1, line_end);
            if(netkit_str_equals_ignoring_case(name, "Content-Length")) {
                uint64_t length = 0;
                if(!parse_length(value, &length)) return -1;
                // A repeated length with the same value passes; two different ones would leave the
                // end of the body undecided.
                if(response->has_length && length != response->content_length) return -1;
                response->has_length = true;
                response->content_length = length;
            }
        }
        at = next;
    }
    // Reached when the head begins with a blank line and so has no status line.
    if(first) return -1;
    return static_cast<int>(head);
}
