/* The device's passphrase key: bound to the chip, never stored. */
#include <nettle/hmac.h>

#include "mivo_hal_version.h"
#include "wifi_passphrase.h"

namespace {

constexpr char kPurpose[] = "wifi passphrase v1";

} // namespace

void wifi_passphrase_device_key(uint8_t key[kWifiPassphraseKeySize]) {
    hmac_sha256_ctx ctx;
    hmac_sha256_set_key(&ctx, mivo_hal_version_uid_size(), mivo_hal_version_uid());
    hmac_sha256_update(&ctx, sizeof(kPurpose) - 1, reinterpret_cast<const uint8_t*>(kPurpose));
    hmac_sha256_digest(&ctx, kWifiPassphraseKeySize, key);
}
