/* An HTTP or HTTPS server inside the simulated device, on the IP stack's loopback, for tests of
 * what downloads: it serves in-memory resources from a thread of its own ("TestHttpServer") and can
 * misbehave on request (no Content-Length, a close before the whole body, silence after the
 * head, a status other than 200 with a body, a body dripped out in small pieces).
 *
 * Start and stop it from a test body (a MivoThread); the stack must run (network fixture). */
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tls_server_session.h"

namespace test_http {

struct Resource {
    std::string body;
    int status = 200;
    bool send_length = true;
    /* Body bytes sent before the server closes; the whole body when SIZE_MAX. */
    size_t close_after = SIZE_MAX;
    /* After the head (and the first `close_after` bytes), send nothing and keep the
     * connection open. */
    bool stall = false;
    /* With a piece size above 0, the body goes out in pieces of this many bytes, one every
     * `piece_interval_ms`. */
    size_t piece_size = 0;
    uint32_t piece_interval_ms = 100;
};

class Server {
public:
    /* Without an identity plain HTTP; with one HTTPS (TLS 1.3) with it. */
    explicit Server(std::optional<test_tls::ServerIdentity> tls = std::nullopt);
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    /* Listens on 127.0.0.1 (a free port) and returns once it does. */
    void start();
    /* Closes every connection and waits for the thread to end. */
    void stop();
    uint16_t port() const { return port_; }
    /* "http://127.0.0.1:PORT" + path ("https://" for HTTPS). */
    std::string url(const std::string& path) const;

    void put(const std::string& path, const Resource& resource);
    /* Request heads received so far, in order. */
    std::vector<std::string> requests() const;

    struct State;

private:
    State* state_;
    uint16_t port_ = 0;
};

} // namespace test_http
