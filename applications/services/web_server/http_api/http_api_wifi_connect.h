/* The body of a Wi-Fi connect request, read into the Wi-Fi service's credentials and IP
 * configuration. Pure: no service is called. */
#pragma once

#include <cstddef>

#include "mivo/core/string.h"
#include "wifi.h"

/* Longest SSID, in octets. */
#define HTTP_API_WIFI_SSID_MAX 32
/* Longest passphrase, in characters. */
#define HTTP_API_WIFI_PASSPHRASE_MAX 63

/* False with the error text of the 400 reply in `error`. */
bool http_api_wifi_parse_connect(const char* body, size_t length, WifiCredentials* credentials,
    WifiIpConfig* ip_config, MivoString* error);
/* The security mode's name ("Open", "WPA2", ...; "Unsupported" for values outside). */
const char* http_api_wifi_security_name(WifiSecurityMode mode);
