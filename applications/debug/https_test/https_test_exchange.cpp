/*
 * Carries one GET through the events of a single connection. The start function checks the address
 * and connects; after that handler() runs while the manager is polled. Connecting sets up TLS for
 * an https address and sends the request, each read looks for a whole reply, and a close or an
 * error sets done, which ends the caller's polling. The exchange is the handler's context, so it
 * must outlive the connection.
 */
#include <cstring>
#include <string>

#include "http_fs.h"
#include "https_test_app.h"
#include "https_test_i.h"
#include "mivo/core/log.h"
#include "netkit_http_client.h"
#include "netkit_tls.h"

namespace {

constexpr const char* kTag = "HttpsTest";

/* The whole bundle, or "" when it is missing, empty, too large or unreadable. */
std::string read_ca_bundle(void) {
    const NetkitFs* fs = http_fs_get();
    size_t size = 0;
    // A stat result of 0 means failure here, unlike the POSIX call of that name.
    if(fs->stat(HTTPS_TEST_CA_BUNDLE_PATH, &size, nullptr) == 0 || size == 0 || size > HTTPS_TEST_CA_BUNDLE_MAX_SIZE) {
        return "";
    }
    void* fd = fs->open(HTTPS_TEST_CA_BUNDLE_PATH, NetkitFsRead);
    if(fd == nullptr) return "";
    std::string bundle(size, '\0');
    const size_t got = fs->read(fd, bundle.data(), size);
    fs->close(fd);
    // A short read counts as a failure, so that a cut-off bundle is never used.
    if(got != size) return "";
    return bundle;
}

void on_connect(NetkitConnection* c, HttpsTestExchange* exchange) {
    NetkitHttpUrl url;
    /* Split once already in the start: it cannot fail here. */
    netkit_http_url_split(exchange->url.c_str(), 443, &url);
    // The parts of the split URL are a pointer and a length into the address; the copy gives the
    // terminated string that the TLS options need.
    const std::string host(url.host.buf, url.host.len);
    // Any other scheme skips TLS and sends the request in plain text.
    if(url.scheme.len == 5 && strncmp(url.scheme.buf, "https", 5) == 0) {
        std::string bundle = read_ca_bundle();
        if(bundle.empty()) {
            MIVO_LOG_E(kTag, "Failed to read CA bundle from %s", HTTPS_TEST_CA_BUNDLE_PATH);
            netkit_close(c);
            return;
        }
        NetkitTlsOptions options{};
        options.ca_pem = bundle.data();
        options.ca_pem_length = bundle.size();
        options.host = host.c_str();
        options.log_tag = kTag;
        /* A refusal is reported as an error event, and the connection closes. */
        if(!netkit_tls_init(c, &options)) return;
    }
    const std::string target(url.target.buf, url.target.len);
    // In HTTP/1.0 the server by default closes after its reply, which marks the end of a reply
    // without a length.
    const std::string request = "GET " + target + " HTTP/1.0\r\nHost: " + host + "\r\n\r\n";
    netkit_send(c, request.data(), request.size());
}

/* Logs the reply once it is whole: its head and, with a length, that many body bytes. A reply
 * without a length ends with the connection (`closing`). */
void check_message(NetkitConnection* c, HttpsTestExchange* exchange, bool closing) {
    // The close requested below leads to a close event that comes back here; without this the
    // reply would be logged twice.
    if(exchange->message) return;
    NetkitHttpResponse response;
    const int head = netkit_http_parse_response(reinterpret_cast<const char*>(c->recv.buf), c->recv.len, &response);
    // No complete head yet, or not a valid one: nothing is logged.
    if(head <= 0) return;
    size_t length = c->recv.len;
    if(response.has_length) {
        // With a head of 100 bytes and a content length of 50, this waits until 150 bytes are in.
        if(c->recv.len - size_t(head) < response.content_length) return;
        length = size_t(head) + size_t(response.content_length);
    } else if(!closing) {
        return;
    }
    // The buffer is not treated as terminated, so the length bounds the output.
    MIVO_LOG_I(kTag, "Data received: %.*s", int(length), reinterpret_cast<const char*>(c->recv.buf));
    exchange->message = true;
    netkit_close(c);
}

void handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    auto* exchange = static_cast<HttpsTestExchange*>(fn_data);
    switch(event) {
    case NetkitEventConnect: on_connect(c, exchange); break;
    case NetkitEventTlsHandshake:
        exchange->handshake = true;
        MIVO_LOG_I(kTag, "TLS handshake successful");
        break;
    case NetkitEventRead: check_message(c, exchange, false); break;
    case NetkitEventError:
        MIVO_LOG_E(kTag, "Error occurred: %s", static_cast<const char*>(ev_data));
        exchange->done = true;
        break;
    case NetkitEventClose:
        // Must come before done is set: this is the last chance to log a reply without a length.
        check_message(c, exchange, true);
        exchange->done = true;
        break;
    default: break;
    }
}

} // namespace

bool https_test_exchange_start(NetkitManager* mgr, HttpsTestExchange* exchange) {
    NetkitHttpUrl url;
    if(!netkit_http_url_split(exchange->url.c_str(), 443, &url) ||
        netkit_connect(mgr, exchange->url.c_str(), handler, exchange) == nullptr) {
        MIVO_LOG_E(kTag, "Error occurred: %s", "bad address");
        // Without a connection no event would ever set done, and the caller would poll forever.
        exchange->done = true;
        return false;
    }
    return true;
}
