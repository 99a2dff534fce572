/*
 * Derives one key per purpose and uses it to seal and open short texts. Sealing uses the
 * device-secret key alone, while opening picks the key by the prefix of the stored text and copies
 * text with neither prefix through as it is. After opening a value, device_seal_is_current tells a
 * caller whether it should be sealed again.
 */
#include "device_seal.h"

#include <nettle/hmac.h>

#include <cstring>

#include "mivo/core/log.h"
#include "mivo_hal_device_secret.h"
#include "mivo_hal_random.h"
#include "mivo_hal_version.h"

namespace {

constexpr const char* kTag = "DeviceSeal";
constexpr char kUidPrefix[] = "enc1:";

// The secret is the HMAC key and the purpose the message, so one secret yields unrelated keys for
// different purposes. A value opens only under the purpose it was sealed with.
void derive(const uint8_t* secret, size_t secret_size, const char* purpose, uint8_t key[kSealedTextKeySize]) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, secret_size, secret);
    hmac_sha256_update(&ctx, strlen(purpose), reinterpret_cast<const uint8_t*>(purpose));
    hmac_sha256_digest(&ctx, kSealedTextKeySize, key);
    memset(&ctx, 0, sizeof(ctx));
}

/* The key of values sealed before the device secret: the chip's id is public (it is the serial
 * number), so these are only read, never written. */
void uid_key(const char* purpose, uint8_t key[kSealedTextKeySize]) {
    derive(mivo_hal_version_uid(), mivo_hal_version_uid_size(), purpose, key);
}

// `key_of` and `prefix` must belong together, as the prefix is what records which derivation
// sealed the text.
bool open_with(void (*key_of)(const char*, uint8_t*), const char* prefix, const char* purpose, const char* text,
    size_t plain_max, char* out, size_t out_size) {
    uint8_t key[kSealedTextKeySize];
    key_of(purpose, key);
    const bool ok = sealed_text_open(key, prefix, text, plain_max, out, out_size);
    memset(key, 0, sizeof(key));
    return ok;
}

} // namespace

void device_seal_key(const char* purpose, uint8_t key[kSealedTextKeySize]) {
    uint8_t secret[MIVO_HAL_DEVICE_SECRET_SIZE];
    mivo_hal_device_secret_get(secret);
    derive(secret, sizeof(secret), purpose, key);
    memset(secret, 0, sizeof(secret));
}

bool device_seal_text(const char* purpose, const char* plain, size_t plain_max, char* out, size_t out_size) {
    uint8_t key[kSealedTextKeySize];
    device_seal_key(purpose, key);
    uint8_t nonce[kSealedTextNonceSize];
    // The key is the same for every call with one purpose, and GCM must not see a nonce twice
    // under one key, so each call fills a new one.
    mivo_hal_random_fill_buf(nonce, sizeof(nonce));
    const bool ok = sealed_text_seal(key, nonce, kDeviceSealPrefix, plain, plain_max, out, out_size);
    memset(key, 0, sizeof(key));
    return ok;
}

bool device_seal_open(const char* purpose, const char* text, size_t plain_max, char* out, size_t out_size) {
    if(text == nullptr || out == nullptr || out_size == 0) return false;
    bool ok = false;
    if(sealed_text_has_prefix(text, kDeviceSealPrefix)) {
        ok = open_with(device_seal_key, kDeviceSealPrefix, purpose, text, plain_max, out, out_size);
    } else if(sealed_text_has_prefix(text, kUidPrefix)) {
        ok = open_with(uid_key, kUidPrefix, purpose, text, plain_max, out, out_size);
    } else {
        // Looking one character past plain_max tells a text that just fits from one that is too
        // long, without scanning further. The copy includes the terminator, so 8 characters need
        // an out_size of 9.
        const size_t length = strnlen(text, plain_max + 1);
        if(length > plain_max || length >= out_size) return false;
        memcpy(out, text, length + 1);
        return true;
    }
    if(!ok) MIVO_LOG_W(kTag, "Sealed %s does not open on this device", purpose);
    return ok;
}

bool device_seal_is_current(const char* text) {
    // Empty counts as current because sealing an empty text gives an empty text; rewriting it
    // would change nothing.
    return text != nullptr && (text[0] == '\0' || sealed_text_has_prefix(text, kDeviceSealPrefix));
}
