/* The Wi-Fi settings file's texts on arbitrary input: the stored passphrase (sealed or plain) and
 * the IPv4 address text. Opening never writes past its output, an opened passphrase is
 * NUL-terminated and shorter than the field, and whatever opens seals again and opens to the
 * same text; an accepted address prints back as the four numbers it was read from. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wifi.h"
#include "wifi_passphrase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 512) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint8_t key[kWifiPassphraseKeySize] = {0x5a, 0x42};

    char out[WIFI_PASSPHRASE_SIZE + 8];
    std::memset(out, 0x7f, sizeof(out));
    if(wifi_passphrase_open(key, text.c_str(), out, WIFI_PASSPHRASE_SIZE)) {
        const size_t length = strnlen(out, WIFI_PASSPHRASE_SIZE);
        if(length >= WIFI_PASSPHRASE_SIZE) abort();
        char sealed[kWifiPassphraseSealedSize];
        const uint8_t nonce[kWifiPassphraseNonceSize] = {1};
        if(!wifi_passphrase_seal(key, nonce, out, sealed)) abort();
        char again[WIFI_PASSPHRASE_SIZE];
        if(!wifi_passphrase_open(key, sealed, again, sizeof(again)) || strcmp(again, out) != 0) abort();
    }
    for(size_t i = WIFI_PASSPHRASE_SIZE; i < sizeof(out); i++) {
        if(out[i] != 0x7f) abort();
    }

    WifiIpv4 address = {};
    if(wifi_parse_ipv4(text.c_str(), &address)) {
        char printed[16];
        wifi_format_ipv4(&address, printed, sizeof(printed));
        WifiIpv4 back = {};
        if(!wifi_parse_ipv4(printed, &back) || back.word != address.word) abort();
    }
    return 0;
}
