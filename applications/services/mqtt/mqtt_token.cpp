/* The account token at rest: sealed with AES-256-GCM under a key derived from the chip's unique
 * id, so a card moved to another device does not carry a usable token, and a changed file is
 * refused instead of sent to the broker. Stored form: "enc1:" and the base64 of nonce (12
 * bytes), ciphertext and tag (16 bytes); an empty token is stored empty. */
#include <nettle/base64.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>

#include <cstring>

#include "mivo_hal_random.h"
#include "mivo_hal_version.h"
#include "mqtt_i.h"

namespace {

constexpr char kPrefix[] = "enc1:";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kNonceSize = 12;
constexpr size_t kTagSize = GCM_DIGEST_SIZE;
constexpr size_t kPlainMax = MQTT_TOKEN_SIZE - 1;
constexpr size_t kSealedBytesMax = kNonceSize + kPlainMax + kTagSize;
constexpr size_t kSealedMax = kPrefixLength + BASE64_ENCODE_RAW_LENGTH(kSealedBytesMax);
static_assert(kSealedMax < MQTT_TOKEN_SEALED_SIZE, "the stored form fits its field");

constexpr char kPurpose[] = "mqtt token v1";

void device_key(uint8_t key[32]) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, mivo_hal_version_uid_size(), mivo_hal_version_uid());
    hmac_sha256_update(&ctx, sizeof(kPurpose) - 1, reinterpret_cast<const uint8_t*>(kPurpose));
    hmac_sha256_digest(&ctx, 32, key);
    memset(&ctx, 0, sizeof(ctx));
}

} // namespace

bool mqtt_token_seal(const char* plain, char out[MQTT_TOKEN_SEALED_SIZE]) {
    const size_t length = strnlen(plain, kPlainMax + 1);
    if(length > kPlainMax) return false;
    if(length == 0) {
        out[0] = '\0';
        return true;
    }
    uint8_t key[32];
    device_key(key);
    uint8_t sealed[kSealedBytesMax];
    mivo_hal_random_fill_buf(sealed, kNonceSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key);
    gcm_aes256_set_iv(&ctx, kNonceSize, sealed);
    gcm_aes256_encrypt(&ctx, length, sealed + kNonceSize, reinterpret_cast<const uint8_t*>(plain));
    gcm_aes256_digest(&ctx, kTagSize, sealed + kNonceSize + length);
    const size_t sealed_length = kNonceSize + length + kTagSize;
    memcpy(out, kPrefix, kPrefixLength);
    base64_encode_raw(out + kPrefixLength, sealed_length, sealed);
    out[kPrefixLength + BASE64_ENCODE_RAW_LENGTH(sealed_length)] = '\0';
    memset(&ctx, 0, sizeof(ctx));
    memset(key, 0, sizeof(key));
    return true;
}

bool mqtt_token_open(const char* text, char out[MQTT_TOKEN_SIZE]) {
    const size_t text_length = strnlen(text, kSealedMax + 1);
    if(strncmp(text, kPrefix, kPrefixLength) != 0) {
        /* Written before tokens were protected: taken as it is, sealed at the next save. */
        if(text_length > kPlainMax) return false;
        memcpy(out, text, text_length + 1);
        return true;
    }
    if(text_length > kSealedMax) return false;
    uint8_t sealed[BASE64_DECODE_LENGTH(kSealedMax) + 1];
    base64_decode_ctx decoder;
    base64_decode_init(&decoder);
    size_t sealed_length = sizeof(sealed);
    if(!base64_decode_update(&decoder, &sealed_length, sealed, text_length - kPrefixLength, text + kPrefixLength) ||
        !base64_decode_final(&decoder) || sealed_length <= kNonceSize + kTagSize) {
        return false;
    }
    const size_t length = sealed_length - kNonceSize - kTagSize;
    if(length > kPlainMax) return false;
    uint8_t key[32];
    device_key(key);
    uint8_t plain[kPlainMax + 1];
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key);
    gcm_aes256_set_iv(&ctx, kNonceSize, sealed);
    gcm_aes256_decrypt(&ctx, length, plain, sealed + kNonceSize);
    uint8_t tag[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, tag);
    memset(&ctx, 0, sizeof(ctx));
    memset(key, 0, sizeof(key));
    if(memcmp(tag, sealed + kNonceSize + length, kTagSize) != 0 || memchr(plain, '\0', length) != nullptr) {
        memset(plain, 0, sizeof(plain));
        return false;
    }
    memcpy(out, plain, length);
    out[length] = '\0';
    memset(plain, 0, sizeof(plain));
    return true;
}
