/* The MQTT client's private parts shared by its decoder and encoders. */
#pragma once

#include <cstdint>

#include "netkit_mqtt_packet.h"

enum class NetkitMqttPropType { Byte, Two, Four, Varint, String, Binary, Pair };

/* The value type of an MQTT 5 property identifier; false for an unknown one. */
bool netkit_mqtt_prop_type(uint8_t id, NetkitMqttPropType* type);
