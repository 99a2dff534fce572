/* TLS 1.3 client on a netkit connection.
 *
 * Call netkit_tls_init on NetkitEventConnect; from then on the connection's `recv` holds the
 * decrypted bytes and whatever the handler puts in `send` goes out encrypted once the handshake
 * is done (bytes sent before that wait in `send`). The server's chain must lead to one of the
 * given CAs, name the given host and be valid by the device's own clock (netkit_wall_time, not
 * the host's); the version is TLS 1.3 and nothing else. A failed
 * handshake or a bad record is NetkitEventError with the reason, then NetkitEventClose.
 *
 * The client's own certificate is optional: a PEM certificate and key, or DER certificates
 * whose private key lives elsewhere and signs through a callback (a key store that never lets
 * the key out). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "netkit.h"

enum {
    /* none: the handshake finished and the server's certificate was accepted */
    NetkitEventTlsHandshake = NetkitEventUser + 64,
};

typedef struct {
    const uint8_t* data;
    size_t length;
} NetkitTlsBytes;

typedef enum {
    NetkitTlsHashSha256,
    NetkitTlsHashOther,
} NetkitTlsHash;

typedef enum {
    NetkitTlsSignOk,
    NetkitTlsSignUnsupported, /* a hash the key cannot sign with */
    NetkitTlsSignTimeout,
    NetkitTlsSignInternal,
    NetkitTlsSignBufferTooSmall,
} NetkitTlsSignResult;

/* Signs `message` (the whole content to be signed, not its hash) with the client's key: ECDSA
 * on P-256 with `hash`, the signature DER-encoded into `signature` (room for `size` bytes) and
 * its length into `length`. Runs on the manager's thread, inside the handshake. */
typedef NetkitTlsSignResult (*NetkitTlsSignFn)(void* context, NetkitTlsHash hash, const uint8_t* message,
    size_t message_length, uint8_t* signature, size_t size, size_t* length);

typedef struct {
    /* The trusted CAs, PEM text; an empty text or one beginning "*" trusts none. */
    const char* ca_pem;
    size_t ca_pem_length;
    /* The server's name: sent as SNI (unless it is an address) and checked in its certificate. */
    const char* host;
    /* Offered ALPN protocol, or NULL. */
    const char* alpn;

    /* Client certificate, one of the two forms (or none when both are empty). */
    const char* cert_pem; /* PEM chain, leaf first, with key_pem */
    size_t cert_pem_length;
    const char* key_pem;
    size_t key_pem_length;
    const NetkitTlsBytes* chain; /* DER chain, leaf first, with sign */
    size_t chain_length;
    NetkitTlsSignFn sign;
    void* sign_context;

    /* Tag of the set-up's log lines. */
    const char* log_tag;
} NetkitTlsOptions;

/* Starts the handshake on a connected client connection. On failure the reason is logged and
 * reported as NetkitEventError, the connection closes and the result is false. The options'
 * texts and certificates are copied; the callback and its context must outlive the connection. */
bool netkit_tls_init(NetkitConnection* c, const NetkitTlsOptions* options);

/* Whether the connection runs TLS and its handshake is done. */
bool netkit_tls_is_established(const NetkitConnection* c);
/* The ALPN protocol agreed with the server ("" when none). */
const char* netkit_tls_alpn(const NetkitConnection* c);
