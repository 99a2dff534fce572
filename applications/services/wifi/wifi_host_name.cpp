/* The DHCP host name. It goes into the DHCP request and from there into the network's name
 * service, so it must be one valid host-name label: letters, digits and inner hyphens, at most 63
 * characters. Every other character of the device name (spaces included) becomes a hyphen, runs
 * of hyphens are kept to one, and none is left at either end. */
#include <algorithm>
#include <cstring>

#include "wifi.h"

namespace {

constexpr const char* kBaseName = "Zolt Bar";
constexpr size_t kLabelMax = 63;

bool is_label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

} // namespace

void wifi_host_name_from_device_name(const char* device_name, char* out, size_t size) {
    if(out == nullptr || size == 0) return;
    char text[96] = {};
    strncpy(text, kBaseName, sizeof(text) - 1);
    if(device_name != nullptr && strcmp(device_name, kBaseName) != 0) {
        strncat(text, " ", sizeof(text) - strlen(text) - 1);
        strncat(text, device_name, sizeof(text) - strlen(text) - 1);
    }
    const size_t limit = std::min(size - 1, kLabelMax);
    size_t used = 0;
    bool pending_hyphen = false;
    for(const char* p = text; *p != '\0' && used < limit; p++) {
        if(!is_label_char(*p)) {
            pending_hyphen = used > 0;
            continue;
        }
        if(pending_hyphen) {
            if(used + 1 >= limit) break;
            out[used++] = '-';
            pending_hyphen = false;
        }
        out[used++] = *p;
    }
    out[used] = '\0';
}
