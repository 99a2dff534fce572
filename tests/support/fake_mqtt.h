/* A stand-in for the MQTT service in unit tests: the record "mqtt" served by a thread of its
 * own ("FakeMqtt"), which, like the real service, carries out every publish and subscribe on
 * that thread while the caller waits, and calls the subscription callbacks there. It keeps what
 * was published and delivers messages a test injects. */
#pragma once

#include <string>
#include <vector>

#include "mqtt.h"

namespace fake_mqtt {

struct Publication {
    std::string topic;
    std::string payload;
    MqttQos qos;
    std::string correlation_data; /* empty when none was given */
};

/* A message from the cloud with the properties the services read; an empty string or an
 * expiry of 0 means the property is absent. */
struct Incoming {
    std::string topic;
    std::string payload;
    std::string response_topic;
    std::string correlation_data;
    uint32_t expiry_interval = 0;
};

/* Creates the record and its thread. From a body, once per kernel. */
void start(void);

std::vector<Publication> publications(void);
/* Only those of one topic, oldest first. */
std::vector<std::string> payloads(const std::string& topic);
void clear_publications(void);
/* Topics subscribed so far, in order. */
std::vector<std::string> subscriptions(void);

/* Queues messages that the fake's thread delivers in one go, each to every subscription of its
 * topic. From a body; returns at once. */
void inject(const std::vector<std::pair<std::string, std::string>>& messages);
void inject_messages(const std::vector<Incoming>& messages);
/* Publishes StatusChanged with `status` on the event channel, from the fake's thread. */
void announce_status(MqttStatus status);
/* While held, the fake's thread stalls in every publish, as a link that cannot send. */
void hold_publishes(bool held);
/* Everything injected has been handed to the callbacks. */
bool delivered(void);

} // namespace fake_mqtt
