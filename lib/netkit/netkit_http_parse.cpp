/* The request parser and the readers of its parts: headers, query variables, escapes. */
#include <cctype>
#include <cstring>

#include "netkit_http_message.h"

namespace {

// Parses a request head into views over the caller's bytes and reads headers, query variables and
// escapes from the result. netkit_http_parse first measures the head with head_length, then takes
// it line by line through next_line; parse_request_line handles the first line and the loop the
// headers. The readers work on the finished message: the WebSocket test looks up headers, and
// netkit_http_get_var decodes through netkit_url_decode. The views hold only while the parsed
// bytes stay where they are.
bool is_token_char(unsigned char c) {
    return c > 0x20 && c < 0x7F && strchr("()<>@,;:\\\"/[]?={}", c) == nullptr;
}

bool contains_ignoring_case(NetkitString text, const char* word) {
    const size_t n = strlen(word);
    // Adding on the left keeps the test right when the word is longer than the text; a subtraction
    // would wrap. The search finds "websocket" in a list such as "h2c, websocket".
    for(size_t i = 0; i + n <= text.len; ++i) {
        if(netkit_str_equals_ignoring_case(NetkitString{text.buf + i, n}, word)) return true;
    }
    return false;
}

NetkitString trim(const char* start, const char* end) {
    while(start < end && (*start == ' ' || *start == '\t')) ++start;
    while(end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    return NetkitString{start, static_cast<size_t>(end - start)};
}

/* The end of the head (after the blank line) within `len` bytes, or 0 while it is incomplete. */
size_t head_length(const char* buf, size_t len) {
    for(size_t i = 0; i < len; ++i) {
        if(buf[i] != '\n') continue;
        // The result counts the blank line: for "GET / HTTP/1.0" with two CR LF the first line
        // feed is at 15, and the head is 18 bytes long.
        if(i + 1 < len && buf[i + 1] == '\n') return i + 2;
        if(i + 2 < len && buf[i + 1] == '\r' && buf[i + 2] == '\n') return i + 3;
    }
    return 0;
}

/* The next line in [at, end): its end without CR LF; `at` moves past it. */
const char* next_line(const char** at, const char* end) {
    const char* start = *at;
    const char* lf = static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(end - start)));
    if(lf == nullptr) lf = end;
    *at = lf < end ? lf + 1 : end;
    // `lf > start` keeps the look at the byte before from leaving the line when it is empty.
    return lf > start && lf[-1] == '\r' ? lf - 1 : lf;
}

bool parse_request_line(const char* start, const char* end, NetkitHttpMessage* hm) {
    const char* sp1 = static_cast<const char*>(memchr(start, ' ', static_cast<size_t>(end - start)));
    if(sp1 == nullptr || sp1 == start) return false;
    for(const char* p = start; p < sp1; ++p) {
        if(!is_token_char(static_cast<unsigned char>(*p))) return false;
    }
    const char* uri = sp1 + 1;
    const char* sp2 = static_cast<const char*>(memchr(uri, ' ', static_cast<size_t>(end - uri)));
    if(sp2 == nullptr || sp2 == uri) return false;
    for(const char* p = uri; p < sp2; ++p) {
        // Blanks and control characters are refused, while bytes from 0x80 up pass.
        if(static_cast<unsigned char>(*p) <= 0x20 || *p == 0x7F) return false;
    }
    const char* proto = sp2 + 1;
    const size_t proto_len = static_cast<size_t>(end - proto);
    // `proto` runs to the end of the line, so a third blank or trailing text makes it longer than
    // 8 and fails the request.
    if(proto_len != 8 || memcmp(proto, "HTTP/1.", 7) != 0 || !isdigit(static_cast<unsigned char>(proto[7]))) {
        return false;
    }
    hm->method = {start, static_cast<size_t>(sp1 - start)};
    // "/a?x=1" gives uri "/a" and query "x=1"; "/a?" gives an empty query.
    const char* question = static_cast<const char*>(memchr(uri, '?', static_cast<size_t>(sp2 - uri)));
    if(question == uri) return false; /* a query without a path */
    if(question != nullptr) {
        hm->uri = {uri, static_cast<size_t>(question - uri)};
        hm->query = {question + 1, static_cast<size_t>(sp2 - question - 1)};
    } else {
        hm->uri = {uri, static_cast<size_t>(sp2 - uri)};
        hm->query = {uri, 0};
    }
    hm->proto = {proto, proto_len};
    return true;
}

/* Digits only, at most 15 of them (no wrap-around, no sign). */
bool parse_length(NetkitString value, size_t* out) {
    if(value.len == 0 || value.len > 15) return false;
    size_t n = 0;
    for(size_t i = 0; i < value.len; ++i) {
        if(!isdigit(static_cast<unsigned char>(value.buf[i]))) return false;
        n = n * 10 + static_cast<size_t>(value.buf[i] - '0');
    }
    *out = n;
    return true;
}

int hex_value(char c) {
    if(c >= '0' && c <= '9') return c - '0';
    if(c >= 'a' && c <= 'f') return c - 'a' + 10;
    if(c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

} // namespace

int netkit_http_parse(const char* buf, size_t len, NetkitHttpMessage* hm) {
    // Zeroed slots have a name length of 0, which is where netkit_http_get_header stops.
    memset(hm, 0, sizeof(*hm));
    /* Blank lines ahead of a request are allowed (a client's stray CR LF after a body). */
    size_t skip = 0;
    while(skip < len && (buf[skip] == '\r' || buf[skip] == '\n')) ++skip;
    const size_t head = head_length(buf + skip, len - skip);
    if(head == 0) return 0;
    const char* at = buf + skip;
    const char* end = buf + skip + head;
    const char* line_end = next_line(&at, end);
    // next_line has already moved `at` to the first header, so the line's start is computed again.
    if(!parse_request_line(buf + skip, line_end, hm)) return -1;
    size_t count = 0;
    bool have_length = false;
    while(at < end) {
        const char* start = at;
        line_end = next_line(&at, end);
        if(line_end == start) break; /* the blank line */
        if(*start == ' ' || *start == '\t') return -1; /* folded lines are obsolete */
        const char* colon = static_cast<const char*>(memchr(start, ':', static_cast<size_t>(line_end - start)));
        if(colon == nullptr || colon == start) return -1;
        // A blank is no token character, so "Host : x" is refused.
        for(const char* p = start; p < colon; ++p) {
            if(!is_token_char(static_cast<unsigned char>(*p))) return -1;
        }
        if(count == NETKIT_HTTP_MAX_HEADERS) return -1;
        NetkitHttpHeader& h = hm->headers[count++];
        h.name = {start, static_cast<size_t>(colon - start)};
        h.value = trim(colon + 1, line_end);
        for(size_t i = 0; i < h.value.len; ++i) {
            const auto c = static_cast<unsigned char>(h.value.buf[i]);
            if((c < 0x20 && c != '\t') || c == 0x7F) return -1;
        }
        // The body's end is known from Content-Length alone, so a request framed in another way
        // cannot be cut from the stream.
        if(netkit_str_equals_ignoring_case(h.name, "Transfer-Encoding")) return -1;
        if(netkit_str_equals_ignoring_case(h.name, "Content-Length")) {
            size_t n = 0;
            // The same length given twice passes; a different second one is refused.
            if(!parse_length(h.value, &n) || (have_length && n != hm->body_length)) return -1;
            hm->body_length = n;
            have_length = true;
        }
    }
    const size_t total = skip + head;
    const size_t available = len - total;
    // With 10 bytes announced and 4 present, `body` has 4 and the caller waits for more. With 25
    // present it has 10, and the other 15 belong to what follows.
    const size_t body = available < hm->body_length ? available : hm->body_length;
    hm->head = {buf + skip, head};
    hm->body = {buf + total, body};
    hm->message = {buf + skip, head + body};
    // This is the body's offset in `buf`. It exceeds `head.len` by the blank lines skipped in
    // front.
    return static_cast<int>(total);
}

// The first header of that name wins.
const NetkitString* netkit_http_get_header(const NetkitHttpMessage* hm, const char* name) {
    for(const NetkitHttpHeader& h : hm->headers) {
        if(h.name.len == 0) break;
        if(netkit_str_equals_ignoring_case(h.name, name)) return &h.value;
    }
    return nullptr;
}

int netkit_url_decode(const char* src, size_t src_len, char* dst, size_t dst_size, bool plus_is_space) {
    if(dst_size == 0) return -1;
    size_t n = 0;
    for(size_t i = 0; i < src_len; ++i) {
        char c = src[i];
        if(c == '%') {
            // Both digits have to lie inside the text, so a trailing "%4" fails.
            if(i + 2 >= src_len) return -1;
            const int hi = hex_value(src[i + 1]);
            const int lo = hex_value(src[i + 2]);
            if(hi < 0 || lo < 0) return -1;
            // "%2F" becomes 2 * 16 + 15 = 47, a slash. "%00" becomes a NUL byte, which the
            // returned length counts.
            c = static_cast<char>(hi * 16 + lo);
            i += 2;
        } else if(c == '+' && plus_is_space) {
            c = ' ';
        }
        // One byte stays free for the NUL: a dst_size of 4 takes three characters. A failure here
        // leaves `dst` unterminated.
        if(n + 1 >= dst_size) return -1;
        dst[n++] = c;
    }
    dst[n] = '\0';
    return static_cast<int>(n);
}

int netkit_http_get_var(NetkitString query, const char* name, char* dst, size_t dst_size) {
    dst[0] = '\0';
    const size_t name_len = strlen(name);
    size_t at = 0;
    while(at <= query.len && query.len > 0) {
        const char* part = query.buf + at;
        const char* amp = static_cast<const char*>(memchr(part, '&', query.len - at));
        const size_t part_len = amp == nullptr ? query.len - at : static_cast<size_t>(amp - part);
        // The length test comes first so that the "=" is looked for inside the part. Name "a" does
        // not match "ab=1", and a bare "a" without "=" counts as missing.
        if(part_len > name_len && part[name_len] == '=' && memcmp(part, name, name_len) == 0) {
            const char* value = part + name_len + 1;
            const size_t value_len = part_len - name_len - 1;
            /* A value that does not fit is refused whole: a cut key or token would be wrong. */
            const int n = netkit_url_decode(value, value_len, dst, dst_size, true);
            if(n >= 0) return n;
            // The decoder may have written part of the value, so the promise of an empty `dst` is
            // restored.
            dst[0] = '\0';
            /* Tell a bad escape from a long value. */
            for(size_t i = 0; i < value_len; ++i) {
                // The decoder returns -1 for both causes. A value that is too long and also has a
                // bad escape is reported as badly encoded.
                if(value[i] == '%' && (i + 2 >= value_len || hex_value(value[i + 1]) < 0 || hex_value(value[i + 2]) < 0)) {
                    return NetkitHttpVarBadEncoding;
                }
            }
            return NetkitHttpVarTooLong;
        }
        if(amp == nullptr) break;
        at += part_len + 1;
    }
    return NetkitHttpVarMissing;
}

bool netkit_http_is_websocket_upgrade(const NetkitHttpMessage* hm) {
    if(!netkit_str_equals_ignoring_case(hm->method, "GET")) return false;
    const NetkitString* upgrade = netkit_http_get_header(hm, "Upgrade");
    return upgrade != nullptr && contains_ignoring_case(*upgrade, "websocket") &&
           netkit_http_get_header(hm, "Sec-WebSocket-Key") != nullptr;
}
