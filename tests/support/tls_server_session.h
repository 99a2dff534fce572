/* The server side of TLS 1.3 on an accepted connection of a networking-library manager, for
 * test peers inside the simulated device (a broker, an HTTPS server): GnuTLS reads the
 * connection's receive buffer and writes through its send buffer, so the whole exchange runs
 * in the manager's polls. Everything here runs on that manager's thread. */
#pragma once

#include <cstddef>
#include <string>

#include "netkit.h"

namespace test_tls {

struct ServerIdentity {
    std::string cert_pem; /* the server's chain, leaf first */
    std::string key_pem;
    /* Set: a client certificate is required and must lead to this CA. */
    std::string client_ca_pem;
};

class ServerSession {
public:
    ServerSession(const ServerIdentity& identity, NetkitConnection* c);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    /* Takes the connection's received bytes: runs the handshake, then decrypts into plain().
     * False when the handshake or a record failed (the connection is then closing). */
    bool on_read();
    bool established() const { return established_; }
    /* Decrypted bytes not yet taken by the peer. */
    std::string& plain() { return plain_; }
    /* Encrypts and queues; false before the handshake is done or when the connection refuses. */
    bool send(const void* data, size_t length);

    /* Seen in the handshake. */
    std::string sni;
    std::string alpn;
    /* Common name of the client's certificate, "" when it sent none. */
    std::string peer_common_name;
    int error = 0;

    struct Impl;

private:
    Impl* impl_;
    NetkitConnection* connection_;
    bool established_ = false;
    std::string plain_;
};

} // namespace test_tls
