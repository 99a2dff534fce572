/*
 * A short secret text kept at rest: AES-256-GCM under a 32-byte key, stored as a prefix naming
 * the key and the base64 of nonce (12 bytes), ciphertext and tag (16 bytes). The tag makes a
 * changed or foreign value fail to open instead of opening as something else. An empty text is
 * stored empty.
 */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kSealedTextKeySize = 32;
constexpr size_t kSealedTextNonceSize = 12;
constexpr size_t kSealedTextTagSize = 16;

/* Characters of the stored form of a `plain_length`-character text, terminator excluded. */
constexpr size_t sealed_text_length(size_t prefix_length, size_t plain_length) {
    return prefix_length + (kSealedTextNonceSize + plain_length + kSealedTextTagSize + 2) / 3 * 4;
}

/* False when `plain` is longer than `plain_max` or the stored form does not fit `out_size`. */
bool sealed_text_seal(const uint8_t key[kSealedTextKeySize], const uint8_t nonce[kSealedTextNonceSize],
    const char* prefix, const char* plain, size_t plain_max, char* out, size_t out_size);

/* `text` in the stored form with `prefix`, opened into `out` (at most plain_max characters and
 * less than out_size). False for another prefix, a damaged, foreign or oversized value, or a
 * text holding a zero byte. */
bool sealed_text_open(const uint8_t key[kSealedTextKeySize], const char* prefix, const char* text, size_t plain_max,
    char* out, size_t out_size);

bool sealed_text_has_prefix(const char* text, const char* prefix);
