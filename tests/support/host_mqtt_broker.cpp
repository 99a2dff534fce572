#include "host_mqtt_broker.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host_mosquitto.h"
#include "device_clock.h"
#include "host_program.h"
#include "pki/pki.h"
#include "sim_process.h"

namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

size_t count_in(const std::string& text, const std::string& part) {
    size_t n = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

} // namespace

std::string HostMqttBroker::missing_programs() {
    std::string missing;
    for(const char* program : {"/usr/sbin/mosquitto", "/usr/bin/mosquitto_sub", "/usr/bin/mosquitto_pub",
             "/usr/bin/mosquitto_passwd"}) {
        if(access(program, X_OK) != 0) missing += std::string(missing.empty() ? "" : " ") + program;
    }
    return missing;
}

HostMqttBroker::HostMqttBroker(const std::string& state_dir, bool own_root) : state_dir_(state_dir), own_root_(own_root) {
    const fs::path folder = fs::path(state_dir) / "cloud_test";
    folder_ = folder.string();
    fs::create_directories(folder);
    /* The device's identity, laid where its co-processor keeps it: the broker trusts this root
     * for client certificates, and the scripted cloud gets a certificate from it. */
    const sim_pki::Identity device_root = sim_pki::make_root("Device Test Root");
    const sim_pki::Identity intermediate = sim_pki::issue(device_root, {"Device Intermediate", {}, {}, true, false});
    const sim_pki::Identity device = sim_pki::issue(intermediate, {"Device", {}, {}, false, false});
    const fs::path keys = fs::path(state_dir) / "coprocessor_keys";
    write_file(keys / "root.crt", device_root.cert_pem);
    write_file(keys / "intermediate.crt", intermediate.cert_pem);
    write_file(keys / "intermediate.key", intermediate.key_pem);
    write_file(keys / "device.crt", device.cert_pem);
    write_file(keys / "device.key", device.key_pem);
    const sim_pki::Identity cloud = sim_pki::issue(device_root, {"cloud", {}, {}, false, false});
    write_file(folder / "cloud.crt", cloud.cert_pem);
    write_file(folder / "cloud.key", cloud.key_pem);
    /* The broker's own certificate, for the address the device sees this machine at. */
    const sim_pki::Identity broker_root = own_root ? sim_pki::make_root("Broker Test Root") : sim_pki::world_root();
    const sim_pki::Identity server =
        sim_pki::issue(broker_root, {"broker", {}, {"10.0.2.2", "127.0.0.1"}, false, true});
    write_file(folder / "broker_ca.crt", broker_root.cert_pem);
    /* The broker itself requires client certificates from the device root over TLS 1.3. */
    broker_ = std::make_unique<HostMosquitto>(folder, device_root.cert_pem, server.cert_pem, server.key_pem);
}

HostMqttBroker::~HostMqttBroker() = default;

bool HostMqttBroker::wait_listening() {
    return broker_->wait_listening(
        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(kSimWallLimit).count()));
}

void HostMqttBroker::lay_card_files() const {
    const fs::path ext = fs::path(state_dir_) / "card" / "ext";
    write_file(ext / "apps_data" / "mqtt" / "settings.json",
        R"({"version": 1, "values": {"config": {"server_url": "mqtts://10.0.2.2:)" + std::to_string(port()) +
            R"(", "client_cert_type": "default", "ignore_server_cert": false}}})");
    if(own_root_) {
        std::ifstream root(fs::path(folder_) / "broker_ca.crt", std::ios::binary);
        std::stringstream pem;
        pem << root.rdbuf();
        write_file(ext / "apps_assets" / "ca" / "cacert.pem", pem.str());
    }
    /* The device judges the server's certificate by its own clock. */
    if(!device_clock::set_to_host_time(state_dir_)) {
        fprintf(stderr, "no kept device clock in %s: boot the device once first\n", state_dir_.c_str());
    }
}

std::vector<std::string> HostMqttBroker::client(const std::string& program, const std::vector<std::string>& extra) const {
    const fs::path folder(folder_);
    std::vector<std::string> args =
        broker_->client_args(program, folder / "broker_ca.crt", folder / "cloud.crt", folder / "cloud.key");
    args.insert(args.end(), extra.begin(), extra.end());
    return args;
}

std::string HostMqttBroker::log() const { return broker_->log(); }

std::unique_ptr<HostMosquitto> HostMqttBroker::another_broker(const std::string& user, const std::string& password,
    std::string* why) const {
    const fs::path folder = fs::path(folder_) / "another";
    fs::create_directories(folder);
    const fs::path passwords = folder / "passwords";
    HostProgram passwd({"mosquitto_passwd", "-c", "-b", passwords.string(), user, password});
    if(!passwd.wait_finished(kSimWallLimit) || passwd.exit_code() != 0) {
        if(why != nullptr) *why = "mosquitto_passwd: " + passwd.err();
        return nullptr;
    }
    const auto read = [&](const char* name) {
        std::ifstream in(fs::path(folder_) / name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    };
    /* The same identity as the first broker's, so only the port tells them apart. */
    return std::make_unique<HostMosquitto>(
        folder, read("client_ca.crt"), read("server.crt"), read("server.key"), false, passwords);
}

uint16_t HostMqttBroker::port() const { return broker_->port(); }

std::unique_ptr<HostProgram> HostMqttBroker::subscribe_once(const std::string& topic, std::string* why) const {
    return subscribe(topic, {"-v", "-C", "1"}, why);
}

std::unique_ptr<HostProgram> HostMqttBroker::subscribe(const std::string& topic, const std::vector<std::string>& options,
    std::string* why, const std::string& out_file) const {
    /* The broker logs each filter of a subscription on a line of its own. */
    const std::string filter = "\t" + topic + " (QoS";
    const size_t before = count_in(log(), filter);
    std::vector<std::string> extra{"-t", topic};
    extra.insert(extra.end(), options.begin(), options.end());
    std::vector<std::string> args = client("mosquitto_sub", extra);
    if(!out_file.empty()) args.insert(args.begin(), {"sh", "-c", "exec \"$@\" > \"$0\"", out_file});
    auto program = std::make_unique<HostProgram>(args);
    if(hold_clock_until([&] { return count_in(log(), filter) > before || program->finished(); }) &&
        count_in(log(), filter) > before) {
        return program;
    }
    if(why != nullptr) *why = "no subscription to " + topic + ": " + program->err();
    return nullptr;
}

bool HostMqttBroker::publish(const std::string& topic, const std::string& message, int qos, std::string* why) const {
    HostProgram program(client("mosquitto_pub", {"-t", topic, "-q", std::to_string(qos), "-m", message}));
    if(hold_clock_until([&] { return program.finished(); }) && program.exit_code() == 0) return true;
    if(why != nullptr) *why = "publishing on " + topic + ": exit " + std::to_string(program.exit_code()) + " " + program.err();
    return false;
}
