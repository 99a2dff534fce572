/* The client of the co-processor's key store: the certificates of its two keys and signatures
 * made with them. The private keys never leave the co-processor.
 *
 * One request is in flight at a time; callers block until the answer, or ErrorTimeout when the
 * co-processor stays silent for 1000 ms. */
#pragma once

#include <cstddef>
#include <cstdint>

#define TLS_CRYPTO_RECORD "tls_crypto"

#define TLS_CRYPTO_CERTIFICATE_SIZE 800
#define TLS_CRYPTO_SIGNATURE_SIZE 80
#define TLS_CRYPTO_MESSAGE_SIZE 800

typedef enum : uint8_t {
    TlsCryptoKeyIdIntermediate = 0,
    TlsCryptoKeyIdDevice = 1,
    TlsCryptoKeyIdMax = 2,
} TlsCryptoKeyId;

typedef enum : uint8_t {
    TlsCryptoStatusOk = 0,
    TlsCryptoStatusErrorTimeout = 1,
    TlsCryptoStatusErrorInternal = 2,
} TlsCryptoStatus;

typedef struct {
    uint8_t bytes[TLS_CRYPTO_CERTIFICATE_SIZE]; /* DER */
    uint32_t length;
} TlsCryptoCertificate;

typedef struct {
    uint8_t bytes[TLS_CRYPTO_SIGNATURE_SIZE]; /* DER ECDSA */
    uint32_t length;
} TlsCryptoSignature;

typedef struct TlsCrypto TlsCrypto;

/* Service entry; never returns. */
int32_t tls_crypto_srv(void* context);

/* pre: key id below Max, certificate not NULL. A length the co-processor gives above 800 is an
 * ErrorInternal. */
TlsCryptoStatus tls_crypto_get_certificate(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, TlsCryptoCertificate* certificate);
/* Signs SHA-256 of the data with ECDSA. pre: key id below Max, data and signature not NULL,
 * data_len 1 to 800. A signature length above 80 is an ErrorInternal. */
TlsCryptoStatus tls_crypto_sign(TlsCrypto* tls_crypto, TlsCryptoKeyId key_id, const void* data, size_t data_len,
    TlsCryptoSignature* signature);

/* The command "tls_crypto_test": signs random data with the device key until Ctrl-C, counting
 * failures, in rounds that end at 64 failures in a row; it stops after 10 such rounds. */
typedef struct PipeSide PipeSide;
typedef struct MivoString MivoString;
void tls_crypto_cli_command(PipeSide* pipe, MivoString* args, void* context);
