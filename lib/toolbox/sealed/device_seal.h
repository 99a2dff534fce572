/*
 * Secrets at rest bound to this device. Keys are HMAC-SHA256 of a purpose text keyed by the
 * device secret of the hardware layer, which never leaves the chip: a card read elsewhere, or a
 * file read through an API, gives the sealed value but not the key, and nothing the device shows
 * (its serial number, its addresses) helps to find it.
 *
 * Stored forms that device_seal_open accepts:
 *   "enc2:..."  sealed with the device-secret key (what device_seal_text writes);
 *   "enc1:..."  sealed by earlier firmware with a key made from the chip's unique id alone;
 *   plain text  from files written before values were sealed.
 * The last two are opened as they are and written in the first form at the next save.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolbox/sealed/sealed_text.h"

/* The prefix of the form device_seal_text writes. */
constexpr char kDeviceSealPrefix[] = "enc2:";

/* Room for the stored form of a text of at most `plain_max` characters, terminator included. */
constexpr size_t device_seal_size(size_t plain_max) {
    return sealed_text_length(sizeof(kDeviceSealPrefix) - 1, plain_max) + 1;
}

/* The key of `purpose` (a short constant text, one per kind of value). */
void device_seal_key(const char* purpose, uint8_t key[kSealedTextKeySize]);

/* The stored form of `plain` (an empty text stays empty). False when it is longer than
 * plain_max or its stored form does not fit out_size. */
bool device_seal_text(const char* purpose, const char* plain, size_t plain_max, char* out, size_t out_size);

/* Opens any of the stored forms above into `out`. False, with a warning that names the purpose
 * but not the value, when a sealed value does not open (sealed on another device, or changed). */
bool device_seal_open(const char* purpose, const char* text, size_t plain_max, char* out, size_t out_size);

/* Whether `text` is in the form device_seal_text writes (or empty). */
bool device_seal_is_current(const char* text);
