/* The key store's responses as the co-processor sends them, on arbitrary bytes made into one
 * frame: reading one never goes past its areas, and a stated length is taken only when it fits
 * its area (800 bytes of certificate, 80 of signature). */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tls_crypto_i.h"

namespace {

uint32_t stated(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    /* The frame lives in an allocation of its exact size, so a read past it is caught. */
    auto* frame = static_cast<uint8_t*>(malloc(TLS_CRYPTO_RESPONSE_SIZE));
    memset(frame, 0, TLS_CRYPTO_RESPONSE_SIZE);
    memcpy(frame, data, size < TLS_CRYPTO_RESPONSE_SIZE ? size : TLS_CRYPTO_RESPONSE_SIZE);
    const TlsCryptoResponseHead head = tls_crypto_response_head(frame);
    if(head.id != static_cast<uint16_t>(frame[2] | (frame[3] << 8))) abort();

    TlsCryptoCertificate certificate;
    const bool certificate_ok = tls_crypto_response_certificate(frame, &certificate);
    if(certificate_ok != (stated(frame + 804) <= TLS_CRYPTO_CERTIFICATE_SIZE)) abort();
    if(certificate_ok && certificate.length > TLS_CRYPTO_CERTIFICATE_SIZE) abort();

    TlsCryptoSignature signature;
    const bool signature_ok = tls_crypto_response_signature(frame, &signature);
    if(signature_ok != (stated(frame + 84) <= TLS_CRYPTO_SIGNATURE_SIZE)) abort();
    if(signature_ok && signature.length > TLS_CRYPTO_SIGNATURE_SIZE) abort();
    free(frame);
    return 0;
}
