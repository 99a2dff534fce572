/* TLS 1.3 client on GnuTLS as a netkit transport.
 *
 * GnuTLS never touches the socket: its push callback appends to `raw_out`, which the manager
 * writes when the socket is writable, and its pull callback takes from `raw_in`, which the
 * manager fills when the socket is readable. Plain bytes of `send` are encrypted only once
 * `raw_out` has gone out, so `send` keeps showing how much the handler has queued. */
#include "netkit_tls.h"

#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "mivo/core/log.h"
#include "netkit_glue.h"
#include "netkit_i.h"

namespace {

/* Socket bytes held for GnuTLS: a little more than one largest record. */
constexpr size_t kRawInLimit = 20 * 1024;
constexpr size_t kRecordChunk = 16 * 1024;

struct NetkitTls {
    gnutls_session_t session = nullptr;
    gnutls_certificate_credentials_t credentials = nullptr;
    std::vector<gnutls_pcert_st> pcerts;
    gnutls_privkey_t key = nullptr; /* owned by the credentials once they took it */
    bool key_given = false;
    NetkitIobuf raw_in{};
    NetkitIobuf raw_out{};
    std::string host;
    std::string offered_alpn;
    std::string alpn; /* agreed */
    std::string tag;
    unsigned long connection_id = 0;
    NetkitTlsSignFn sign = nullptr;
    void* sign_context = nullptr;
    bool established = false;
    bool failed = false;
    /* Set when the last pull found raw_in empty: GnuTLS then waits for the socket. It also says
     * "again" after a post-handshake message (a session ticket) with records still behind it. */
    bool pull_starved = false;
    /* The server closed its side: what raw_in and GnuTLS still hold is delivered before the
     * connection closes. */
    bool peer_closed = false;
    /* The handshake messages so far, as they enter the TLS 1.3 transcript. */
    std::vector<uint8_t> transcript;
};

NetkitTls* tls_of(const NetkitConnection* c) {
    return static_cast<NetkitTls*>(c->transport_state);
}

void fail(NetkitConnection* c, const char* text) {
    NetkitTls* tls = tls_of(c);
    if(tls != nullptr) tls->failed = true;
    MIVO_LOG_E(tls != nullptr ? tls->tag.c_str() : NETKIT_TAG, "%s", text);
    netkit_call(c, NetkitEventError, const_cast<char*>(text));
    c->is_closing = true;
}

void fail_with(NetkitConnection* c, const char* what, int code) {
    std::string text = std::string(what) + ": " + gnutls_strerror(code);
    fail(c, text.c_str());
}

ssize_t pull(gnutls_transport_ptr_t pointer, void* data, size_t size) {
    auto* tls = static_cast<NetkitTls*>(pointer);
    if(tls->raw_in.len == 0) {
        tls->pull_starved = true;
        gnutls_transport_set_errno(tls->session, EAGAIN);
        return -1;
    }
    const size_t n = size < tls->raw_in.len ? size : tls->raw_in.len;
    memcpy(data, tls->raw_in.buf, n);
    netkit_iobuf_del(&tls->raw_in, 0, n);
    return static_cast<ssize_t>(n);
}

int pull_timeout(gnutls_transport_ptr_t pointer, unsigned int) {
    return static_cast<NetkitTls*>(pointer)->raw_in.len > 0 ? 1 : 0;
}

ssize_t push(gnutls_transport_ptr_t pointer, const void* data, size_t size) {
    auto* tls = static_cast<NetkitTls*>(pointer);
    if(!netkit_iobuf_add(&tls->raw_out, tls->raw_out.len, data, size)) {
        gnutls_transport_set_errno(tls->session, ENOMEM);
        return -1;
    }
    return static_cast<ssize_t>(size);
}

/* The external key: P-256 ECDSA with SHA-256 and nothing else. */
bool is_supported_sign_algorithm(gnutls_sign_algorithm_t algorithm) {
    return algorithm == GNUTLS_SIGN_ECDSA_SECP256R1_SHA256 || algorithm == GNUTLS_SIGN_ECDSA_SHA256;
}

int key_info(gnutls_privkey_t, unsigned int flags, void*) {
    if(flags & GNUTLS_PRIVKEY_INFO_PK_ALGO) return GNUTLS_PK_ECDSA;
    if(flags & GNUTLS_PRIVKEY_INFO_PK_ALGO_BITS) return 256;
    if(flags & GNUTLS_PRIVKEY_INFO_HAVE_SIGN_ALGO) {
        const auto algorithm = static_cast<gnutls_sign_algorithm_t>(GNUTLS_FLAGS_TO_SIGN_ALGO(flags));
        return is_supported_sign_algorithm(algorithm) ? 1 : 0;
    }
    return GNUTLS_E_UNKNOWN_ALGORITHM;
}

int key_sign_data(gnutls_privkey_t, gnutls_sign_algorithm_t algorithm, void* userdata, unsigned int,
    const gnutls_datum_t* data, gnutls_datum_t* signature) {
    auto* tls = static_cast<NetkitTls*>(userdata);
    const NetkitTlsHash hash = is_supported_sign_algorithm(algorithm) ? NetkitTlsHashSha256 : NetkitTlsHashOther;
    /* A DER ECDSA signature on P-256 is at most 72 bytes. */
    uint8_t buffer[80];
    size_t length = 0;
    switch(tls->sign(tls->sign_context, hash, data->data, data->size, buffer, sizeof(buffer), &length)) {
    case NetkitTlsSignOk:
        break;
    case NetkitTlsSignUnsupported:
        return GNUTLS_E_UNSUPPORTED_SIGNATURE_ALGORITHM;
    case NetkitTlsSignTimeout:
        return GNUTLS_E_TIMEDOUT;
    case NetkitTlsSignBufferTooSmall:
        return GNUTLS_E_SHORT_MEMORY_BUFFER;
    default:
        return GNUTLS_E_INTERNAL_ERROR;
    }
    if(length == 0 || length > sizeof(buffer)) return GNUTLS_E_INTERNAL_ERROR;
    signature->data = static_cast<unsigned char*>(gnutls_malloc(length));
    if(signature->data == nullptr) return GNUTLS_E_MEMORY_ERROR;
    memcpy(signature->data, buffer, length);
    signature->size = static_cast<unsigned int>(length);
    return 0;
}

/* GnuTLS hands an ECDSA key only the hash of what it signs, while the key store signs whole
 * messages (it hashes them itself). So the client keeps the handshake transcript, rebuilds the
 * TLS 1.3 CertificateVerify content from it, checks that its hash is the one GnuTLS asks to
 * sign, and has the key sign that content. */
constexpr char kClientVerifyContext[] = "TLS 1.3, client CertificateVerify";
constexpr unsigned kHelloRetryRequest = 6; /* GNUTLS_HANDSHAKE_HELLO_RETRY_REQUEST */

int record_handshake(gnutls_session_t session, unsigned int htype, unsigned, unsigned int, const gnutls_datum_t* msg) {
    auto* tls = static_cast<NetkitTls*>(gnutls_session_get_ptr(session));
    if(tls == nullptr || htype >= 254 || tls->established) return 0; /* pseudo-types, post-handshake */
    if(htype == kHelloRetryRequest) {
        /* The first ClientHello enters the transcript as a message_hash of itself. */
        const gnutls_digest_algorithm_t algorithm = gnutls_prf_hash_get(session);
        const unsigned length = gnutls_hash_get_len(algorithm);
        uint8_t digest[64];
        if(length == 0 || length > sizeof(digest)) return GNUTLS_E_INTERNAL_ERROR;
        gnutls_hash_fast(algorithm, tls->transcript.data(), tls->transcript.size(), digest);
        tls->transcript = {254, 0, 0, static_cast<uint8_t>(length)};
        tls->transcript.insert(tls->transcript.end(), digest, digest + length);
    }
    const bool has_header = msg->size >= 4 && msg->data[0] == htype &&
                            ((msg->data[1] << 16) | (msg->data[2] << 8) | msg->data[3]) == int(msg->size - 4);
    if(!has_header) {
        const uint8_t wire_type = htype == kHelloRetryRequest ? 2 : static_cast<uint8_t>(htype);
        const uint8_t header[4] = {wire_type, static_cast<uint8_t>(msg->size >> 16), static_cast<uint8_t>(msg->size >> 8),
            static_cast<uint8_t>(msg->size)};
        tls->transcript.insert(tls->transcript.end(), header, header + 4);
    }
    tls->transcript.insert(tls->transcript.end(), msg->data, msg->data + msg->size);
    return 0;
}

int key_sign_hash(gnutls_privkey_t key, gnutls_sign_algorithm_t algorithm, void* userdata, unsigned int flags,
    const gnutls_datum_t* hash, gnutls_datum_t* signature) {
    auto* tls = static_cast<NetkitTls*>(userdata);
    /* 64 spaces, the context string with its zero byte, the transcript hash (by the hash of
     * the cipher suite), at most 48 bytes. */
    const gnutls_digest_algorithm_t transcript_hash = gnutls_prf_hash_get(tls->session);
    const unsigned hash_length = gnutls_hash_get_len(transcript_hash);
    constexpr size_t kHead = 64 + sizeof(kClientVerifyContext);
    std::array<uint8_t, kHead + 64> content;
    if(hash_length == 0 || hash_length > 64) return GNUTLS_E_INTERNAL_ERROR;
    memset(content.data(), ' ', 64);
    memcpy(content.data() + 64, kClientVerifyContext, sizeof(kClientVerifyContext));
    gnutls_hash_fast(transcript_hash, tls->transcript.data(), tls->transcript.size(), content.data() + kHead);
    const size_t content_length = kHead + hash_length;
    uint8_t digest[32];
    gnutls_hash_fast(GNUTLS_DIG_SHA256, content.data(), content_length, digest);
    if(hash->size != sizeof(digest) || memcmp(hash->data, digest, sizeof(digest)) != 0) {
        MIVO_LOG_E(tls->tag.c_str(), "Signing request does not match the handshake");
        return GNUTLS_E_INTERNAL_ERROR;
    }
    const gnutls_datum_t data{content.data(), static_cast<unsigned int>(content_length)};
    return key_sign_data(key, algorithm, userdata, flags, &data, signature);
}

void tls_release(NetkitTls* tls) {
    if(tls->session != nullptr) gnutls_deinit(tls->session);
    if(tls->credentials != nullptr) gnutls_certificate_free_credentials(tls->credentials);
    if(!tls->key_given) {
        for(gnutls_pcert_st& p : tls->pcerts) gnutls_pcert_deinit(&p);
        if(tls->key != nullptr) gnutls_privkey_deinit(tls->key);
    }
    netkit_iobuf_free(&tls->raw_in);
    netkit_iobuf_free(&tls->raw_out);
    delete tls;
}

/* Moves decrypted records into `recv` while there is room. True when every byte received so far
 * has been decrypted and delivered (GnuTLS asks for more), false when `recv` ran full first. */
bool deliver_records(NetkitConnection* c, NetkitTls* tls) {
    size_t added = 0;
    bool drained = false;
    while(!c->is_closing && c->recv.len < NETKIT_RECV_LIMIT) {
        uint8_t chunk[2048];
        const size_t room = NETKIT_RECV_LIMIT - c->recv.len;
        tls->pull_starved = false;
        const ssize_t n = gnutls_record_recv(tls->session, chunk, room < sizeof(chunk) ? room : sizeof(chunk));
        if(n > 0) {
            if(!netkit_iobuf_add(&c->recv, c->recv.len, chunk, static_cast<size_t>(n))) {
                fail(c, "out of memory");
                return false;
            }
            added += static_cast<size_t>(n);
        } else if(n == 0) {
            /* The server's close_notify. */
            c->is_closing = true;
        } else if(n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            /* Bytes already read from the socket may hold the next record: no readable socket
             * would bring them back. */
            if(!tls->pull_starved && tls->raw_in.len > 0) continue;
            drained = tls->raw_in.len == 0;
            break;
        } else if(gnutls_error_is_fatal(static_cast<int>(n)) == 0) {
            continue; /* a warning alert or a post-handshake message: go on */
        } else {
            fail_with(c, "TLS receive failed", static_cast<int>(n));
            return false;
        }
    }
    /* The handler sees the last records before the close that follows them. */
    if(added > 0) netkit_call(c, NetkitEventRead, &added);
    return drained;
}

/* "YYYY-MM-DD hh:mm:ss" of a time in UTC. */
std::string utc_text(time_t when) {
    tm parts{};
    char text[32] = "?";
    if(gmtime_r(&when, &parts) != nullptr) strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &parts);
    return text;
}

