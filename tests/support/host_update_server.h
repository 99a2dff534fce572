/* An HTTPS update server of this machine for system tests (tests/support/host_https_server.py):
 * a server certificate for the address the device sees this machine at (10.0.2.2) from the
 * simulated world's root, which a new card trusts already (or from a root of the test's own,
 * which the card's files then name), a folder of files it serves, and the card's files that
 * point the device's updater at its directory.
 *
 *     HostUpdateServer server(state.path());
 *     server.write("directory.json", "{...}");
 *     server.lay_card_files("release");      // once the card exists
 *     ASSERT_TRUE(server.start());
 *
 * The files live under "update_server" of the state directory; the destructor stops it. */
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class HostProgram;

class HostUpdateServer {
public:
    /* `own_root`: a root made for this server alone, instead of the simulated world's. */
    explicit HostUpdateServer(const std::string& state_dir, bool own_root = false);
    ~HostUpdateServer();
    HostUpdateServer(const HostUpdateServer&) = delete;
    HostUpdateServer& operator=(const HostUpdateServer&) = delete;

    /* Starts serving; false when it does not listen within a loaded host's bound. */
    bool start();
    /* Stops it: the device's requests are refused from then on. */
    void stop();
    /* The folder it serves, and a file laid there (a missing file is answered with 404). */
    std::string www() const;
    void write(const std::string& name, const std::string& content) const;
    void remove(const std::string& name) const;
    /* "https://10.0.2.2:PORT/<name>", as the device reaches it. */
    std::string url(const std::string& name) const;
    /* The card's updater settings (this server's directory.json, `channel`), the CA bundle of
     * an own root, and the device's kept clock set to this machine's (device_clock.h). */
    void lay_card_files(const std::string& channel) const;
    /* Only the updater settings of lay_card_files: a device left as it is otherwise. */
    void lay_updater_settings(const std::string& channel) const;
    /* What it logged (one line per request), and how many requests asked for `name`. */
    std::string log();
    size_t requests(const std::string& name);

private:
    std::string state_dir_;
    std::string folder_;
    std::string root_pem_; /* an own root's certificate; empty for the world's */
    uint16_t port_ = 0;
    std::unique_ptr<HostProgram> server_;
};
