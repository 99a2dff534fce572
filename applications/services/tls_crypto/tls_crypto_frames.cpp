/* Encoding the key store's requests and reading its responses, bounds checked. */
#include <cstring>

#include "tls_crypto_i.h"

namespace {

// Built byte by byte, so neither alignment nor the processor's byte order matters: 0x20, 0x03, 0,
// 0 gives 0x20 + 0x300 = 800. The casts keep the shift by 24 out of signed arithmetic.
uint32_t read_u32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

void tls_crypto_encode_request(uint8_t out[TLS_CRYPTO_REQUEST_SIZE], TlsCryptoRequestType type, uint16_t id,
    TlsCryptoKeyId key_id, const void* message, size_t message_len) {
    // The caller's buffer arrives uninitialised; clearing it keeps stack contents out of the
    // padding and the unused message area.
    memset(out, 0, TLS_CRYPTO_REQUEST_SIZE);
    out[0] = type;
    out[2] = static_cast<uint8_t>(id);
    out[3] = static_cast<uint8_t>(id >> 8);
    out[4] = key_id;
    if(type == TlsCryptoRequestTypeSignMessage && message != nullptr && message_len <= TLS_CRYPTO_MESSAGE_SIZE) {
        memcpy(out + 8, message, message_len);
        const auto length = static_cast<uint32_t>(message_len);
        // The length follows the 800-byte message area at 8 + 800 = 808. A length of 300 (0x12C)
        // goes out as 0x2C, 0x01, 0, 0.
        for(int i = 0; i < 4; ++i) out[808 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
}

TlsCryptoResponseHead tls_crypto_response_head(const uint8_t response[TLS_CRYPTO_RESPONSE_SIZE]) {
    return TlsCryptoResponseHead{static_cast<TlsCryptoRequestType>(response[0]), static_cast<TlsCryptoStatus>(response[1]),
        static_cast<uint16_t>(response[2] | (response[3] << 8))};
}

bool tls_crypto_response_certificate(const uint8_t response[TLS_CRYPTO_RESPONSE_SIZE], TlsCryptoCertificate* out) {
    const uint32_t length = read_u32(response + 804);
    // Tested before anything is copied, so a refused response leaves the output untouched: 800
    // passes, 801 does not.
    if(length > TLS_CRYPTO_CERTIFICATE_SIZE) return false;
    memcpy(out->bytes, response + 4, TLS_CRYPTO_CERTIFICATE_SIZE);
    out->length = length;
    return true;
}

bool tls_crypto_response_signature(const uint8_t response[TLS_CRYPTO_RESPONSE_SIZE], TlsCryptoSignature* out) {
    const uint32_t length = read_u32(response + 84);
    if(length > TLS_CRYPTO_SIGNATURE_SIZE) return false;
    // The whole area is copied, so bytes beyond the length are not part of the signature.
    memcpy(out->bytes, response + 4, TLS_CRYPTO_SIGNATURE_SIZE);
    out->length = length;
    return true;
}