/* Whether `crt` is valid at `now`; logs why not. */
bool is_valid_at(const NetkitTls* tls, unsigned long id, gnutls_x509_crt_t crt, time_t now) {
    const time_t from = gnutls_x509_crt_get_activation_time(crt);
    const time_t until = gnutls_x509_crt_get_expiration_time(crt);
    if(from != static_cast<time_t>(-1) && now < from) {
        MIVO_LOG_E(tls->tag.c_str(), "%lu server certificate not yet valid: valid from %s UTC, device clock %s UTC", id,
            utc_text(from).c_str(), utc_text(now).c_str());
        return false;
    }
    if(until != static_cast<time_t>(-1) && now > until) {
        MIVO_LOG_E(tls->tag.c_str(), "%lu server certificate expired: valid until %s UTC, device clock %s UTC", id,
            utc_text(until).c_str(), utc_text(now).c_str());
        return false;
    }
    return true;
}

struct PeerChain {
    std::vector<gnutls_x509_crt_t> certs;
    ~PeerChain() {
        for(gnutls_x509_crt_t crt : certs) gnutls_x509_crt_deinit(crt);
    }
};

/* The server's chain must reach a trusted CA and name the host (a DNS name or an address), and
 * be valid by the device's own clock, as the hardware's TLS stack judges it (the host's clock is
 * no part of the device): GnuTLS checks the chain and the name with its time checks off, then
 * this walks the path it accepted, from the server's certificate through the certificates that
 * issued it up to the trusted CA. Extra certificates the server sent off that path are not
 * judged. */
