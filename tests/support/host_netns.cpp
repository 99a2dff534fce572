#include "host_netns.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "host_program.h"
#include "sim_process.h"

bool host_command(const std::vector<std::string>& args, std::string* output) {
    HostProgram program(args);
    program.wait_finished(kSimWallLimit);
    if(output) *output = program.out() + program.err();
    return program.finished() && program.exit_code() == 0;
}

std::string host_netns_unique_name(const std::string& prefix) {
    return prefix + std::to_string(getpid() % 1000000);
}

HostNetns::HostNetns(std::string name) : name_(std::move(name)) {
    made_ = host_command({"ip", "netns", "add", name_}, &error_);
}

HostNetns::~HostNetns() {
    if(made_) host_command({"ip", "netns", "delete", name_}, nullptr);
}

bool HostNetns::take_interface(const std::string& interface, const std::string& address_cidr, std::string* output) {
    return host_command({"ip", "link", "set", interface, "netns", name_}, output) &&
           host_command({"ip", "-n", name_, "addr", "add", address_cidr, "dev", interface}, output) &&
           host_command({"ip", "-n", name_, "link", "set", interface, "up"}, output);
}

std::vector<std::string> HostNetns::exec(const std::vector<std::string>& args) const {
    std::vector<std::string> all = {"ip", "netns", "exec", name_};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

int HostNetns::connect_tcp(const std::string& address, uint16_t port) const {
    int fd = -1;
    /* Only a thread of its own may enter the namespace: the socket keeps it. */
    std::thread([&] {
        const int ns = open(("/run/netns/" + name_).c_str(), O_RDONLY | O_CLOEXEC);
        if(ns < 0) return;
        if(setns(ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        close(ns);
    }).join();
    if(fd < 0) return -1;
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    if(inet_pton(AF_INET, address.c_str(), &to.sin_addr) != 1 ||
        (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0 && errno != EINPROGRESS)) {
        close(fd);
        return -1;
    }
    return fd;
}

void host_socket_send_some(int fd, std::string& pending) {
    while(!pending.empty()) {
        const ssize_t sent = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if(sent <= 0) return;
        pending.erase(0, size_t(sent));
    }
}

void host_socket_take_some(int fd, std::string& into) {
    char buffer[2048];
    for(ssize_t got = recv(fd, buffer, sizeof(buffer), 0); got > 0; got = recv(fd, buffer, sizeof(buffer), 0)) {
        into.append(buffer, size_t(got));
    }
}

bool host_shell_lists_connection(SimProcess& sim, const HostNetns& netns, const std::string& device,
    const std::string& host, std::string* seen) {
    seen->clear();
    const int shell = netns.connect_tcp(device, 23);
    if(shell < 0) {
        *seen = std::string("no connection: ") + std::strerror(errno);
        return false;
    }
    std::string command = "netstat\r";
    const bool greeted = sim.step_until(
        [&] {
            host_socket_take_some(shell, *seen);
            return seen->find("Type `help`") != std::string::npos;
        },
        10000, 20);
    const bool listed = greeted && sim.step_until(
                                       [&] {
                                           host_socket_send_some(shell, command);
                                           host_socket_take_some(shell, *seen);
                                           return command.empty() && seen->find(host + ":") != std::string::npos;
                                       },
                                       10000, 20);
    close(shell);
    return listed;
}
