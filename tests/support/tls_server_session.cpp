/*
 * Runs a GnuTLS server session over a connection's buffers instead of a socket. Received bytes
 * reach GnuTLS through pull(), and the records it produces leave through push(). The owner calls
 * on_read() when bytes have arrived: it advances the handshake until that completes, then collects
 * decrypted data in plain_, and only from then on does send() accept data. The first failure is
 * kept in error and ends all further reading.
 */
#include "tls_server_session.h"

#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <cerrno>
#include <cstring>

namespace test_tls {

namespace {

// Borrows the string's bytes without copying, so the string must outlive the datum. The const_cast
// is there because gnutls_datum_t has no const form.
gnutls_datum_t datum(const std::string& s) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

} // namespace

struct ServerSession::Impl {
    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    NetkitConnection* connection = nullptr;

    static ssize_t push(gnutls_transport_ptr_t p, const void* data, size_t size) {
        auto* self = static_cast<Impl*>(p);
        if(!netkit_send(self->connection, data, size)) {
            // GnuTLS learns the cause of a failed callback from this errno; EPIPE makes the send
            // fail for good rather than be retried.
            gnutls_transport_set_errno(self->session, EPIPE);
            return -1;
        }
        return static_cast<ssize_t>(size);
    }
    static ssize_t pull(gnutls_transport_ptr_t p, void* data, size_t size) {
        auto* self = static_cast<Impl*>(p);
        NetkitIobuf& recv = self->connection->recv;
        // An empty buffer means "not yet", not end of stream: EAGAIN surfaces as GNUTLS_E_AGAIN,
        // and on_read() waits for the next bytes.
        if(recv.len == 0) {
            gnutls_transport_set_errno(self->session, EAGAIN);
            return -1;
        }
        // Hands over what fits and removes just that from the front: a request for 5 bytes with
        // 100 buffered leaves 95 for the next pull.
        const size_t n = size < recv.len ? size : recv.len;
        memcpy(data, recv.buf, n);
        netkit_iobuf_del(&recv, 0, n);
        return static_cast<ssize_t>(n);
    }
};

ServerSession::ServerSession(const ServerIdentity& identity, NetkitConnection* c)
    : impl_(new Impl), connection_(c) {
    impl_->connection = c;
    gnutls_certificate_allocate_credentials(&impl_->credentials);
    const gnutls_datum_t cert = datum(identity.cert_pem);
    const gnutls_datum_t key = datum(identity.key_pem);
    gnutls_certificate_set_x509_key_mem(impl_->credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
    gnutls_init(&impl_->session, GNUTLS_SERVER | GNUTLS_NONBLOCK);
    gnutls_priority_set_direct(impl_->session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    gnutls_credentials_set(impl_->session, GNUTLS_CRD_CERTIFICATE, impl_->credentials);
    if(!identity.client_ca_pem.empty()) {
        const gnutls_datum_t ca = datum(identity.client_ca_pem);
        // The session refers to these credentials rather than copying them, so a CA added after
        // gnutls_credentials_set still counts.
        gnutls_certificate_set_x509_trust_mem(impl_->credentials, &ca, GNUTLS_X509_FMT_PEM);
        gnutls_certificate_server_set_request(impl_->session, GNUTLS_CERT_REQUIRE);
        // Checks the client's chain during the handshake, so a bad one fails there; the null name
        // means no host name is compared.
        gnutls_session_set_verify_cert(impl_->session, nullptr, 0);
    }
    static const std::string kHttp = "http/1.1";
    static const std::string kMqtt = "mqtt";
    const gnutls_datum_t protocols[] = {datum(kHttp), datum(kMqtt)};
    gnutls_alpn_set_protocols(impl_->session, protocols, 2, 0);
    gnutls_transport_set_ptr(impl_->session, impl_);
    gnutls_transport_set_push_function(impl_->session, Impl::push);
    gnutls_transport_set_pull_function(impl_->session, Impl::pull);
}

ServerSession::~ServerSession() {
    // The session goes first because it still refers to the credentials.
    gnutls_deinit(impl_->session);
    gnutls_certificate_free_credentials(impl_->credentials);
    delete impl_;
}

bool ServerSession::on_read() {
    if(error != 0) return false;
    if(!established_) {
        const int r = gnutls_handshake(impl_->session);
        // The handshake needs more bytes from the client; the next on_read() resumes it.
        if(r == GNUTLS_E_AGAIN || r == GNUTLS_E_INTERRUPTED) return true;
        if(r < 0) {
            error = r;
            netkit_close_after_send(connection_);
            return false;
        }
        established_ = true;
        char name[256];
        size_t length = sizeof(name);
        unsigned type = 0;
        if(gnutls_server_name_get(impl_->session, name, &length, &type, 0) == 0) sni.assign(name, length);
        gnutls_datum_t selected{};
        if(gnutls_alpn_get_selected_protocol(impl_->session, &selected) == 0) {
            alpn.assign(reinterpret_cast<char*>(selected.data), selected.size);
        }
        unsigned count = 0;
        const gnutls_datum_t* peers = gnutls_certificate_get_peers(impl_->session, &count);
        if(count > 0) {
            gnutls_x509_crt_t crt;
            gnutls_x509_crt_init(&crt);
            gnutls_x509_crt_import(crt, &peers[0], GNUTLS_X509_FMT_DER);
            char cn[128];
            size_t cn_length = sizeof(cn);
            if(gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &cn_length) == 0) {
                peer_common_name.assign(cn, cn_length);
            }
            gnutls_x509_crt_deinit(crt);
        }
    }
    // Also reached in the call that completes the handshake, as application data may have arrived
    // together with its last message.
    char buffer[4096];
    for(;;) {
        // Reads until GnuTLS has nothing left, since it may hold decrypted bytes that no new
        // arrival would announce. A 10000-byte record comes out as 4096, 4096 and 1808.
        const ssize_t n = gnutls_record_recv(impl_->session, buffer, sizeof(buffer));
        if(n > 0) {
            plain_.append(buffer, static_cast<size_t>(n));
            continue;
        }
        // Zero is the client's orderly TLS close, which is not counted as an error.
        if(n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED || n == 0) return true;
        error = static_cast<int>(n);
        netkit_close_after_send(connection_);
        return false;
    }
}

bool ServerSession::send(const void* data, size_t length) {
    if(!established_) return false;
    const auto* bytes = static_cast<const char*>(data);
    while(length > 0) {
        // One call takes at most one record, 16384 bytes by default, so 40000 bytes go out as
        // 16384, 16384 and 7232. On a failure midway the earlier records are already queued.
        const ssize_t n = gnutls_record_send(impl_->session, bytes, length);
        if(n <= 0) return false;
        bytes += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace test_tls
