/* The Wi-Fi settings file's texts on arbitrary input: the sealed passphrase and the IPv4 address
 * text. Opening never writes past its output, an opened passphrase is
 * NUL-terminated and shorter than the field, and whatever opens seals again and opens to the
 * same text; an accepted address prints back as the four numbers it was read from. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "wifi.h"
#include "toolbox/sealed/sealed_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size > 512) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const uint8_t key[kSealedTextKeySize] = {0x5a, 0x42};
    const size_t plain_max = WIFI_PASSPHRASE_SIZE - 1;

    char out[WIFI_PASSPHRASE_SIZE + 8];
    std::memset(out, 0x7f, sizeof(out));
    if(sealed_text_open(key, "enc2:", text.c_str(), plain_max, out, WIFI_PASSPHRASE_SIZE)) {
        const size_t length = strnlen(out, WIFI_PASSPHRASE_SIZE);
        if(length >= WIFI_PASSPHRASE_SIZE) abort();
        char sealed[sealed_text_length(5, plain_max) + 1];
        const uint8_t nonce[kSealedTextNonceSize] = {1};
        if(!sealed_text_seal(key, nonce, "enc2:", out, plain_max, sealed, sizeof(sealed))) abort();
        char again[WIFI_PASSPHRASE_SIZE];
        if(!sealed_text_open(key, "enc2:", sealed, plain_max, again, sizeof(again)) || strcmp(again, out) != 0) abort();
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
