/*
 * Sets up a folder with a certificate, a key and files to serve, runs a Python HTTPS server on it
 * as a HostProgram, and writes the card files that send a simulated device there. The constructor
 * fixes the folder, the certificate and the port, so url() and the card files can be used before
 * start(). The server's standard output tells when it listens, and its standard error is the
 * request log, which lives only as long as server_ does.
 */
#include "host_update_server.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "host_http.h"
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

} // namespace

HostUpdateServer::HostUpdateServer(const std::string& state_dir, bool own_root) : state_dir_(state_dir) {
    const fs::path folder = fs::path(state_dir) / "update_server";
    folder_ = folder.string();
    const sim_pki::Identity root = own_root ? sim_pki::make_root("Update Test Root") : sim_pki::world_root();
    // The address in the certificate must be the one url() hands out, or the device's check of the
    // host would fail.
    const sim_pki::Identity server = sim_pki::issue(root, {"update server", {}, {"10.0.2.2"}, false, true});
    // An empty root_pem_ later tells lay_card_files() to leave the card's CA bundle alone.
    if(own_root) root_pem_ = root.cert_pem;
    write_file(folder / "server.crt", server.cert_pem);
    write_file(folder / "server.key", server.key_pem);
    fs::create_directories(folder / "www");
    // Chosen once and kept over stop() and start(), so addresses already written to the card stay
    // valid.
    port_ = free_loopback_port();
}

// Defined here because the header only declares HostProgram, and unique_ptr needs the whole type
// to delete it.
HostUpdateServer::~HostUpdateServer() = default;

bool HostUpdateServer::start() {
    const fs::path folder(folder_);
    server_ = std::make_unique<HostProgram>(std::vector<std::string>{"/usr/bin/python3", HOST_HTTPS_SERVER_SCRIPT,
        std::to_string(port_), (folder / "server.crt").string(), (folder / "server.key").string(), www()});
    /* A program of this machine starting: bounded only so that a server that never listens ends
     * the test, as long as a loaded host may take. */
    const auto deadline = std::chrono::steady_clock::now() + kSimWallLimit;
    while(server_->out().find("listening") == std::string::npos && !server_->finished() &&
        std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The loop also ends on an exit or at the deadline, so the text decides, not the way the loop
    // ended.
    return server_->out().find("listening") != std::string::npos;
}

void HostUpdateServer::stop() {
    // Destroying the HostProgram kills the server and drops its log: read log() or requests()
    // before this.
    server_.reset();
}

std::string HostUpdateServer::www() const {
    return (fs::path(folder_) / "www").string();
}

void HostUpdateServer::write(const std::string& name, const std::string& content) const {
    write_file(fs::path(www()) / name, content);
}

void HostUpdateServer::remove(const std::string& name) const {
    fs::remove(fs::path(www()) / name);
}

std::string HostUpdateServer::url(const std::string& name) const {
    return "https://10.0.2.2:" + std::to_string(port_) + "/" + name;
}

void HostUpdateServer::lay_updater_settings(const std::string& channel) const {
    // `channel` goes into the JSON as it is, so it must not need escaping.
    write_file(fs::path(state_dir_) / "card" / "ext" / "apps_data" / "updater" / "settings.json",
        R"({"version": 2, "values": {"check_url": ")" + url("directory.json") + R"(", "check_channel_id": ")" +
            channel + R"("}})");
}

void HostUpdateServer::lay_card_files(const std::string& channel) const {
    const fs::path ext = fs::path(state_dir_) / "card" / "ext";
    lay_updater_settings(channel);
    if(!root_pem_.empty()) write_file(ext / "apps_assets" / "ca" / "cacert.pem", root_pem_);
    /* The device judges the server's certificate by its own clock. */
    if(!device_clock::set_to_host_time(state_dir_)) {
        // Only reported: the files are laid by now and the caller gets no result.
        fprintf(stderr, "no kept device clock in %s: boot the device once first\n", state_dir_.c_str());
    }
}

std::string HostUpdateServer::log() {
    return server_ ? server_->err() : std::string();
}

size_t HostUpdateServer::requests(const std::string& name) {
    const std::string text = log();
    // The space after the name makes the match exact: "a.json" counts neither "a.json.sig" nor
    // "a.json?x=1".
    const std::string line = "GET /" + name + " HTTP/1.0\"";
    size_t n = 0;
    for(size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) n++;
    return n;
}
