/* An MQTT 5 broker inside the simulated device, on the IP stack's loopback, for tests of the
 * cloud link: it serves one client at a time from a thread of its own ("TestMqttBroker"), plain
 * or over TLS 1.3, keeps what the client sent (CONNECT, SUBSCRIBE, PUBLISH with their
 * properties), answers as a broker does, and sends the client publications on request. It can
 * refuse sessions, stop reading (so the client's data piles up in its buffers) and drop the
 * client.
 *
 * Start and stop it from a test body (a MivoThread); the stack must run (network fixture). */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tls_server_session.h"

namespace test_mqtt {

struct Connect {
    std::string client_id;
    std::optional<std::string> user;
    std::optional<std::string> password;
    uint16_t keepalive = 0;
    bool clean_start = false;
    std::string will_topic;
    std::string will_message;
    uint8_t will_qos = 0;
    std::optional<uint32_t> will_delay;
    uint32_t tick = 0;
};

struct Publish {
    std::string topic;
    std::string payload;
    uint8_t qos = 0;
    std::optional<uint32_t> expiry;
    std::optional<std::string> response_topic;
    std::optional<std::string> correlation_data;
};

struct Subscribe {
    std::string filter;
    uint8_t qos = 0;
};

class Broker {
public:
    /* Without an identity, plain MQTT; with one, TLS 1.3 with it. */
    explicit Broker(std::optional<test_tls::ServerIdentity> tls = std::nullopt);
    ~Broker();
    Broker(const Broker&) = delete;
    Broker& operator=(const Broker&) = delete;

    /* Listens on 127.0.0.1 (a free port) and returns once it does. */
    void start();
    /* Closes every connection and waits for the thread to end. */
    void stop();
    uint16_t port() const { return port_; }
    /* "mqtt://127.0.0.1:PORT" or "mqtts://127.0.0.1:PORT". */
    std::string url() const;

    /* Ticks at which connections were accepted. */
    std::vector<uint32_t> accepts() const;
    std::vector<Connect> connects() const;
    std::vector<Subscribe> subscriptions() const;
    std::vector<Publish> publications() const;
    /* Only those of one topic, oldest first. */
    std::vector<Publish> publications(const std::string& topic) const;
    size_t pings() const;
    /* The reason code of each DISCONNECT the client sent. */
    std::vector<uint8_t> disconnects() const;
    /* Common name of the client certificate of the last TLS session ("" for none). */
    std::string peer_common_name() const;
    /* Whether a client is connected and its session open. */
    bool has_session() const;
    void clear();

    /* The reason code of the next CONNACKs (0: accepted). */
    void set_connack_reason(uint8_t reason);
    /* While false, nothing more is read from the client. */
    void set_reading(bool reading);
    /* Publishes to the client of the current session (dropped without one). */
    void send(const Publish& publish);
    /* Sends a PINGREQ to the client. */
    void ping_client();
    /* Closes the client's connection. */
    void drop_client();

    struct State;

private:
    State* state_;
    uint16_t port_ = 0;
};

} // namespace test_mqtt
