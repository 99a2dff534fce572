/* A stand-in for the MQTT service in unit tests: the record "mqtt" served by a thread of its
 * own ("FakeMqtt"), which, like the real service, carries out every publish and subscribe on
 * that thread while the caller waits, and calls the subscription callbacks and the event
 * channel's subscribers there. It keeps what was published and delivers messages and status
 * changes a test injects. */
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
/* The same with the properties the services read. */
void inject_messages(const std::vector<Incoming>& messages);
/* Publishes a status change on the event channel from the fake's thread, as the service does.
 * From a body; returns at once. */
void announce_status(MqttStatus status);
/* The same, from inside the handling of the next publish (while its caller still waits). */
void announce_status_on_next_publish(MqttStatus status);
/* While held, the fake's thread waits before it handles a publish (its caller waits too), as a
 * link that cannot send. */
void hold_publishes(bool held);
/* Everything injected has been handed to the callbacks. */
bool delivered(void);

/* The account side. The status starts NotConnected, unlinked. */
void set_status(MqttStatus status);
/* Linked with these texts (is_valid), or unlinked when `session_id` is empty. */
void set_session(const std::string& session_id, const std::string& email, const std::string& user_id);
/* A PIN the cloud sends, on the fake's thread, after each accepted PIN request; empty: the cloud
 * stays silent. */
void set_link_pin(const std::string& pin, int64_t expires_at);
/* mqtt_set_config refuses every configuration while set. */
void set_config_refused(bool refused);
MqttConfig config(void);
uint32_t link_pin_requests(void);
uint32_t unlinks(void);

} // namespace fake_mqtt
