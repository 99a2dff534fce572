/* The stored passphrase: never written in plain text. It is sealed with AES-256-GCM under a key
 * derived from the chip's unique id (HMAC-SHA256), so a card moved to another device does not
 * give its networks away, and a changed file is refused instead of read as a wrong passphrase.
 *
 * Stored form: "enc1:" and the base64 of nonce (12 bytes), ciphertext and tag (16 bytes). An
 * empty passphrase is stored empty. */
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kWifiPassphraseKeySize = 32;
constexpr size_t kWifiPassphraseNonceSize = 12;
/* Room for the longest stored form and its terminator. */
constexpr size_t kWifiPassphraseSealedSize = 136;

/* The device's key (from the hardware layer's unique id). */
void wifi_passphrase_device_key(uint8_t key[kWifiPassphraseKeySize]);

/* False for a plain text above 63 characters. */
bool wifi_passphrase_seal(const uint8_t key[kWifiPassphraseKeySize], const uint8_t nonce[kWifiPassphraseNonceSize],
    const char* plain, char out[kWifiPassphraseSealedSize]);
/* Accepts the stored form and, from files written before it was protected, a plain value of at
 * most out_size - 1 characters. False for a damaged, foreign or oversized value. */
bool wifi_passphrase_open(const uint8_t key[kWifiPassphraseKeySize], const char* text, char* out, size_t out_size);
/* Whether `text` is in the stored form (not a plain value). */
bool wifi_passphrase_is_sealed(const char* text);
