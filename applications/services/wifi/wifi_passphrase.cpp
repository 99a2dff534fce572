/* Sealing and opening the stored passphrase. */
#include "wifi_passphrase.h"

#include <nettle/base64.h>
#include <nettle/gcm.h>
#include <nettle/hmac.h>

#include <cstring>

namespace {

// Encrypts the passphrase with AES-256-GCM into printable text for the settings, and turns that
// text back. The sealed form is the prefix, then base64 of nonce, ciphertext and tag in that
// order, so opening needs only the key and the text. Text without the prefix is taken as plain and
// handed back unchanged. The caller must supply a different nonce for each seal under one key, as
// GCM depends on it.
constexpr char kPrefix[] = "enc1:";
constexpr size_t kPrefixLength = sizeof(kPrefix) - 1;
constexpr size_t kTagSize = GCM_DIGEST_SIZE;
/* Longest plain text the settings field holds, and so the longest sealed text worth decoding. */
constexpr size_t kPlainMax = 63;
// Counts no terminator, which is why the assertion below demands strictly less than the buffer
// size.
constexpr size_t kSealedMax = kPrefixLength + BASE64_ENCODE_RAW_LENGTH(kWifiPassphraseNonceSize + kPlainMax + kTagSize);
static_assert(kSealedMax < kWifiPassphraseSealedSize, "the stored form fits its buffer");

} // namespace

bool wifi_passphrase_is_sealed(const char* text) {
    return text != nullptr && strncmp(text, kPrefix, kPrefixLength) == 0;
}

bool wifi_passphrase_seal(const uint8_t key[kWifiPassphraseKeySize], const uint8_t nonce[kWifiPassphraseNonceSize],
    const char* plain, char out[kWifiPassphraseSealedSize]) {
    // Scanning one past the limit tells 63 characters, which fit, from 64 or more, which are
    // refused rather than cut.
    const size_t length = strnlen(plain, kPlainMax + 1);
    if(length > kPlainMax) return false;
    // An empty passphrase stays empty text with no prefix, and opens again as plain.
    if(length == 0) {
        out[0] = '\0';
        return true;
    }
    uint8_t sealed[kWifiPassphraseNonceSize + kPlainMax + kTagSize];
    const size_t sealed_length = kWifiPassphraseNonceSize + length + kTagSize;
    std::memcpy(sealed, nonce, kWifiPassphraseNonceSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key);
    gcm_aes256_set_iv(&ctx, kWifiPassphraseNonceSize, nonce);
    gcm_aes256_encrypt(&ctx, length, sealed + kWifiPassphraseNonceSize, reinterpret_cast<const uint8_t*>(plain));
    gcm_aes256_digest(&ctx, kTagSize, sealed + kWifiPassphraseNonceSize + length);
    std::memcpy(out, kPrefix, kPrefixLength);
    base64_encode_raw(out + kPrefixLength, sealed_length, sealed);
    // base64_encode_raw writes no terminator.
    out[kPrefixLength + BASE64_ENCODE_RAW_LENGTH(sealed_length)] = '\0';
    std::memset(&ctx, 0, sizeof(ctx));
    return true;
}

// Writes to out only on success; after false it holds what it held before.
bool wifi_passphrase_open(const uint8_t key[kWifiPassphraseKeySize], const char* text, char* out, size_t out_size) {
    if(text == nullptr || out == nullptr || out_size == 0) return false;
    const size_t text_length = strnlen(text, kSealedMax + 1);
    if(!wifi_passphrase_is_sealed(text)) {
        // The terminator needs room too: 63 characters require an out_size of 64.
        if(text_length >= out_size) return false;
        std::memcpy(out, text, text_length + 1);
        return true;
    }
    if(text_length > kSealedMax) return false;
    const size_t encoded_length = text_length - kPrefixLength;
    uint8_t sealed[BASE64_DECODE_LENGTH(kSealedMax) + 1];
    base64_decode_ctx decoder;
    base64_decode_init(&decoder);
    size_t sealed_length = sizeof(sealed);
    if(!base64_decode_update(&decoder, &sealed_length, sealed, encoded_length, text + kPrefixLength) ||
        !base64_decode_final(&decoder)) {
        return false;
    }
    // Keeps the subtraction below from wrapping, and also refuses an empty ciphertext, which
    // sealing never produces.
    if(sealed_length <= kWifiPassphraseNonceSize + kTagSize) return false;
    const size_t length = sealed_length - kWifiPassphraseNonceSize - kTagSize;
    if(length >= out_size) return false;
    uint8_t plain[kPlainMax + 1];
    if(length > kPlainMax) return false;
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key);
    gcm_aes256_set_iv(&ctx, kWifiPassphraseNonceSize, sealed);
    // Decrypts into a local buffer, because the text is unverified until the tag has been
    // compared.
    gcm_aes256_decrypt(&ctx, length, plain, sealed + kWifiPassphraseNonceSize);
    uint8_t tag[kTagSize];
    gcm_aes256_digest(&ctx, kTagSize, tag);
    std::memset(&ctx, 0, sizeof(ctx));
    /* Constant time is not needed here: the tag guards a local file, not a network peer. */
    if(std::memcmp(tag, sealed + kWifiPassphraseNonceSize + length, kTagSize) != 0) return false;
    // A zero byte inside would silently shorten the C string; sealing stops at the first one, so
    // it never stores any.
    if(std::memchr(plain, '\0', length) != nullptr) return false;
    std::memcpy(out, plain, length);
    out[length] = '\0';
    return true;
}