int verify_server(gnutls_session_t session) {
    auto* tls = static_cast<NetkitTls*>(gnutls_session_get_ptr(session));
    if(tls == nullptr) return GNUTLS_E_CERTIFICATE_ERROR;
    unsigned status = 0;
    const int result = gnutls_certificate_verify_peers3(session, tls->host.c_str(), &status);
    if(result < 0) return result;
    if(status != 0) {
        gnutls_datum_t text{};
        if(gnutls_certificate_verification_status_print(status, GNUTLS_CRT_X509, &text, 0) == 0) {
            MIVO_LOG_E(tls->tag.c_str(), "%lu server certificate: %s", tls->connection_id,
                reinterpret_cast<char*>(text.data));
            gnutls_free(text.data);
        }
        return GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR;
    }
    unsigned count = 0;
    const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
    if(peers == nullptr || count == 0) return GNUTLS_E_CERTIFICATE_ERROR;
    PeerChain chain;
    for(unsigned i = 0; i < count; ++i) {
        gnutls_x509_crt_t crt = nullptr;
        if(gnutls_x509_crt_init(&crt) < 0) return GNUTLS_E_CERTIFICATE_ERROR;
        chain.certs.push_back(crt);
        if(gnutls_x509_crt_import(crt, &peers[i], GNUTLS_X509_FMT_DER) < 0) return GNUTLS_E_CERTIFICATE_ERROR;
    }
    const unsigned long id = tls->connection_id;
    const auto now = static_cast<time_t>(netkit_wall_time());
    gnutls_x509_crt_t current = chain.certs[0];
    for(unsigned step = 0; step < count; ++step) {
        if(!is_valid_at(tls, id, current, now)) return GNUTLS_E_CERTIFICATE_ERROR;
        gnutls_x509_crt_t anchor = nullptr;
        if(gnutls_certificate_get_issuer(tls->credentials, current, &anchor, 0) == 0) {
            if(gnutls_x509_crt_equals(anchor, current) != 0) return 0;
            return is_valid_at(tls, id, anchor, now) ? 0 : GNUTLS_E_CERTIFICATE_ERROR;
        }
        gnutls_x509_crt_t next = nullptr;
        for(gnutls_x509_crt_t candidate : chain.certs) {
            if(candidate != current && gnutls_x509_crt_check_issuer(current, candidate) != 0) {
                next = candidate;
                break;
            }
        }
        if(next == nullptr) return 0;
        current = next;
    }
    return 0;
}

