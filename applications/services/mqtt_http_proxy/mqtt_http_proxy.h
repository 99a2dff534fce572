/* The MQTT HTTP proxy: replays the HTTP requests the linked cloud sends on "http-request" to the
 * device's own web server and returns the raw responses on each request's response topic. */
#pragma once

#include <cstdint>

/* Service entry (thread "MqttHttpProxySrv", app id "mqtt_http_proxy"); never returns. */
int32_t mqtt_http_proxy_srv(void* context);
