/*
 * Turns the JSON body of a connect request into credentials and an IP configuration, or into an
 * error text for the client. Checks run in a fixed order and stop at the first failure, so the
 * text names one problem only. Strings read from the body belong to the parsed tree, and for that
 * reason they are copied out before the tree is deleted. The table of security names serves both
 * directions: parsing a request and naming a mode in replies.
 */
#include "http_api_wifi_connect.h"

#include <cstring>

#include "toolbox/json_parse/json_parse.h"

namespace {

// Indexed by WifiSecurityMode, so the order must follow the enum. A changed name alters both what
// clients may send and what they are shown.
constexpr const char* kSecurityNames[] = {
    "Open", "WPA", "WPA2", "WEP", "WPA/WPA2", "WPA3", "WPA2/WPA3", "Unsupported",
};

/* The string value of `key`, or NULL with "Key %s is missing" in `error`. */
const char* string_of(const cJSON* object, const char* key, MivoString* error) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    // A missing key and a value that is not a string end in the same message. The returned pointer
    // stays valid only until the JSON tree is deleted.
    if(cJSON_IsString(item)) return item->valuestring;
    mivo_string_printf(error, "Key %s is missing", key);
    return nullptr;
}

bool parse_address(const cJSON* object, const char* key, WifiIpv4* out, MivoString* error) {
    const char* text = string_of(object, key, error);
    if(text == nullptr) return false;
    if(wifi_parse_ipv4(text, out)) return true;
    /* Something with colons is an IPv6 address, which the device does not configure. */
    if(strchr(text, ':') != nullptr) {
        mivo_string_printf(error, "Address %s is not IPv4", text);
    } else {
        mivo_string_printf(error, "Unable to parse %s as a valid ip", text);
    }
    return false;
}

// Reads "ip_config", which is required even for DHCP. Only the "static" method goes on to need
// "ip_type" and the three addresses.
bool parse_ip_config(const cJSON* body, WifiIpConfig* ip_config, MivoString* error) {
    const cJSON* config = cJSON_GetObjectItemCaseSensitive(body, "ip_config");
    if(!cJSON_IsObject(config)) {
        mivo_string_printf(error, "%s is missing", "ip_config");
        return false;
    }
    const char* method = string_of(config, "ip_method", error);
    if(method == nullptr) return false;
    // Cleared before the method is looked at, so a DHCP configuration carries zero addresses
    // instead of whatever the caller's struct held.
    memset(ip_config, 0, sizeof(*ip_config));
    ip_config->type = WifiIpTypeV4;
    if(strcmp(method, "dhcp") == 0) {
        ip_config->mgmt = WifiIpManagementDynamic;
        return true;
    }
    if(strcmp(method, "static") != 0) {
        mivo_string_printf(error, "%s is not valid ip_method", method);
        return false;
    }
    ip_config->mgmt = WifiIpManagementStatic;
    // Only the key's presence is checked, its value is not read. An IPv6 address is turned down by
    // parse_address instead.
    if(cJSON_GetObjectItemCaseSensitive(config, "ip_type") == nullptr) {
        mivo_string_printf(error, "Key %s is missing", "ip_type");
        return false;
    }
    // Evaluation stops at the first address that fails, so a later one cannot overwrite its error
    // text.
    return parse_address(config, "address", &ip_config->ip4.address, error) &&
           parse_address(config, "mask", &ip_config->ip4.mask, error) &&
           parse_address(config, "gateway", &ip_config->ip4.gateway, error);
}

} // namespace

const char* http_api_wifi_security_name(WifiSecurityMode mode) {
    return mode < WifiSecurityModeMax ? kSecurityNames[mode] : "Unsupported";
}

bool http_api_wifi_parse_connect(const char* body, size_t length, WifiCredentials* credentials,
    WifiIpConfig* ip_config, MivoString* error) {
    // NULL from the parser needs no branch of its own: cJSON_IsObject is false for it, and
    // cJSON_Delete ignores it.
    cJSON* json = json_parse_bounded(body, length);
    bool ok = false;
    // Cleared before the first check, so a refused request leaves zeroed credentials behind.
    memset(credentials, 0, sizeof(*credentials));
    // Runs once. Each `break` leads to the single cJSON_Delete below, with `ok` still false.
    do {
        if(!cJSON_IsObject(json)) {
            mivo_string_set_str(error, "Bad Request");
            break;
        }
        const char* ssid = string_of(json, "ssid", error);
        if(ssid == nullptr) break;
        if(ssid[0] == '\0') {
            mivo_string_printf(error, "%s must not be empty", "ssid");
            break;
        }
        /* Never cut: a cut name or passphrase is another network's, or a wrong one. */
        if(strlen(ssid) > HTTP_API_WIFI_SSID_MAX) {
            mivo_string_printf(error, "%s is too long", "ssid");
            break;
        }
        const char* password = string_of(json, "password", error);
        if(password == nullptr) break;
        if(strlen(password) > HTTP_API_WIFI_PASSPHRASE_MAX) {
            mivo_string_printf(error, "%s is too long", "password");
            break;
        }
        const char* security = string_of(json, "security", error);
        if(security == nullptr) break;
        int mode = -1;
        // Stops before WifiSecurityModeUnsupported, so a client cannot choose "Unsupported". The
        // match is exact and case-sensitive: "WPA2" gives 2, "wpa2" leaves -1.
        for(int i = 0; i < WifiSecurityModeUnsupported; ++i) {
            if(strcmp(security, kSecurityNames[i]) == 0) mode = i;
        }
        if(mode < 0) {
            mivo_string_printf(error, "%s is not valid security mode", security);
            break;
        }
        if(!parse_ip_config(json, ip_config, error)) break;
        // The length checks above limit these copies to 33 and 64 bytes with their terminators.
        // They come after the last check, so credentials are filled only when everything else was
        // accepted.
        strcpy(credentials->ssid, ssid);
        strcpy(credentials->passphrase, password);
        credentials->security_mode = static_cast<WifiSecurityMode>(mode);
        ok = true;
    } while(false);
    cJSON_Delete(json);
    return ok;
}