void advance(NetkitConnection* c) {
    NetkitTls* tls = tls_of(c);
    if(tls->failed || c->is_closing) return;
    if(!tls->established) {
        const int result = gnutls_handshake(tls->session);
        if(result == GNUTLS_E_AGAIN || result == GNUTLS_E_INTERRUPTED) return;
        if(result < 0) {
            fail_with(c, "TLS handshake failed", result);
            return;
        }
        tls->established = true;
        gnutls_datum_t protocol{};
        if(gnutls_alpn_get_selected_protocol(tls->session, &protocol) == 0) {
            tls->alpn.assign(reinterpret_cast<char*>(protocol.data), protocol.size);
        }
        netkit_call(c, NetkitEventTlsHandshake, nullptr);
        if(c->is_closing) return;
    }
    /* A server that closes straight after its last bytes leaves records here that were never
     * decrypted: the connection closes only once they all reached the handler. */
    if(deliver_records(c, tls) && tls->peer_closed && !tls->failed) c->is_closing = true;
}

void transport_read(NetkitConnection* c) {
    NetkitTls* tls = tls_of(c);
    while(!tls->peer_closed && tls->raw_in.len < kRawInLimit) {
        uint8_t chunk[2048];
        bool would_block = false;
        const long n = netkit_socket_recv(c->fd, chunk, sizeof(chunk), &would_block);
        if(n > 0) {
            if(!netkit_iobuf_add(&tls->raw_in, tls->raw_in.len, chunk, static_cast<size_t>(n))) {
                fail(c, "out of memory");
                return;
            }
            continue;
        }
        if(n == 0 && !tls->established) {
            fail(c, "TLS handshake failed: closed by the server");
            return;
        }
        if(n == 0) {
            tls->peer_closed = true;
        } else if(!would_block) {
            fail(c, "receive failed");
            return;
        }
        break;
    }
    advance(c);
}

