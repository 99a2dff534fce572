/* The MQTT 5 broker of this machine (mosquitto) for the cloud link: TLS 1.3 on 127.0.0.1 at a
 * free port, client certificates required from one CA, everything logged to "broker.log" in its
 * folder. It runs as a child process from construction to destruction.
 *
 *     HostMosquitto broker(folder, device_root.cert_pem, server.cert_pem, server.key_pem);
 *     // the device's card: "mqtts://10.0.2.2:" + std::to_string(broker.port())
 *     HostProgram sub(broker.client_args("mosquitto_sub", broker_ca, cert, key));
 */
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_program.h"

class HostMosquitto {
public:
    /* Writes its certificates and configuration into `folder` and starts the broker. With
     * `tcp_nodelay` it sends each packet at once; by default (as mosquitto's own default) a small
     * packet written while an earlier one is not yet acknowledged waits for that ACK. With a
     * `password_file` (mosquitto_passwd's form) it admits only the users named there, with their
     * passwords; any other client is refused "not authorised". */
    HostMosquitto(const std::filesystem::path& folder, const std::string& client_ca_pem,
        const std::string& server_cert_pem, const std::string& server_key_pem, bool tcp_nodelay = false,
        const std::filesystem::path& password_file = {});

    uint16_t port() const { return port_; }
    /* Waits (in host time, at most `limit_ms`) until the broker accepts connections. */
    bool wait_listening(int limit_ms = 10000) const;
    /* Everything the broker logged so far. */
    std::string log() const;
    /* The start of a mosquitto_pub or mosquitto_sub command line for this broker: MQTT 5, its
     * address, the CA file that signed the broker's certificate, and a client identity (PEM files). */
    std::vector<std::string> client_args(const std::string& program, const std::filesystem::path& broker_ca_file,
        const std::filesystem::path& cert_file, const std::filesystem::path& key_file) const;

private:
    std::filesystem::path folder_;
    uint16_t port_ = 0;
    std::unique_ptr<HostProgram> broker_;
};
