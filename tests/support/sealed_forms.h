/* Stored forms of sealed values that this device did not write, as tests need them: what earlier
 * firmware wrote (a key made from the chip's unique id, which the device shows as its serial
 * number), and what another device wrote. */
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sealed_forms {

/* HMAC-SHA256 of `purpose` keyed by `bytes`: the earlier firmware's key when `bytes` is the
 * chip's unique id. */
void key_from(const uint8_t* bytes, size_t size, const char* purpose, uint8_t key[32]);

/* "enc1:..." of `plain` under the running board's chip-id key. */
std::string chip_id_seal(const char* purpose, const std::string& plain);
/* "enc2:..." of `plain` under a key that is not this device's. */
std::string foreign_seal(const std::string& plain);

} // namespace sealed_forms