void transport_write(NetkitConnection* c) {
    NetkitTls* tls = tls_of(c);
    if(tls->established && tls->raw_out.len == 0 && c->send.len > 0) {
        const size_t length = c->send.len < kRecordChunk ? c->send.len : kRecordChunk;
        const ssize_t n = gnutls_record_send(tls->session, c->send.buf, length);
        if(n > 0) {
            size_t count = static_cast<size_t>(n);
            netkit_iobuf_del(&c->send, 0, count);
            netkit_call(c, NetkitEventWrite, &count);
        } else if(n != GNUTLS_E_AGAIN && n != GNUTLS_E_INTERRUPTED) {
            fail_with(c, "TLS send failed", static_cast<int>(n));
            return;
        }
    }
    if(tls->raw_out.len == 0) return;
    bool would_block = false;
    const long n = netkit_socket_send(c->fd, tls->raw_out.buf, tls->raw_out.len, &would_block);
    if(n > 0) {
        netkit_iobuf_del(&tls->raw_out, 0, static_cast<size_t>(n));
    } else if(n < 0 && !would_block) {
        fail(c, "send failed");
    }
}

bool transport_wants_write(const NetkitConnection* c) {
    const NetkitTls* tls = tls_of(c);
    return tls->raw_out.len > 0 || (tls->established && c->send.len > 0);
}

bool transport_has_pending(const NetkitConnection* c) {
    const NetkitTls* tls = tls_of(c);
    if(tls->failed || c->recv.len >= NETKIT_RECV_LIMIT) return false;
    /* After the server's close the socket says nothing more: what is left is worked off here. */
    if(tls->peer_closed) return true;
    return tls->established && gnutls_record_check_pending(tls->session) > 0;
}

