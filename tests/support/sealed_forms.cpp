/*
 * Builds sealed strings under keys of the test's choosing, one derived from the chip's id and a
 * purpose, one fixed. Both go through seal_with(), so they differ in key and prefix alone.
 */
#include "sealed_forms.h"

#include <nettle/hmac.h>

#include <cstring>
#include <vector>

#include "mivo_hal_version.h"
#include "toolbox/sealed/device_seal.h"

namespace sealed_forms {

namespace {

std::string seal_with(const uint8_t key[32], const char* prefix, const std::string& plain) {
    // The bytes not listed are zero; the nonce is the same for each call, so it adds no variation
    // between runs.
    const uint8_t nonce[kSealedTextNonceSize] = {0x4e, 0x6f};
    // One byte more for the terminator, since the result is returned as a C string.
    std::vector<char> out(sealed_text_length(strlen(prefix), plain.size()) + 1);
    if(!sealed_text_seal(key, nonce, prefix, plain.c_str(), plain.size(), out.data(), out.size())) return "";
    return out.data();
}

} // namespace

void key_from(const uint8_t* bytes, size_t size, const char* purpose, uint8_t key[32]) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, size, bytes);
    hmac_sha256_update(&ctx, strlen(purpose), reinterpret_cast<const uint8_t*>(purpose));
    hmac_sha256_digest(&ctx, 32, key);
}

std::string chip_id_seal(const char* purpose, const std::string& plain) {
    uint8_t key[32];
    key_from(mivo_hal_version_uid(), mivo_hal_version_uid_size(), purpose, key);
    return seal_with(key, "enc1:", plain);
}

std::string foreign_seal(const std::string& plain) {
    const uint8_t key[32] = {0xf0, 0x4e, 0x19, 0x40};
    return seal_with(key, kDeviceSealPrefix, plain);
}

} // namespace sealed_forms
