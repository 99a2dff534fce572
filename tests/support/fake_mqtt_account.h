/* A stand-in for the MQTT service's account side in unit tests: the record "mqtt" served by a
 * thread of its own ("FakeMqttAcct"), which answers the status, session, link-PIN and unlink
 * requests while the caller waits and publishes the service's events from that thread, as the
 * real service does. What the scripted cloud answers is set by the test. */
#pragma once

#include <cstdint>
#include <string>

#include "mqtt.h"

namespace fake_mqtt_account {

/* Creates the record and its thread. From a body, once per kernel. */
void start(void);
/* Back to: not connected, not linked, PINs answered with "1234" valid for 300 s. */
void reset(void);

/* The link's status; a change is published (StatusChanged) from the fake's thread. */
void set_status(MqttStatus status);
/* The account the session holds (linked), or none. Not published. */
void set_linked(const std::string& email);
void set_unlinked(void);
/* How a PIN request is answered: this PIN, valid until `expires_at` (Unix seconds), or not at
 * all (empty pin). */
void answer_pins_with(const std::string& pin, int64_t expires_at);
/* The cloud reports the link done: the session becomes linked with `email`, LinkDone and the
 * new status are published. */
void complete_link(const std::string& email);
/* The cloud ends the link on its own: the session is unlinked, the new status and then Unlinked
 * are published (the status as many times as set below). */
void cloud_unlink(void);
/* Before it answers an unlink, the fake's thread publishes the new status this many times, then Unlinked. */
void set_events_before_unlink(uint32_t count);

uint32_t pin_requests(void);
uint32_t unlinks(void);

} // namespace fake_mqtt_account