void transport_free(NetkitConnection* c) {
    tls_release(tls_of(c));
    c->transport_state = nullptr;
    c->transport = nullptr;
}

const NetkitTransport kTlsTransport = {
    transport_read, transport_write, transport_wants_write, transport_has_pending, transport_free,
};

gnutls_datum_t datum(const void* data, size_t length) {
    return gnutls_datum_t{static_cast<unsigned char*>(const_cast<void*>(data)), static_cast<unsigned int>(length)};
}

/* Trusted CAs, one PEM block at a time: a block that cannot be used is skipped (and counted),
 * the others are still trusted. Only a bundle of which nothing could be used is an error. */
bool load_ca(NetkitConnection* c, NetkitTls* tls, const NetkitTlsOptions* options) {
    if(options->ca_pem == nullptr || options->ca_pem_length == 0 || options->ca_pem[0] == '*') return true;
    static const std::string kEnd = "-----END CERTIFICATE-----";
    const std::string text(options->ca_pem, options->ca_pem_length);
    size_t loaded = 0;
    size_t skipped = 0;
    int last_error = 0;
    for(size_t at = text.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;) {
        const size_t end = text.find(kEnd, at);
        if(end == std::string::npos) break;
        const std::string block = text.substr(at, end + kEnd.size() - at);
        const gnutls_datum_t d = datum(block.data(), block.size());
        const int result = gnutls_certificate_set_x509_trust_mem(tls->credentials, &d, GNUTLS_X509_FMT_PEM);
        if(result > 0) {
            loaded += static_cast<size_t>(result);
        } else {
            ++skipped;
            last_error = result;
        }
        at = text.find("-----BEGIN CERTIFICATE-----", end);
    }
    if(skipped > 0) MIVO_LOG_W(tls->tag.c_str(), "CA bundle: %u certificates skipped", static_cast<unsigned>(skipped));
    if(loaded == 0) {
        MIVO_LOG_E(tls->tag.c_str(), "Cert parse error: %s", last_error < 0 ? gnutls_strerror(last_error) : "no certificate");
        fail(c, "Failed to load CA bundle");
        return false;
    }
    return true;
}

