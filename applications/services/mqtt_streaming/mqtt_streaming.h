/* MQTT streaming: while the linked cloud asks for it on "stream-request", the state stream goes
 * to the cloud, one encoded state message per MQTT message on the request's response topic. */
#pragma once

#include <cstdint>

/* Service entry (thread "MqttStreamingSrv", app id "mqtt_streaming"); never returns. */
int32_t mqtt_streaming_srv(void* context);
