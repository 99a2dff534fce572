/* A firmware without the MQTT service: the record "mqtt" never appears, so the device name
 * service waits for it for ever and this is never reached. A record "mqtt" without the MQTT
 * service's own functions is a build mistake. */
#include "mivo/core/check.h"
#include "mqtt.h"

bool mqtt_publish(Mqtt*, MqttQos, const char*, const void*, size_t) {
    mivo_crash("record mqtt without the MQTT service");
}