bool load_own_certificate(NetkitConnection* c, NetkitTls* tls, const NetkitTlsOptions* options) {
    if(options->cert_pem != nullptr && options->cert_pem_length > 0) {
        const gnutls_datum_t cert = datum(options->cert_pem, options->cert_pem_length);
        const gnutls_datum_t key = datum(options->key_pem, options->key_pem_length);
        const int result =
            gnutls_certificate_set_x509_key_mem(tls->credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
        if(result < 0) {
            MIVO_LOG_E(tls->tag.c_str(), "Key parse error: %s", gnutls_strerror(result));
            fail(c, "Failed to load certificates");
            return false;
        }
        return true;
    }
    if(options->chain_length == 0) return true;
    if(options->sign == nullptr) {
        fail(c, "Failed to load certificates");
        return false;
    }
    tls->pcerts.resize(options->chain_length);
    size_t imported = 0;
    int result = 0;
    for(; imported < options->chain_length; ++imported) {
        const gnutls_datum_t der = datum(options->chain[imported].data, options->chain[imported].length);
        result = gnutls_pcert_import_x509_raw(&tls->pcerts[imported], &der, GNUTLS_X509_FMT_DER, 0);
        if(result < 0) break;
    }
    if(result >= 0) {
        result = gnutls_privkey_init(&tls->key);
    }
    if(result >= 0) {
        tls->sign = options->sign;
        tls->sign_context = options->sign_context;
        result = gnutls_privkey_import_ext4(tls->key, tls, key_sign_data, key_sign_hash, nullptr, nullptr, key_info, 0);
    }
    if(result >= 0) {
        /* The match check would sign a test hash; the key store signs whole messages only, and
         * a chain that does not belong to the key shows at the server anyway. */
        gnutls_certificate_set_flags(tls->credentials, GNUTLS_CERTIFICATE_SKIP_KEY_CERT_MATCH);
        result = gnutls_certificate_set_key(tls->credentials, nullptr, 0, tls->pcerts.data(),
            static_cast<int>(tls->pcerts.size()), tls->key);
        /* From here the credentials own the certificates and the key. */
        if(result >= 0) tls->key_given = true;
    }
    if(result < 0) {
        tls->pcerts.resize(imported);
        MIVO_LOG_E(tls->tag.c_str(), "Own certificate refused: %s", gnutls_strerror(result));
        fail(c, "Failed to load certificates");
        return false;
    }
    return true;
}

bool set_up_session(NetkitConnection* c, NetkitTls* tls) {
    int result = gnutls_init(&tls->session, GNUTLS_CLIENT | GNUTLS_NONBLOCK);
    if(result >= 0) result = gnutls_priority_set_direct(tls->session, "NORMAL:-VERS-ALL:+VERS-TLS1.3", nullptr);
    if(result >= 0) result = gnutls_credentials_set(tls->session, GNUTLS_CRD_CERTIFICATE, tls->credentials);
    if(result >= 0 && !netkit_is_address(tls->host.c_str())) {
        result = gnutls_server_name_set(tls->session, GNUTLS_NAME_DNS, tls->host.data(), tls->host.size());
    }
    if(result >= 0 && !tls->offered_alpn.empty()) {
        const gnutls_datum_t protocol = datum(tls->offered_alpn.data(), tls->offered_alpn.size());
        result = gnutls_alpn_set_protocols(tls->session, &protocol, 1, 0);
    }
    if(result < 0) {
        fail_with(c, "Setup error", result);
        return false;
    }
    gnutls_certificate_set_verify_flags(
        tls->credentials, GNUTLS_VERIFY_DISABLE_TIME_CHECKS | GNUTLS_VERIFY_DISABLE_TRUSTED_TIME_CHECKS);
    gnutls_session_set_verify_function(tls->session, verify_server);
    gnutls_transport_set_ptr(tls->session, tls);
    gnutls_session_set_ptr(tls->session, tls);
    if(tls->sign != nullptr) {
        gnutls_handshake_set_hook_function(tls->session, GNUTLS_HANDSHAKE_ANY, GNUTLS_HOOK_POST, record_handshake);
    }
    gnutls_transport_set_push_function(tls->session, push);
    gnutls_transport_set_pull_function(tls->session, pull);
    gnutls_transport_set_pull_timeout_function(tls->session, pull_timeout);
    return true;
}

} // namespace

bool netkit_tls_init(NetkitConnection* c, const NetkitTlsOptions* options) {
    if(c == nullptr || options == nullptr || c->transport != nullptr || c->fd < 0) return false;
    auto* tls = new NetkitTls();
    tls->tag = options->log_tag != nullptr ? options->log_tag : NETKIT_TAG;
    tls->connection_id = c->id;
    c->transport = &kTlsTransport;
    c->transport_state = tls;
    if(options->host == nullptr || options->host[0] == '\0') {
        fail(c, "Failed to parse hostname");
        return false;
    }
    tls->host = options->host;
    if(options->alpn != nullptr) tls->offered_alpn = options->alpn;
    const int result = gnutls_certificate_allocate_credentials(&tls->credentials);
    if(result < 0) {
        fail_with(c, "Config defaults", result);
        return false;
    }
    if(!load_ca(c, tls, options) || !load_own_certificate(c, tls, options) || !set_up_session(c, tls)) return false;
    /* The ClientHello goes into raw_out now; the manager sends it when the socket is writable. */
    advance(c);
    return !tls->failed;
}

bool netkit_tls_is_established(const NetkitConnection* c) {
    return c != nullptr && c->transport == &kTlsTransport && tls_of(c)->established;
}

const char* netkit_tls_alpn(const NetkitConnection* c) {
    if(!netkit_tls_is_established(c)) return "";
    return tls_of(c)->alpn.c_str();
}
