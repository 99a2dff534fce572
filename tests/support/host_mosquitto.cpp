#include "host_mosquitto.h"

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "host_http.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

} // namespace

HostMosquitto::HostMosquitto(const fs::path& folder, const std::string& client_ca_pem,
    const std::string& server_cert_pem, const std::string& server_key_pem, bool tcp_nodelay,
    const fs::path& password_file)
    : folder_(folder), port_(free_loopback_port()) {
    write_file(folder / "client_ca.crt", client_ca_pem);
    write_file(folder / "server.crt", server_cert_pem);
    write_file(folder / "server.key", server_key_pem);
    write_file(folder / "mosquitto.conf",
        /* Run as root (a container), mosquitto would drop to its own user, which cannot read the
         * folder's files; as anyone else it keeps the user it has. */
        "user root\nper_listener_settings false\n" +
            (password_file.empty() ? std::string("allow_anonymous true\n")
                                   : "allow_anonymous false\npassword_file " + password_file.string() + "\n") +
            "log_type all\nlog_dest file " +
            (folder / "broker.log").string() + "\nlistener " + std::to_string(port_) + " 127.0.0.1\ncafile " +
            (folder / "client_ca.crt").string() + "\ncertfile " + (folder / "server.crt").string() +
            "\nkeyfile " + (folder / "server.key").string() + "\nrequire_certificate true\ntls_version tlsv1.3\n" +
            (tcp_nodelay ? "set_tcp_nodelay true\n" : ""));
    broker_ = std::make_unique<HostProgram>(
        std::vector<std::string>{"/usr/sbin/mosquitto", "-c", (folder / "mosquitto.conf").string()});
}

bool HostMosquitto::wait_listening(int limit_ms) const {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limit_ms);
    while(std::chrono::steady_clock::now() < end) {
        const int fd = connect_loopback(port_);
        if(fd >= 0) {
            close(fd);
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string HostMosquitto::log() const {
    std::ifstream in(folder_ / "broker.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> HostMosquitto::client_args(const std::string& program, const fs::path& broker_ca_file,
    const fs::path& cert_file, const fs::path& key_file) const {
    return {program, "-V", "mqttv5", "-h", "127.0.0.1", "-p", std::to_string(port_), "--cafile", broker_ca_file.string(),
        "--cert", cert_file.string(), "--key", key_file.string()};
}
