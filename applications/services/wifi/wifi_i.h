/* Inside the Wi-Fi service: the record, the messages and the pieces' entry points. */
#pragma once

#include <mutex>

#include "intercom.h"
#include "lwip/netif.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/string.h"
#include "wifi.h"

#define WIFI_TAG "WifiSrv"
#define WIFI_USB_NETWORK_RECORD "usb_network"

constexpr size_t kWifiRequestSize = 100;
constexpr size_t kWifiResponseSize = 1016;
constexpr size_t kWifiResponseQueueLength = 3;
constexpr size_t kWifiHostNameSize = 64;
constexpr uint32_t kWifiApiWaitMs = 5000;
constexpr uint32_t kWifiControlSendMs = 5000;
constexpr uint32_t kWifiFrameSendMs = 500;
constexpr uint32_t kWifiDhcpWaitMs = 30000;
constexpr uint32_t kWifiOverrideWaitMs = 5000;
/* At shutdown the power thread waits this long for the co-processor's answer, then goes on. */
constexpr uint32_t kWifiShutdownAnswerMs = 5000;

enum : uint32_t {
    WifiCustomEventRequest = 1u << 0,
    /* A control message did not fit the response queue and waits in its overflow slot. */
    WifiCustomEventOverflow = 1u << 1,
    /* The co-processor started afresh: its radio knows nothing of us any more. */
    WifiCustomEventRestart = 1u << 2,
};

typedef struct {
    WifiRequestType request_type;
    WifiStatus* status; /* the caller's, preset to WifiStatusMax; NULL for scheduled requests */
    union {
        struct {
            WifiCredentials credentials;
            WifiIpConfig ip_config;
        } connect;
        struct {
            WifiScanResult* results;
            uint8_t* count;
            uint8_t max_count;
        } scan;
    } data;
    MivoApiLock lock; /* NULL for scheduled requests */
} WifiMessage;

typedef struct {
    uint8_t bytes[kWifiResponseSize];
} WifiResponse;

/* A control message that found the response queue full: the receive thread never waits for
 * the service thread (it also carries input, BLE and the rest), so it parks the message here.
 * Reports coalesce to the latest; a response has at most one outstanding. */
struct WifiOverflow {
    std::mutex lock;
    bool has_response = false;
    bool has_report = false;
    WifiResponse response;
    WifiResponse report;
    uint32_t dropped = 0;
};

struct Wifi {
    MivoEventLoop* event_loop;
    MivoMessageQueue* response_queue;
    MivoMessageQueue* override_queue;
    MivoSemaphore* api_semaphore;
    MivoSemaphore* dhcp_semaphore;
    MivoState* state;
    Intercom* intercom;
    IntercomChannel* control;
    IntercomChannel* data;
    char host_name[kWifiHostNameSize];
    struct netif netif;
    bool netif_added;
    WifiMessage request;
    bool in_flight;
    uint8_t request_buffer[kWifiRequestSize];
    WifiOverflow* overflow;
    /* The shutdown's own wait: owned here, so a late answer never writes into a caller that has
     * gone on. */
    MivoApiLock shutdown_lock;
    WifiStatus shutdown_status;
    /* A restart came while a caller's request held the API: initialise once it is done. */
    bool reinit_pending;
};

/* ---- State (wifi_state.cpp), on the service thread ---- */
void wifi_state_transition(Wifi* wifi, WifiState to, const WifiCredentials* credentials);
WifiState wifi_state_current(Wifi* wifi);
void wifi_state_reset_info(WifiInfo* info);

/* ---- Interface (wifi_net.cpp) ---- */
void wifi_net_create(Wifi* wifi, const uint8_t mac[6]);
bool wifi_net_up(Wifi* wifi, const WifiIpConfig* ip_config);
void wifi_net_down(Wifi* wifi);
/* The interface's live configuration (mgmt Dynamic when DHCP gave the address). */
void wifi_net_read_config(Wifi* wifi, WifiIpConfig* out);
/* Receive thread: one Ethernet frame from WifiData. */
void wifi_net_on_frame(const void* data, size_t size, void* context);
