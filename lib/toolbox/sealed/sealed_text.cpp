/*
 * Encrypts a text into nonce, ciphertext and tag, and writes that as base64 after the prefix;
 * opening walks the same layout backwards. The caller supplies key and nonce, and must not repeat
 * a nonce under the same key. Opening decrypts into a temporary buffer and copies to `out` only
 * once the tag matches, so a refused value leaves `out` as it was.
 */
#include "sealed_text.h"

#include <nettle/base64.h>
#include <nettle/gcm.h>

#include <cstring>
#include <vector>

static_assert(kSealedTextTagSize == GCM_DIGEST_SIZE, "the tag is GCM's whole digest");

bool sealed_text_has_prefix(const char* text, const char* prefix) {
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

bool sealed_text_seal(const uint8_t key[kSealedTextKeySize], const uint8_t nonce[kSealedTextNonceSize],
    const char* prefix, const char* plain, size_t plain_max, char* out, size_t out_size) {
    const size_t length = strnlen(plain, plain_max + 1);
    if(length > plain_max || out_size == 0) return false;
    // No prefix is written for an empty text, and sealed_text_open refuses a sealed value without
    // ciphertext, so callers have to handle empty values themselves.
    if(length == 0) {
        out[0] = '\0';
        return true;
    }
    const size_t prefix_length = strlen(prefix);
    // Equality fails too, because the terminator needs a place. With a 5-character prefix and 10
    // characters of text, 38 bytes encode to 52 characters, 57 in all, so out_size must be at
    // least 58.
    if(sealed_text_length(prefix_length, length) >= out_size) return false;
    const size_t sealed_length = kSealedTextNonceSize + length + kSealedTextTagSize;
    std::vector<uint8_t> sealed(sealed_length);
    memcpy(sealed.data(), nonce, kSealedTextNonceSize);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key);
    gcm_aes256_set_iv(&ctx, kSealedTextNonceSize, nonce);
    gcm_aes256_encrypt(&ctx, length, sealed.data() + kSealedTextNonceSize, reinterpret_cast<const uint8_t*>(plain));
    // The digest has to come after the whole text has been encrypted, since the tag covers all of
    // it.
    gcm_aes256_digest(&ctx, kSealedTextTagSize, sealed.data() + kSealedTextNonceSize + length);
    memset(&ctx, 0, sizeof(ctx));
    memcpy(out, prefix, prefix_length);
    base64_encode_raw(out + prefix_length, sealed_length, sealed.data());
    // base64_encode_raw writes no terminator.
    out[sealed_text_length(prefix_length, length)] = '\0';
    return true;
}

bool sealed_text_open(const uint8_t key[kSealedTextKeySize], const char* prefix, const char* text, size_t plain_max,
    char* out, size_t out_size) {
    if(text == nullptr || out == nullptr || out_size == 0 || !sealed_text_has_prefix(text, prefix)) return false;
    const size_t prefix_length = strlen(prefix);
    const size_t text_max = sealed_text_length(prefix_length, plain_max);
    const size_t text_length = strnlen(text, text_max + 1);
    if(text_length > text_max) return false;
    const size_t encoded_length = text_length - prefix_length;
    // The extra byte keeps the buffer non-empty even when nothing follows the prefix.
    std::vector<uint8_t> sealed(BASE64_DECODE_LENGTH(encoded_length) + 1);
    base64_decode_ctx decoder;
    base64_decode_init(&decoder);
    size_t sealed_length = sealed.size();
    if(!base64_decode_update(&decoder, &sealed_length, sealed.data(), encoded_length, text + prefix_length) ||
        !base64_decode_final(&decoder) || sealed_length <= kSealedTextNonceSize + kSealedTextTagSize) {
        return false;
    }
    const size_t length = sealed_length - kSealedTextNonceSize - kSealedTextTagSize;
    // The length check on the encoded text is not exact, because base64 works in groups of three
    // bytes. For a plain_max of 10 it admits 52 characters, which can decode to 39 bytes and so to
    // 11 characters of text.
    if(length > plain_max || length >= out_size) return false;
    std::vector<uint8_t> plain(length);
    gcm_aes256_ctx ctx;
    gcm_aes256_set_key(&ctx, key);
    gcm_aes256_set_iv(&ctx, kSealedTextNonceSize, sealed.data());
    gcm_aes256_decrypt(&ctx, length, plain.data(), sealed.data() + kSealedTextNonceSize);
    uint8_t tag[kSealedTextTagSize];
    gcm_aes256_digest(&ctx, kSealedTextTagSize, tag);
    memset(&ctx, 0, sizeof(ctx));
    /* Constant time is not needed here: the tag guards a local file, not a network peer. */
    const bool ok = memcmp(tag, sealed.data() + kSealedTextNonceSize + length, kSealedTextTagSize) == 0 &&
                    memchr(plain.data(), '\0', length) == nullptr;
    // A zero byte inside the text is refused as well, as it would make the C string in `out` end
    // early.
    if(ok) {
        memcpy(out, plain.data(), length);
        out[length] = '\0';
    }
    memset(plain.data(), 0, length);
    return ok;
}
