/* Wi-Fi: the link's state, a scan, joining a network and leaving it. */
#include <cJSON.h>

#include <cstdlib>
#include <cstring>
#include <iterator>

#include "http_api_resources.h"
#include "http_api_wifi_connect.h"
#include "mivo/core/log.h"
#include "netkit_printf.h"
#include "wifi.h"

#define TAG "HttpWiFi"

namespace {

// Used both as the size of the result array and as the limit given to the scan, so the two cannot
// drift apart.
constexpr uint8_t kScanMax = 20;

// Indexed by the link state's value, so the order must follow the enum. get_status checks the
// range before it indexes.
constexpr const char* kStateNames[] = {
    "unknown", "disconnected", "connected", "connecting", "disconnecting", "reconnecting",
};

// Turns a service status into exactly one reply. Failures with a known cause answer 400 with their
// own text, while the general error and unlisted values answer 500. Callers return straight after
// it, since a second reply would follow the first on the same connection.
void reply_status(NetkitConnection* c, WifiStatus status) {
    switch(status) {
    case WifiStatusOk: return http_api_reply_ok(c);
    case WifiStatusError: return http_reply_error(c, 500, "Generic error");
    case WifiStatusTimeout: return http_reply_error(c, 400, "Command timed out");
    case WifiStatusAlreadyConnected: return http_reply_error(c, 400, "Already connected");
    case WifiStatusAlreadyDisconnected: return http_reply_error(c, 400, "Already disconnected");
    case WifiStatusScanNotPossible: return http_reply_error(c, 400, "Scan not possible when connected");
    case WifiStatusAccessPointNotFound: return http_reply_error(c, 400, "Access point not found");
    case WifiStatusAuthenticationFailed: return http_reply_error(c, 400, "Authentication failed");
    case WifiStatusConfigurationFailed: return http_reply_error(c, 400, "DHCP error");
    default:
        MIVO_LOG_W(TAG, "Unknown wifi status: %d, return generic error", static_cast<int>(status));
        return http_reply_error(c, 500, "Generic error");
    }
}

// Takes ownership of `json` and deletes it once printed, before the NULL check, so the failure
// path does not leak it. The text comes from cJSON's allocator and therefore goes back through
// cJSON_free.
void reply_formatted(NetkitConnection* c, cJSON* json) {
    char* text = cJSON_Print(json);
    cJSON_Delete(json);
    if(text == nullptr) return http_reply_error(c, 500, "Generic error");
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "%s\n", text);
    cJSON_free(text);
}

// Asks the service for one copy of the link's details and builds the reply from it. The network's
// fields and "ip_config" are added only in the connected state; in other states the reply holds
// "state" alone.
void get_status(Wifi* wifi, NetkitConnection* c) {
    WifiInfo info = {};
    const WifiStatus status = wifi_get_info(wifi, &info);
    if(status != WifiStatusOk) return reply_status(c, status);
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "state", info.state < WifiStateMax ? kStateNames[info.state] : "unknown");
    if(info.state == WifiStateConnected) {
        // Shared by the BSSID and the IP address in turn. cJSON copies each string as it is added,
        // so the buffer can be reused. An IPv6 address in its full form takes 39 characters and a
        // terminator, which fits.
        char text[48];
        // Forces a terminator into the last byte, so that cJSON cannot read past the array if the
        // name fills it.
        info.ssid[WIFI_SSID_SIZE - 1] = '\0';
        cJSON_AddStringToObject(json, "ssid", info.ssid);
        cJSON_AddStringToObject(json, "security", http_api_wifi_security_name(info.security_mode));
        wifi_format_bssid(info.bssid, text, sizeof(text));
        cJSON_AddStringToObject(json, "bssid", text);
        cJSON_AddNumberToObject(json, "channel", info.channel);
        cJSON_AddNumberToObject(json, "rssi", info.rssi);
        cJSON* ip = cJSON_AddObjectToObject(json, "ip_config");
        cJSON_AddStringToObject(ip, "ip_method", info.ip_config.mgmt == WifiIpManagementStatic ? "static" : "dhcp");
        const bool v6 = info.ip_config.type == WifiIpTypeV6;
        cJSON_AddStringToObject(ip, "ip_type", v6 ? "ipv6" : "ipv4");
        // `type` decides which address is read, and "ip_type" above is derived from the same flag,
        // so the label and the address agree.
        if(v6) {
            wifi_format_ipv6(&info.ip_config.ip6.global, text, sizeof(text));
        } else {
            wifi_format_ipv4(&info.ip_config.ip4.address, text, sizeof(text));
        }
        cJSON_AddStringToObject(ip, "address", text);
    }
    reply_formatted(c, json);
}

