/* The Wi-Fi service: the device's Wi-Fi link through the network co-processor, the IP stack's
 * interface "WL" (the default route), and the one remembered network.
 *
 * The blocking calls may be made from any thread but the service's own; each waits at most
 * 5000 ms for another request to finish, then for the co-processor's answer. The connection is
 * published as the observable WifiInfo (wifi_get_state). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/state.h"

#define WIFI_RECORD "wifi"
#define WIFI_SETTINGS_PATH "/data/settings.json"
#define WIFI_SETTINGS_VERSION 1

#define WIFI_SSID_SIZE 34
#define WIFI_PASSPHRASE_SIZE 64
#define WIFI_BSSID_SIZE 6
#define WIFI_SCAN_RESULTS_MAX 28

typedef enum : uint8_t {
    WifiStateUnknown = 0,
    WifiStateDisconnected = 1,
    WifiStateConnected = 2,
    WifiStateConnecting = 3,
    WifiStateDisconnecting = 4,
    WifiStateReconnecting = 5,
    WifiStateMax = 6,
} WifiState;

typedef enum : uint8_t {
    WifiStatusOk = 0,
    WifiStatusError = 1,
    WifiStatusTimeout = 2,
    WifiStatusAlreadyConnected = 3,
    WifiStatusAlreadyDisconnected = 4,
    WifiStatusScanNotPossible = 5,
    WifiStatusAccessPointNotFound = 6,
    WifiStatusAuthenticationFailed = 7,
    WifiStatusConfigurationFailed = 8,
    WifiStatusMax = 9, /* also: not yet set in a pending request */
} WifiStatus;

typedef enum : uint8_t {
    WifiSecurityModeOpen = 0,
    WifiSecurityModeWpa = 1,
    WifiSecurityModeWpa2 = 2,
    WifiSecurityModeWep = 3,
    WifiSecurityModeWpaWpa2Mixed = 4,
    WifiSecurityModeWpa3 = 5,
    WifiSecurityModeWpa3Transition = 6,
    WifiSecurityModeUnsupported = 7,
    WifiSecurityModeMax = 8,
} WifiSecurityMode;

typedef enum : uint8_t {
    WifiIpManagementStatic = 0,
    WifiIpManagementDynamic = 1,
} WifiIpManagement;

typedef enum : uint8_t {
    WifiIpTypeV4 = 0,
    WifiIpTypeV6 = 1,
} WifiIpType;

typedef enum : uint8_t {
    WifiRequestTypeInit = 0,
    WifiRequestTypeScan = 1,
    WifiRequestTypeConnect = 2,
    WifiRequestTypeDisconnect = 3,
    WifiRequestTypeBackendInfo = 4,
    WifiRequestTypeForget = 5,
    WifiRequestTypeDeinit = 6,
} WifiRequestType;

typedef enum : uint8_t {
    WifiBackendStateDisconnected = 0,
    WifiBackendStateConnected = 1,
    WifiBackendStateReconnecting = 2,
} WifiBackendState;

/* Network byte order, as the IP stack keeps it: bytes[0] is the first dotted number. */
typedef union {
    uint32_t word;
    uint8_t bytes[4];
} WifiIpv4;

typedef union {
    uint32_t words[4];
    uint16_t half_words[8]; /* network order */
    uint8_t bytes[16];
} WifiIpv6;

typedef struct {
    WifiIpv4 address;
    WifiIpv4 gateway;
    WifiIpv4 mask;
} WifiIpv4Settings;

typedef struct {
    WifiIpv6 local;
    WifiIpv6 global;
    WifiIpv6 gateway;
} WifiIpv6Settings;

typedef struct {
    WifiIpManagement mgmt;
    WifiIpType type;
    WifiIpv4Settings ip4;
    WifiIpv6Settings ip6; /* never configured: stays zero */
} WifiIpConfig;

typedef struct __attribute__((packed)) {
    char ssid[WIFI_SSID_SIZE];
    char passphrase[WIFI_PASSPHRASE_SIZE];
    WifiSecurityMode security_mode;
} WifiCredentials;
static_assert(sizeof(WifiCredentials) == 99, "the credentials cross the link as they are");

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    WifiSecurityMode security_mode;
    uint8_t rssi; /* as the co-processor reports it */
} WifiScanResult;
static_assert(sizeof(WifiScanResult) == 36, "one scan record on the link");

/* A scan record's signal in dBm: its byte is the co-processor's signed value (208 is -48). */
inline int32_t wifi_scan_result_dbm(const WifiScanResult* result) {
    return static_cast<int8_t>(result->rssi);
}

typedef struct {
    char ssid[WIFI_SSID_SIZE];
    uint8_t bssid[WIFI_BSSID_SIZE];
    int32_t rssi;
    uint16_t channel;
    WifiSecurityMode security_mode;
    WifiIpConfig ip_config;
    WifiState state;
} WifiInfo;

typedef struct Wifi Wifi;

/* Service entry; never returns. */
int32_t wifi_srv(void* context);

MivoState* wifi_get_state(Wifi* wifi);
WifiStatus wifi_get_info(Wifi* wifi, WifiInfo* info);
/* pre: results, count not NULL, max_count >= 1. On Ok, *count = min(max_count, reported). */
WifiStatus wifi_scan(Wifi* wifi, WifiScanResult* results, uint8_t* count, uint8_t max_count);
WifiStatus wifi_connect(Wifi* wifi, const WifiCredentials* credentials, const WifiIpConfig* ip_config);
WifiStatus wifi_disconnect(Wifi* wifi);
/* Resets the remembered network; the co-processor is not asked. */
WifiStatus wifi_forget(Wifi* wifi);

/* Text forms; each truncates to `size` (terminator included). */
void wifi_format_bssid(const uint8_t bssid[WIFI_BSSID_SIZE], char* out, size_t size);
void wifi_format_ipv4(const WifiIpv4* ipv4, char* out, size_t size);
void wifi_format_ipv6(const WifiIpv6* ipv6, char* out, size_t size);
/* "%u.%u.%u.%u": exactly four numbers of digits only, each at most 255, nothing after. */
bool wifi_parse_ipv4(const char* text, WifiIpv4* out);

/* The request gate: Ok when `type` may run in `state`, else the refusal. */
WifiStatus wifi_state_check_request_type(WifiState state, WifiRequestType type);
/* Whether the state machine allows the move (the service stops the system on any other). */
bool wifi_state_transition_allowed(WifiState from, WifiState to);

/* The DHCP host name for a device name: "Zolt Bar", then " " and the name unless it is exactly
 * "Zolt Bar". Characters a host name cannot carry become '-' (see wifi_host_name.cpp). */
void wifi_host_name_from_device_name(const char* device_name, char* out, size_t size);
