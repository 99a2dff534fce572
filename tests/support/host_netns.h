/* A network namespace of this machine for a system test that puts a TAP interface of the
 * simulator into it (root only): the device's network is seen by nothing else on this machine,
 * and tests that run side by side (each with its own interface and namespace) do not meet.
 * Commands of this machine (ip, curl) run in it; TCP sockets of it reach the device. */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimProcess;

/* A machine command that needs no device clock; true when it ended with 0. */
bool host_command(const std::vector<std::string>& args, std::string* output);

/* An interface name of this test process's own, `prefix` and its process number (at most 15
 * characters for a prefix of up to 4). */
std::string host_netns_unique_name(const std::string& prefix);

class HostNetns {
public:
    /* Makes the namespace `name`; made() says whether it could. */
    explicit HostNetns(std::string name);
    /* Deletes it, and with it the interfaces moved into it. */
    ~HostNetns();
    HostNetns(const HostNetns&) = delete;
    HostNetns& operator=(const HostNetns&) = delete;

    bool made() const { return made_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

    /* Moves this machine's interface `interface` into the namespace, gives it `address_cidr`
     * ("10.0.2.100/24") and brings it up. False with `output` set when one step fails. */
    bool take_interface(const std::string& interface, const std::string& address_cidr, std::string* output);
    /* `args` run in the namespace ("ip netns exec"). */
    std::vector<std::string> exec(const std::vector<std::string>& args) const;
    /* A TCP socket of the namespace, connecting (without waiting) to `address`:`port`; -1 when
     * it cannot. */
    int connect_tcp(const std::string& address, uint16_t port) const;

private:
    std::string name_;
    bool made_ = false;
    std::string error_;
};

/* Sends what the connection can take now; the rest stays in `pending`. */
void host_socket_send_some(int fd, std::string& pending);
/* Appends what has arrived on the connection. */
void host_socket_take_some(int fd, std::string& into);

/* A telnet-like client of `netns` on the device's shell at `device`:23, in the simulator's
 * stepped time: the greeting, then "netstat", which lists this very connection from `host`.
 * False when either does not come; `seen` holds what the shell said. */
bool host_shell_lists_connection(SimProcess& sim, const HostNetns& netns, const std::string& device,
    const std::string& host, std::string* seen);
