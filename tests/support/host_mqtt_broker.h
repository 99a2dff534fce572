/* A real MQTT 5 broker of this machine (mosquitto) for system tests of the cloud link, with TLS
 * 1.3 and client certificates required from the device's test root, and the scripted cloud's
 * clients (mosquitto_sub and mosquitto_pub with a certificate from that root).
 *
 *     TempStateDir state;
 *     HostMqttBroker broker(state.path());   // before the device's first boot
 *     ...                                    // lay the card (Wi-Fi), then:
 *     broker.lay_card_files();
 *     auto request = broker.subscribe_once("devices/+/up/v1/link/request");
 *     ...                                    // the device publishes; then, the clock held:
 *     hold_clock_until([&] { return request->finished(); });
 *     broker.publish("devices/S/down/v1/link/otp", "{...}");
 *
 * The constructor lays the device's identity where its co-processor keeps its key store
 * ("coprocessor_keys" of the state directory), the broker's files under "cloud_test" there, and
 * starts the broker; the destructor stops it. The broker's certificate comes from the simulated
 * world's root, which a new card trusts already, or from a root of the test's own. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class HostMosquitto;
class HostProgram;

class HostMqttBroker {
public:
    /* `own_root`: the broker's certificate from a root made for it alone, not the world's. */
    explicit HostMqttBroker(const std::string& state_dir, bool own_root = false);
    ~HostMqttBroker();
    HostMqttBroker(const HostMqttBroker&) = delete;
    HostMqttBroker& operator=(const HostMqttBroker&) = delete;

    /* The programs this needs, or "" when all are there. */
    static std::string missing_programs();

    /* Waits in host time until the broker accepts connections (a loaded host's bound). */
    bool wait_listening();
    uint16_t port() const;
    /* Points the device's card at the broker ("mqtts://10.0.2.2:PORT"), makes it trust an own
     * root and sets the device's kept clock to this machine's (device_clock.h). */
    void lay_card_files() const;
    /* The arguments of a cloud client (`program` is "mosquitto_sub" or "mosquitto_pub") with the
     * connection's, then `extra`. */
    std::vector<std::string> client(const std::string& program, const std::vector<std::string>& extra = {}) const;
    /* What the broker logged so far (every connect, subscribe and publish). */
    std::string log() const;

    /* Another broker the device trusts through the same card files, at a port of its own, that
     * admits only `user` with `password` (a client with no password or another one is logged
     * "not authorised"): it tells whether the device hands that password to a broker. Its log
     * is `log()` of the result. Null, with mosquitto_passwd's errors in `why`, when it cannot
     * be set up. */
    std::unique_ptr<HostMosquitto> another_broker(const std::string& user, const std::string& password,
        std::string* why = nullptr) const;

    /* The scripted cloud, in host time with the device's clock held (each waits at most a loaded
     * host's bound). A client that takes one message on `topic` and prints it as "topic payload",
     * returned once the broker has its subscription; null when it had none, with the client's
     * errors in `why`. */
    std::unique_ptr<HostProgram> subscribe_once(const std::string& topic, std::string* why = nullptr) const;
    /* The same with mosquitto_sub's own options after the topic (what to print, how many). With
     * `out_file` what it prints goes to that file: a client that hears much must never wait for
     * the test to read a pipe, since the broker then cannot write to it (and mosquitto 2.0 drops
     * such a client over TLS with "Protocol error"). */
    std::unique_ptr<HostProgram> subscribe(const std::string& topic, const std::vector<std::string>& options,
        std::string* why = nullptr, const std::string& out_file = "") const;
    /* Publishes `message` on `topic` at `qos` (1 or 2) and returns once the broker has it: the
     * client has its acknowledgement. False with the client's errors in `why` otherwise. */
    bool publish(const std::string& topic, const std::string& message, int qos = 2, std::string* why = nullptr) const;

private:
    std::string state_dir_;
    std::string folder_;
    bool own_root_ = false;
    std::unique_ptr<HostMosquitto> broker_;
};
