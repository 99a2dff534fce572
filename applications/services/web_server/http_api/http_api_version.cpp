/* The API version and the transport a client came through: both open to every client. */
#include "http_api.h"
#include "http_api_resources.h"

bool http_api_version_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    (void)method;
    (void)hm;
    (void)context;
    if(!mivo_string_empty(rest)) return false;
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"api_semver\":\"%u.%u.%u\"}\n", HTTP_API_VERSION_MAJOR,
        HTTP_API_VERSION_MINOR, HTTP_API_VERSION_PATCH);
    return true;
}

bool http_api_transport_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    (void)method;
    (void)hm;
    (void)context;
    if(!mivo_string_empty(rest)) return false;
    /* The loopback (cloud proxy, BLE repeater) counts as the cable. */
    const char* type = is_connection_on_netif(c, NetworkNetifWifi) ? "wifi" : "usb";
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"type\":\"%s\"}\n", type);
    return true;
}
