/* The key store client's frames on the intercom channel TlsCrypto (little-endian). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "tls_crypto.h"

#define TLS_CRYPTO_TAG "TlsCrypto"
#define TLS_CRYPTO_REQUEST_SIZE 812
#define TLS_CRYPTO_RESPONSE_SIZE 808
#define TLS_CRYPTO_TIMEOUT_MS 1000u

typedef enum : uint8_t {
    TlsCryptoRequestTypeGetCertificate = 0,
    TlsCryptoRequestTypeSignMessage = 1,
} TlsCryptoRequestType;

/* Request: type, padding, id (u16), key id, padding[3], message[800], message length (u32). */
void tls_crypto_encode_request(uint8_t out[TLS_CRYPTO_REQUEST_SIZE], TlsCryptoRequestType type, uint16_t id,
    TlsCryptoKeyId key_id, const void* message, size_t message_len);

typedef struct {
    TlsCryptoRequestType type;
    TlsCryptoStatus status;
    uint16_t id;
} TlsCryptoResponseHead;

/* Response: type, status, id (u16), then 804 bytes: the certificate area with its length at
 * offset 804, or the signature area (80 bytes) with its length at offset 84. */
TlsCryptoResponseHead tls_crypto_response_head(const uint8_t response[TLS_CRYPTO_RESPONSE_SIZE]);
/* False when the length given is above the area's size (an answer not to be trusted). */
bool tls_crypto_response_certificate(const uint8_t response[TLS_CRYPTO_RESPONSE_SIZE], TlsCryptoCertificate* out);
bool tls_crypto_response_signature(const uint8_t response[TLS_CRYPTO_RESPONSE_SIZE], TlsCryptoSignature* out);

/* Tests: the id the next request carries, so that the 16-bit wrap is reached without 65,536
 * round trips. Call it while no request is in flight. */
void tls_crypto_set_next_request_id(TlsCrypto* tls_crypto, uint16_t id);
