/* The text forms of addresses shown in the settings, the status and the HTTP API. */
#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wifi.h"

namespace {

/* Appends to out[0..size) at *used, truncating; keeps out terminated. */
void append(char* out, size_t size, size_t* used, const char* format, unsigned value) {
    if(*used + 1 >= size) return;
    const int n = snprintf(out + *used, size - *used, format, value);
    if(n < 0) return;
    *used = std::min(size - 1, *used + size_t(n));
}

void append_groups(char* out, size_t size, size_t* used, const WifiIpv6* ipv6, int from, int to) {
    for(int i = from; i < to; i++) {
        append(out, size, used, i == from ? "%x" : ":%x", ntohs(ipv6->half_words[i]));
    }
}

} // namespace

void wifi_format_bssid(const uint8_t bssid[WIFI_BSSID_SIZE], char* out, size_t size) {
    if(out == nullptr || size == 0) return;
    snprintf(out, size, "%02hhX:%02hhX:%02hhX:%02hhX:%02hhX:%02hhX", bssid[0], bssid[1], bssid[2], bssid[3],
        bssid[4], bssid[5]);
}

void wifi_format_ipv4(const WifiIpv4* ipv4, char* out, size_t size) {
    if(out == nullptr || size == 0) return;
    snprintf(out, size, "%hhu.%hhu.%hhu.%hhu", ipv4->bytes[0], ipv4->bytes[1], ipv4->bytes[2], ipv4->bytes[3]);
}

void wifi_format_ipv6(const WifiIpv6* ipv6, char* out, size_t size) {
    if(out == nullptr || size == 0) return;
    /* The longest run of zero groups; the first of equal runs wins. */
    int best_start = -1;
    int best_length = 0;
    for(int i = 0; i < 8;) {
        if(ipv6->half_words[i] != 0) {
            i++;
            continue;
        }
        int j = i;
        while(j < 8 && ipv6->half_words[j] == 0) j++;
        if(j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    /* Built whole, then cut to the output as snprintf would. */
    char text[48] = {};
    size_t used = 0;
    if(best_length < 2) {
        append_groups(text, sizeof(text), &used, ipv6, 0, 8);
    } else {
        append_groups(text, sizeof(text), &used, ipv6, 0, best_start);
        std::memcpy(text + used, "::", 3);
        used += 2;
        append_groups(text, sizeof(text), &used, ipv6, best_start + best_length, 8);
    }
    snprintf(out, size, "%s", text);
}

bool wifi_parse_ipv4(const char* text, WifiIpv4* out) {
    unsigned parts[4];
    int consumed = 0;
    if(text == nullptr || strnlen(text, 16) > 15) return false;
    /* sscanf alone would take signs and blanks. */
    for(const char* c = text; *c != '\0'; c++) {
        if(!((*c >= '0' && *c <= '9') || *c == '.')) return false;
    }
    if(sscanf(text, "%3u.%3u.%3u.%3u%n", &parts[0], &parts[1], &parts[2], &parts[3], &consumed) != 4) return false;
    if(text[consumed] != '\0') return false;
    for(unsigned part : parts) {
        if(part > 255) return false;
    }
    for(int i = 0; i < 4; i++) out->bytes[i] = uint8_t(parts[i]);
    return true;
}

