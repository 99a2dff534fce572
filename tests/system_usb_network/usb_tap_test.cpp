/* The USB link on a TAP interface of this machine (root only): the machine's own tools reach the
 * device's web server and shell through it. The interface goes into a network namespace of the
 * test's own, so that the device's network is seen by nothing else on this machine, and tests that
 * run side by side (each with its own interface and namespace) do not meet. */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host_http.h"
#include "host_program.h"
#include "sim_process.h"
#include "tap_link/tap_link.h"

namespace {

constexpr const char kDeviceAddress[] = "10.0.4.20";
constexpr const char kHostAddress[] = "10.0.4.50";

/* A machine command that needs no device clock; true when it ended with 0. */
bool machine(const std::vector<std::string>& args, std::string* output) {
    HostProgram program(args);
    for(int i = 0; i < 2000 && !program.finished(); i++) usleep(5000);
    if(output) *output = program.out() + program.err();
    return program.finished() && program.exit_code() == 0;
}

/* A network namespace of this test, gone with the object (and the TAP interface in it). */
class Namespace {
public:
    explicit Namespace(std::string name) : name_(std::move(name)) { made_ = machine({"ip", "netns", "add", name_}, &error_); }
    ~Namespace() {
        if(made_) machine({"ip", "netns", "delete", name_}, nullptr);
    }
    bool made() const { return made_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }

private:
    std::string name_;
    bool made_ = false;
    std::string error_;
};

/* A TCP socket of the namespace, connecting (without waiting) to `port` of the device. */
int connect_in(const std::string& netns, uint16_t port) {
    int fd = -1;
    std::thread([&] {
        const int ns = open(("/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
        if(ns < 0) return;
        if(setns(ns, CLONE_NEWNET) == 0) fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        close(ns);
    }).join();
    if(fd < 0) return -1;
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    inet_pton(AF_INET, kDeviceAddress, &address.sin_addr);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 && errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

/* Sends what the connection can take now; the rest stays in `pending`. */
void send_some(int fd, std::string& pending) {
    while(!pending.empty()) {
        const ssize_t sent = send(fd, pending.data(), pending.size(), MSG_NOSIGNAL);
        if(sent <= 0) return;
        pending.erase(0, size_t(sent));
    }
}

void take_some(int fd, std::string& into) {
    char buffer[2048];
    for(ssize_t got = recv(fd, buffer, sizeof(buffer), 0); got > 0; got = recv(fd, buffer, sizeof(buffer), 0)) {
        into.append(buffer, size_t(got));
    }
}

TEST(UsbTapTest, TheMachinesToolsReachTheWebServerAndTheShellThroughTheInterface) {
    if(std::string why = sim::tap_link_unavailable(); !why.empty()) GTEST_SKIP() << why;
    std::string out;
    if(!machine({"ip", "-V"}, &out)) GTEST_SKIP() << "this machine has no \"ip\" command: " << out;
    const std::string name = "zbt" + std::to_string(getpid() % 1000000);
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped", "--usb-tap", name});
    ASSERT_TRUE(sim.wait_for_line("Startup complete")) << sim.output();
    ASSERT_TRUE(sim.step_until(
        [&] {
            HttpReply reply = http_request(sim.panel_port(), "GET", "/api/usb_host");
            return reply.body.find("\"state\":\"bridged\"") != std::string::npos ||
                   reply.body.find("\"state\": \"bridged\"") != std::string::npos;
        },
        5000, 50))
        << http_request(sim.panel_port(), "GET", "/api/usb_host").body;
    /* The link can be bridged before the web server listens: a request then is refused. */
    ASSERT_TRUE(sim.step_until_line("Listening on http://0.0.0.0:80", 20000)) << sim.output();

    Namespace netns(name);
    ASSERT_TRUE(netns.made()) << netns.error();
    ASSERT_TRUE(machine({"ip", "link", "set", name, "netns", name}, &out)) << out;
    ASSERT_TRUE(machine({"ip", "-n", name, "addr", "add", std::string(kHostAddress) + "/24", "dev", name}, &out)) << out;
    ASSERT_TRUE(machine({"ip", "-n", name, "link", "set", name, "up"}, &out)) << out;

    /* curl in the namespace: the web server answers as reached over the USB network. */
    HostProgram curl({"ip", "netns", "exec", name, "curl", "-s", "--max-time", "60",
        "http://" + std::string(kDeviceAddress) + "/api/transport"});
    ASSERT_TRUE(sim.step_until([&] { return curl.finished(); }, 60000, 20)) << curl.err();
    EXPECT_EQ(curl.exit_code(), 0) << curl.err();
    EXPECT_EQ(curl.out(), "{\"type\":\"usb\"}\n");

    /* A telnet-like client on port 23: the greeting, then "netstat" lists this very connection. */
    const int shell = connect_in(name, 23);
    ASSERT_GE(shell, 0) << std::strerror(errno);
    std::string seen;
    ASSERT_TRUE(sim.step_until(
        [&] {
            take_some(shell, seen);
            return seen.find("Type `help`") != std::string::npos;
        },
        10000, 20))
        << seen;
    std::string command = "netstat\r";
    ASSERT_TRUE(sim.step_until(
        [&] {
            send_some(shell, command);
            take_some(shell, seen);
            return command.empty() && seen.find(std::string(kHostAddress) + ":") != std::string::npos;
        },
        10000, 20))
        << seen;
    close(shell);

    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace
