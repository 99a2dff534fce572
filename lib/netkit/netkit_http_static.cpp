/* Files and folders served over HTTP: path sanity, index files, MIME types, ETag, ranges. */
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "netkit_glob.h"
#include "netkit_http_i.h"
#include "netkit_printf.h"

namespace {

// Buffer size for the decoded URI; the buffer for the joined path adds 64 bytes for the root
// folder.
constexpr size_t kPathMax = 256;
/* The file is moved into the send buffer in pieces this large while it holds less than this. */
constexpr size_t kFilePiece = 2048;
constexpr size_t kSendLow = 8192;

// Compares without regard to case. The lengths are settled first, so neither text needs a
// terminator, and the casts keep bytes above 0x7f from reaching tolower as negative values.
bool same_text(NetkitString a, const char* b, size_t n) {
    if(a.len != n) return false;
    for(size_t i = 0; i < n; ++i) {
        if(tolower(static_cast<unsigned char>(a.buf[i])) != tolower(static_cast<unsigned char>(b[i]))) return false;
    }
    return true;
}

bool is_method(const NetkitHttpMessage* hm, const char* name) {
    return same_text(hm->method, name, strlen(name));
}

/* A ".." segment, whichever separator stands before or after it. */
bool has_dot_dot_segment(const char* path) {
    // A segment has to be exactly two dots: "/a/../b" is caught, while "/a..b" and "/..." pass.
    // The tests run left to right, so p[2] is read only when p[1] is a dot and not the terminator.
    for(const char* p = path; *p != '\0'; ++p) {
        const bool at_start = p == path || p[-1] == '/' || p[-1] == '\\';
        if(at_start && p[0] == '.' && p[1] == '.' && (p[2] == '\0' || p[2] == '/' || p[2] == '\\')) return true;
    }
    return false;
}

// Both ends are inclusive, as in a Content-Range header, so the length is last - first + 1.
struct Range {
    size_t first;
    size_t last;
};

// RangeNone leads to a 200 with the whole file, RangeOk to a 206 with the part, RangeUnsatisfiable
// to a 416.
typedef enum { RangeNone, RangeOk, RangeUnsatisfiable } RangeResult;

/* One range of "bytes=A-B", "bytes=A-" or "bytes=-N"; anything else (several ranges, another
 * unit, garbage) is ignored and the whole file served, as a server may. */
RangeResult parse_range(const NetkitString* header, size_t size, Range* range) {
    if(header == nullptr) return RangeNone;
    const char prefix[] = "bytes=";
    // sizeof counts the terminator, hence the - 1. At least one character must follow the "=".
    if(header->len <= sizeof(prefix) - 1 || strncmp(header->buf, prefix, sizeof(prefix) - 1) != 0) return RangeNone;
    // The header value is a slice with a length, so it is copied and terminated before strchr and
    // strtoull run over it.
    char text[48];
    const size_t n = header->len - (sizeof(prefix) - 1);
    if(n >= sizeof(text)) return RangeNone;
    memcpy(text, header->buf + sizeof(prefix) - 1, n);
    text[n] = '\0';
    const char* dash = strchr(text, '-');
    if(dash == nullptr || strchr(text, ',') != nullptr) return RangeNone;
    // Only digits and the first dash get through; a second dash, a space or a sign makes the
    // header ignored.
    for(const char* p = text; *p != '\0'; ++p) {
        if(!isdigit(static_cast<unsigned char>(*p)) && p != dash) return RangeNone;
    }
    const bool has_first = dash != text;
    const bool has_last = dash[1] != '\0';
    if(!has_first && !has_last) return RangeNone;
    if(strlen(text) > 30) return RangeNone;
    // A number too large for 64 bits comes back from strtoull as the maximum, which the
    // comparisons with size below treat like any offset past the end.
    const unsigned long long a = has_first ? strtoull(text, nullptr, 10) : 0;
    const unsigned long long b = has_last ? strtoull(dash + 1, nullptr, 10) : 0;
    if(!has_first) {
        /* The last N bytes. */
        if(b == 0 || size == 0) return RangeUnsatisfiable;
        // With a size of 1000, "bytes=-200" gives 800 to 999, and "bytes=-5000" asks for more than
        // there is and gives 0 to 999.
        range->first = b >= size ? 0 : size - static_cast<size_t>(b);
        range->last = size - 1;
        return RangeOk;
    }
    if(has_last && b < a) return RangeNone;
    // An empty file always ends here, so size - 1 below cannot wrap around.
    if(a >= size) return RangeUnsatisfiable;
    range->first = static_cast<size_t>(a);
    // An end past the file is pulled back: with a size of 1000, "bytes=900-5000" gives 900 to 999.
    // The comparison comes before the cast, so a large value is not cut down to a small one.
    range->last = has_last && b < size ? static_cast<size_t>(b) : size - 1;
    return RangeOk;
}

/* If-None-Match holds this tag, or "*". */
bool tag_matches(const NetkitString* header, const char* etag) {
    if(header == nullptr) return false;
    const size_t n = strlen(etag);
    // Trying each position finds the tag inside a comma-separated list and behind a "W/" prefix
    // without parsing either. The length test keeps memcmp inside the header.
    for(size_t i = 0; i < header->len; ++i) {
        if(header->buf[i] == '*') return true;
        if(i + n <= header->len && memcmp(header->buf + i, etag, n) == 0) return true;
    }
    return false;
}

void not_found(NetkitConnection* c, const NetkitHttpServeOpts* opts) {
    netkit_http_reply(c, 404, opts->extra_headers, "Not found\n");
}

// Answers for a file already found by stat. Everything that can change the status is settled
// before the header is written: the tag first, then the range, then the open. The body follows
// through netkit_http_file_refill.
void send_file(NetkitConnection* c, const NetkitHttpMessage* hm, const char* path, size_t size, uint64_t mtime,
    const NetkitHttpServeOpts* opts) {
    char etag[48];
    // The tag is the modification time and the size in hex, quotes included: mtime 0x65 and size
    // 1000 give "65.3e8". A change of either one makes cached copies stale.
    snprintf(etag, sizeof(etag), "\"%" PRIx64 ".%zx\"", mtime, size);
    // The text goes straight in front of the next header line, so a caller's extra headers must
    // each end with CRLF.
    const char* extra = opts->extra_headers != nullptr ? opts->extra_headers : "";
    if(tag_matches(netkit_http_get_header(hm, "If-None-Match"), etag)) {
        netkit_printf(c, "HTTP/1.1 304 Not Modified\r\nEtag: %s\r\n%s%sContent-Length: 0\r\n\r\n", etag, extra,
            netkit_http_connection_header(c));
        return;
    }
    // Starts as the whole file, which stays in force when there is no usable Range header. The
    // test for zero keeps size - 1 from wrapping.
    Range range = {0, size == 0 ? 0 : size - 1};
    const RangeResult ranged = parse_range(netkit_http_get_header(hm, "Range"), size, &range);
    if(ranged == RangeUnsatisfiable) {
        netkit_printf(c,
            "HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */%zu\r\n%s%sContent-Length: 0\r\n\r\n", size,
            extra, netkit_http_connection_header(c));
        return;
    }
    // Opened before the status line is written, so a failure can still be answered with a 404.
    void* fd = opts->fs->open(path, NetkitFsRead);
    if(fd == nullptr) return not_found(c, opts);
    // Range 200 to 499 is 300 bytes. An empty file has first and last both 0, which the formula
    // would count as one byte.
    const size_t length = size == 0 ? 0 : range.last - range.first + 1;
    const NetkitString mime = netkit_http_mime_type(path, opts->mime_types);
    char content_range[80] = "";
    if(ranged == RangeOk) {
        snprintf(content_range, sizeof(content_range), "Content-Range: bytes %zu-%zu/%zu\r\n", range.first,
            range.last, size);
    }
    const int status = ranged == RangeOk ? 206 : 200;
    // HEAD gets the same header as GET, including the length of the body it will not receive. The
    // MIME type is printed by length because it may be a slice of the custom list.
    netkit_printf(c,
        "HTTP/1.1 %d %s\r\nContent-Type: %.*s\r\nEtag: %s\r\n%sAccept-Ranges: bytes\r\n%s%sContent-Length: %zu\r\n\r\n",
        status, netkit_http_status_text(status), static_cast<int>(mime.len), mime.buf, etag, content_range, extra,
        netkit_http_connection_header(c), length);
    // HEAD and empty files are finished once the header is queued, so the file is closed here. The
    // seek is tried only for a range that starts past the first byte.
    if(is_method(hm, "HEAD") || length == 0 || (range.first > 0 && opts->fs->seek(fd, range.first) != range.first)) {
        opts->fs->close(fd);
        return;
    }
    NetkitHttpConnState* state = netkit_http_state(c);
    if(state == nullptr) {
        opts->fs->close(fd);
        return;
    }
    // From here the connection state owns the open file and netkit_http_file_refill closes it. The
    // fs pointer is kept too, so the file system table must outlive the transfer.
    state->fs = opts->fs;
    state->fd = fd;
    state->remaining = length;
    netkit_http_file_refill(c, state);
}

} // namespace

// Tops up the send buffer from the open file and returns once it is full enough. It must be called
// again as the buffer drains until the file is done; with no file open it does nothing.
void netkit_http_file_refill(NetkitConnection* c, NetkitHttpConnState* state) {
    uint8_t piece[kFilePiece];
    // The level is tested before each piece, so the buffer can end up to one piece above the mark.
    while(state->fd != nullptr && state->remaining > 0 && c->send.len < kSendLow) {
        // The last piece is cut to what is left: 5000 bytes go as 2048, 2048 and 904. Reading
        // further would send bytes beyond the range.
        const size_t want = state->remaining < sizeof(piece) ? state->remaining : sizeof(piece);
        const size_t got = state->fs->read(state->fd, piece, want);
        if(got == 0 || !netkit_send(c, piece, got)) {
            /* The file ended early or could not be read: the reply cannot be completed. */
            netkit_close_after_send(c);
            // Content-Length has already been announced, so the connection has to end. Zero here
            // also makes the block below close the file.
            state->remaining = 0;
            break;
        }
        state->remaining -= got;
    }
    // Reached with bytes remaining when the buffer is merely full, and then the file stays open
    // for the next call. Clearing fd prevents a second close.
    if(state->fd != nullptr && state->remaining == 0) {
        state->fs->close(state->fd);
        state->fd = nullptr;
    }
}

// The custom list is searched before the built-in table, so it can override it. A match there
// returns a slice of `custom`, without its own terminator and valid only as long as that string.
NetkitString netkit_http_mime_type(const char* path, const char* custom) {
    const char* slash = strrchr(path, '/');
    const char* dot = strrchr(path, '.');
    // A dot before the last slash belongs to a folder: "/v1.2/readme" has no extension.
    if(dot == nullptr || (slash != nullptr && dot < slash)) return netkit_str("application/octet-stream");
    const char* ext = dot + 1;
    const size_t ext_len = strlen(ext);
    if(custom != nullptr) {
        // Entries have the form "ext=type", separated by commas with no spaces: in
        // "md=text/markdown,log=text/plain", "log" matches the second. An entry without "=" is
        // skipped.
        for(const char* at = custom; *at != '\0';) {
            const char* comma = strchr(at, ',');
            const char* end = comma != nullptr ? comma : at + strlen(at);
            const char* eq = static_cast<const char*>(memchr(at, '=', static_cast<size_t>(end - at)));
            if(eq != nullptr && same_text(NetkitString{at, static_cast<size_t>(eq - at)}, ext, ext_len)) {
                return NetkitString{eq + 1, static_cast<size_t>(end - eq - 1)};
            }
            // After the last entry this lands on the terminator and ends the loop.
            at = comma != nullptr ? comma + 1 : end;
        }
    }
    struct Known {
        const char* ext;
        const char* type;
    };
    static const Known known[] = {
        {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"},
        {"css", "text/css; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
        {"mjs", "text/javascript; charset=utf-8"}, {"json", "application/json"},
        {"txt", "text/plain; charset=utf-8"}, {"svg", "image/svg+xml"}, {"png", "image/png"},
        {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"}, {"gif", "image/gif"}, {"ico", "image/x-icon"},
        {"webp", "image/webp"}, {"woff", "font/woff"}, {"woff2", "font/woff2"}, {"wasm", "application/wasm"},
        {"xml", "application/xml"}, {"gz", "application/gzip"}, {"zip", "application/zip"},
    };
    for(const Known& k : known) {
        if(same_text(NetkitString{ext, ext_len}, k.ext, strlen(k.ext))) return netkit_str(k.type);
    }
    return netkit_str("application/octet-stream");
}

// The path is used as given, without the decoding and ".." check of netkit_http_serve_dir, so it
// should be the program's own choice and not text from the request.
void netkit_http_serve_file(NetkitConnection* c, const NetkitHttpMessage* hm, const char* path,
    const NetkitHttpServeOpts* opts) {
    size_t size = 0;
    uint64_t mtime = 0;
    const int flags = opts->fs->stat(path, &size, &mtime);
    if(flags == 0 || (flags & NetkitFsDir) != 0) return not_found(c, opts);
    send_file(c, hm, path, size, mtime, opts);
}

// Maps the request's URI to a path under root_dir. The URI is decoded before it is checked, so an
// encoded ".." is seen as well.
void netkit_http_serve_dir(NetkitConnection* c, const NetkitHttpMessage* hm, const NetkitHttpServeOpts* opts) {
    char uri[kPathMax];
    const int uri_len = netkit_url_decode(hm->uri.buf, hm->uri.len, uri, sizeof(uri), false);
    // A length that differs from strlen means a decoded zero byte, which would hide the rest of
    // the URI from the ".." check and from the file system.
    if(uri_len <= 0 || uri[0] != '/' || strlen(uri) != static_cast<size_t>(uri_len) || has_dot_dot_segment(uri)) {
        netkit_http_reply(c, 400, opts->extra_headers, "Bad Request\n");
        return;
    }
    // The URI brings its own leading slash: "/www/" and "/a.css" join to "/www/a.css". A root of
    // "/" shrinks to nothing, which still gives "/a.css".
    size_t root_len = strlen(opts->root_dir);
    while(root_len > 0 && opts->root_dir[root_len - 1] == '/') --root_len;
    char path[kPathMax + 64];
    const int n = snprintf(path, sizeof(path), "%.*s%s", static_cast<int>(root_len), opts->root_dir, uri);
    // Keeps room for the strcat below; sizeof counts the terminator of "index.html" too.
    if(n < 0 || static_cast<size_t>(n) >= sizeof(path) - sizeof("index.html")) {
        netkit_http_reply(c, 400, opts->extra_headers, "Bad Request\n");
        return;
    }
    size_t size = 0;
    uint64_t mtime = 0;
    int flags = opts->fs->stat(path, &size, &mtime);
    if(flags == 0) return not_found(c, opts);
    if((flags & NetkitFsDir) != 0) {
        // Past this test the path ends with a slash, so the index name can be appended directly.
        // The redirect repeats the URI as it was received, still encoded.
        if(uri[uri_len - 1] != '/') {
            /* Relative links of the folder's page need the slash. */
            netkit_printf(c, "HTTP/1.1 301 Moved Permanently\r\nLocation: %.*s/\r\n%s%sContent-Length: 0\r\n\r\n",
                static_cast<int>(hm->uri.len), hm->uri.buf, opts->extra_headers != nullptr ? opts->extra_headers : "",
                netkit_http_connection_header(c));
            return;
        }
        /* A folder is served by its index page or not at all: its entries are never listed. */
        strcat(path, "index.html");
        // Overwrites size and mtime, so the tag and the length describe the index page and not the
        // folder.
        flags = opts->fs->stat(path, &size, &mtime);
        if(flags == 0 || (flags & NetkitFsDir) != 0) return not_found(c, opts);
    }
    send_file(c, hm, path, size, mtime, opts);
}