// Scans into a heap array and copies the results into JSON. The array is freed on both paths, and
// after the loop it is no longer needed because cJSON holds its own copies of the names. A scan
// that finds nothing still answers 200, with a count of 0 and an empty "networks" array.
void get_networks(Wifi* wifi, NetkitConnection* c) {
    auto* results = static_cast<WifiScanResult*>(calloc(kScanMax, sizeof(WifiScanResult)));
    uint8_t count = 0;
    const WifiStatus status = wifi_scan(wifi, results, &count, kScanMax);
    if(status != WifiStatusOk) {
        free(results);
        return reply_status(c, status);
    }
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "count", count);
    cJSON* networks = cJSON_AddArrayToObject(json, "networks");
    for(uint8_t i = 0; i < count; ++i) {
        results[i].ssid[WIFI_SSID_SIZE - 1] = '\0';
        cJSON* network = cJSON_CreateObject();
        cJSON_AddStringToObject(network, "ssid", results[i].ssid);
        cJSON_AddStringToObject(network, "security", http_api_wifi_security_name(results[i].security_mode));
        cJSON_AddNumberToObject(network, "rssi", wifi_scan_result_dbm(&results[i]));
        // The array takes ownership of `network`, so deleting the root in reply_formatted releases
        // it too.
        cJSON_AddItemToArray(networks, network);
    }
    free(results);
    reply_formatted(c, json);
}

// Parses the body first and calls the service only with a complete result. A body that does not
// parse is answered with 400 and the parser's own text, and wifi_connect is not reached.
void connect(Wifi* wifi, NetkitConnection* c, const NetkitHttpMessage* hm) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    MivoString* error = mivo_string_alloc();
    if(!http_api_wifi_parse_connect(hm->body.buf, hm->body.len, &credentials, &ip_config, error)) {
        /* The text may carry the client's own value: escaped into the body. */
        char* body = netkit_mprintf("{\"error\":%m}\n", mivo_string_get_cstr(error));
        if(body != nullptr) http_api_reply_json(c, 400, body);
        free(body);
    } else {
        reply_status(c, wifi_connect(wifi, &credentials, &ip_config));
    }
    // Both branches come through here, so the passphrase is overwritten once the service call has
    // returned.
    memset(&credentials, 0, sizeof(credentials));
    mivo_string_free(error);
}

// Two steps with one reply. The network is forgotten only after a successful disconnect; any other
// status, "Already disconnected" included, is answered at once and wifi_forget is not called.
void disconnect(Wifi* wifi, NetkitConnection* c) {
    const WifiStatus status = wifi_disconnect(wifi);
    if(status != WifiStatusOk) return reply_status(c, status);
    reply_status(c, wifi_forget(wifi));
}

enum class Action { Status, Networks, Connect, Disconnect };

// One handler function is instantiated for each action, so the table can hold plain function
// pointers and needs no context to tell them apart. Opening and closing the record is written once
// here, around whichever action runs.
template <Action kAction>
bool on_request(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    // The walk matches by prefix, so "status/x" also arrives here, with "x" left over. Returning
    // false declines it without a reply.
    if(!mivo_string_empty(rest)) return false;
    auto* wifi = static_cast<Wifi*>(http_api_record_open(WIFI_RECORD));
    if(wifi == nullptr) {
        http_reply_error(c, 503, "WiFi service not available");
        // True means the request has been answered, even though the answer is an error.
        return true;
    }
    switch(kAction) {
    case Action::Status: get_status(wifi, c); break;
    case Action::Networks: get_networks(wifi, c); break;
    case Action::Connect: connect(wifi, c, hm); break;
    case Action::Disconnect: disconnect(wifi, c); break;
    }
    // Each action returns to this point after replying, so the record opened above is closed
    // exactly once.
    http_api_record_close(WIFI_RECORD);
    return true;
}

const HttpHandler kChildren[] = {
    http_api_child("status", HttpMethodGet, on_request<Action::Status>),
    http_api_child("networks", HttpMethodGet, on_request<Action::Networks>),
    http_api_child("connect", HttpMethodPost, on_request<Action::Connect>),
    http_api_child("disconnect", HttpMethodPost, on_request<Action::Disconnect>),
};

} // namespace

void* http_api_wifi_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
