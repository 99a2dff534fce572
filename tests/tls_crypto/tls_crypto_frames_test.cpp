/* The key store's frames: the request layout and the bounds of what a response may claim. */
#include <gtest/gtest.h>

#include <cstring>

#include "tls_crypto_i.h"

namespace {

TEST(TlsCryptoFramesTest, ASignRequestCarriesIdKeyMessageAndLength) {
    uint8_t request[TLS_CRYPTO_REQUEST_SIZE];
    const uint8_t message[3] = {0xAA, 0xBB, 0xCC};
    // The expected bytes pin the layout: id 0x1234 travels low byte first, so 0x34 lies at 2 and
    // 0x12 at 3, and the message starts at 8.
    tls_crypto_encode_request(request, TlsCryptoRequestTypeSignMessage, 0x1234, TlsCryptoKeyIdDevice, message, 3);
    EXPECT_EQ(request[0], 1);
    EXPECT_EQ(request[2], 0x34);
    EXPECT_EQ(request[3], 0x12);
    EXPECT_EQ(request[4], 1);
    EXPECT_EQ(memcmp(request + 8, message, 3), 0);
    // The length follows the 800-byte message area, 8 + 800 = 808, however short the message is;
    // its other three bytes must be zero.
    EXPECT_EQ(request[808], 3);
    EXPECT_EQ(request[809] | request[810] | request[811], 0);
}

TEST(TlsCryptoFramesTest, ResponseLengthsAreBoundedByTheirAreas) {
    struct Case {
        uint32_t length;
        bool certificate_ok;
        bool signature_ok;
    };
    // Each limit is tried on both sides: 80 and 81 for the signature, 800 and 801 for the
    // certificate. 0xFFFFFFFF must fail both, and 0 is accepted.
    const Case cases[] = {{0, true, true}, {80, true, true}, {81, true, false}, {800, true, false}, {801, false, false},
        {0xFFFFFFFF, false, false}};
    for(const Case& test : cases) {
        SCOPED_TRACE(test.length);
        uint8_t response[TLS_CRYPTO_RESPONSE_SIZE] = {};
        for(int i = 0; i < 4; ++i) {
            // Both length fields get the same value, low byte first, so one response serves both
            // decoders: 801 becomes 0x21, 0x03, 0, 0.
            response[804 + i] = static_cast<uint8_t>(test.length >> (8 * i));
            response[84 + i] = static_cast<uint8_t>(test.length >> (8 * i));
        }
        TlsCryptoCertificate certificate;
        TlsCryptoSignature signature;
        EXPECT_EQ(tls_crypto_response_certificate(response, &certificate), test.certificate_ok);
        EXPECT_EQ(tls_crypto_response_signature(response, &signature), test.signature_ok);
    }
}

} // namespace
