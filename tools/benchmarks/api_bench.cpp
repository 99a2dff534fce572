/* api-bench: the HTTP API from the outside, in real time, in one run:
 *   - GET /api/status (requests/s) and a 1 MiB GET /api/storage/read (MB/s) on the simulated
 *     device, through the computer on the USB cable (its forwarded port) and through the
 *     simulated access point's forward of port 80 over Wi-Fi;
 *   - the same two requests answered by a host-native civetweb server on this machine's loopback,
 *     with the same bodies as the device's replies, as in web-server-bench.
 * Each benchmark keeps one keep-alive connection, opened again when the server closes it. One simulator process serves the device's
 * benchmarks; it joins the simulated access point and opens the API to Wi-Fi first. */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "host_http.h"
#include "sim_process.h"

namespace {

constexpr size_t kReadSize = 1024 * 1024;
constexpr const char* kReadPath = "/ext/bench/api_read.bin";
constexpr const char* kStatusTarget = "/api/status";
constexpr const char* kReadTarget = "/api/storage/read?path=/ext/bench/api_read.bin";

struct Device {
    TempStateDir state;
    std::unique_ptr<SimProcess> sim;
    bool usb_up = false;
    bool wifi_up = false;
    std::string status_body; /* a reply of the device, for the host-native server */
    std::string why;         /* what did not come up */
};

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while(!done()) {
        if(std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}

std::string read_content() {
    std::string content(kReadSize, '\0');
    for(size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>((i * 131) >> 3);
    return content;
}

/* Boots the device, lays the file to read, joins Wi-Fi and lets the API answer over it. */
Device& device() {
    /* Destroyed at exit, which stops the simulator. */
    static Device d;
    static bool started = false;
    if(started) return d;
    started = true;
    d.sim = std::make_unique<SimProcess>(std::vector<std::string>{"--state", d.state.path(), "--clock", "real"});
    const uint16_t usb = d.sim->http_port();
    if(!d.sim->wait_for_line("Startup complete") || !d.sim->wait_for_line("Listening on http://0.0.0.0:80")) {
        d.why = "the device did not start";
        return d;
    }
    d.usb_up = wait_until([&] { return http_request(usb, "GET", "/api/version").status == 200; }, std::chrono::seconds(30));
    if(!d.usb_up) {
        d.why = "no answer over the USB forward";
        return d;
    }
    http_request(usb, "POST", "/api/storage/mkdir?path=/ext/bench");
    if(http_request(usb, "POST", std::string("/api/storage/write?path=") + kReadPath, read_content()).status != 200) {
        d.usb_up = false;
        d.why = "the file to read could not be written";
        return d;
    }
    d.status_body = http_request(usb, "GET", kStatusTarget).body;
    http_request(usb, "POST", "/api/access?mode=enabled");
    const HttpReply join = http_request(usb, "POST", "/api/wifi/connect",
        R"({"ssid":"ZoltNet","password":"zoltbar-sim","security":"WPA2","ip_config":{"ip_method":"dhcp"}})");
    d.wifi_up = join.status == 200 && wait_until([&] {
        return http_request(d.sim->wifi_http_port(), "GET", "/api/version", "", std::chrono::milliseconds(2000)).status == 200;
    }, std::chrono::seconds(30));
    if(!d.wifi_up) d.why = "no answer over the Wi-Fi forward (joined: " + std::to_string(join.status) + " " + join.body + ")";
    return d;
}

/* One keep-alive connection to 127.0.0.1:port. */
class Connection {
public:
    explicit Connection(uint16_t port) : port_(port) { open(); }
    ~Connection() { drop(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /* One GET and its whole reply; the body's size, or -1 when it was not a 200 with a length.
     * A server ends a keep-alive connection after so many requests (the device's after 1,000):
     * after a reply that says so, or when the connection is found closed before any byte of the
     * reply came (then the request is sent once more), a new one is opened. */
    long get(const std::string& target) {
        if(fd_ < 0 && announced_close_) {
            announced_close_ = false;
            open();
            ++reconnects_;
        }
        long size = exchange(target);
        if(size == kClosedBeforeReply) {
            drop();
            open();
            ++reconnects_;
            size = exchange(target);
        }
        return size < 0 ? -1 : size;
    }

    /* Connections opened again after the server closed one. */
    int reconnects() const { return reconnects_; }

private:
    static constexpr long kClosedBeforeReply = -2;

    void open() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int on = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
        timeval timeout = {20, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in sa = {};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port_);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if(connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
            close(fd_);
            fd_ = -1;
        }
        buffer_.clear();
    }

    void drop() {
        if(fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    long exchange(const std::string& target) {
        if(fd_ < 0) return -1;
        const std::string request = "GET " + target + " HTTP/1.1\r\nHost: device\r\n\r\n";
        if(send(fd_, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
            return buffer_.empty() ? kClosedBeforeReply : -1;
        }
        size_t end = std::string::npos;
        while((end = buffer_.find("\r\n\r\n")) == std::string::npos) {
            if(!fill()) return buffer_.empty() && closed_ ? kClosedBeforeReply : -1;
        }
        std::string head = buffer_.substr(0, end);
        for(char& c : head) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
        const size_t at = head.find("\r\ncontent-length:");
        if(head.compare(9, 3, "200") != 0 || at == std::string::npos) return -1;
        const size_t length = std::stoul(head.substr(at + 17));
        while(buffer_.size() < end + 4 + length) {
            if(!fill()) return -1;
        }
        buffer_.erase(0, end + 4 + length);
        if(head.find("\r\nconnection: close") != std::string::npos) {
            drop();
            announced_close_ = true;
        }
        return static_cast<long>(length);
    }

    /* False at the end of the stream (closed_ set) or on an error or time-out. */
    bool fill() {
        char chunk[65536];
        const ssize_t n = recv(fd_, chunk, sizeof(chunk), 0);
        closed_ = n == 0 || (n < 0 && errno == ECONNRESET);
        if(n <= 0) return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }
    uint16_t port_;
    int fd_ = -1;
    bool closed_ = false;
    bool announced_close_ = false; /* the last reply said it was the connection's last */
    int reconnects_ = 0;
    std::string buffer_;
};

/* The host-native server: the device's status reply and a 1 MiB file, from memory. */
struct HostServer {
    struct mg_context* context = nullptr;
    uint16_t port = 0;
    std::string status_body;
    std::string content;
};

/* Head and body in one write: a small reply in two would wait for the client's delayed ACK. */
int host_status(struct mg_connection* conn, void* data) {
    const auto* server = static_cast<HostServer*>(data);
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(server->status_body.size()) + "\r\n\r\n" + server->status_body;
    mg_write(conn, reply.data(), reply.size());
    return 200;
}

int host_read(struct mg_connection* conn, void* data) {
    const auto* server = static_cast<HostServer*>(data);
    mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %zu\r\n\r\n",
        server->content.size());
    mg_write(conn, server->content.data(), server->content.size());
    return 200;
}

HostServer& host_server() {
    static HostServer server;
    if(server.context != nullptr) return server;
    /* The same bodies as the device's. */
    server.status_body = device().status_body;
    if(server.status_body.empty()) server.status_body = "{}\n";
    server.content = read_content();
    mg_init_library(0);
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(sa);
    bind(probe, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    getsockname(probe, reinterpret_cast<sockaddr*>(&sa), &length);
    close(probe);
    server.port = ntohs(sa.sin_port);
    const std::string listening = "127.0.0.1:" + std::to_string(server.port);
    const char* options[] = {"listening_ports", listening.c_str(), "num_threads", "4", "enable_keep_alive", "yes",
        nullptr};
    server.context = mg_start(nullptr, nullptr, options);
    if(server.context != nullptr) {
        mg_set_request_handler(server.context, "/api/status", host_status, &server);
        mg_set_request_handler(server.context, "/api/storage/read", host_read, &server);
    }
    return server;
}

enum class Via { Usb, Wifi, Host };

/* The port of `via`, or 0 with the benchmark skipped. */
uint16_t port_of(benchmark::State& state, Via via) {
    if(via == Via::Host) {
        HostServer& server = host_server();
        if(server.context == nullptr) state.SkipWithError("civetweb did not start");
        return server.context != nullptr ? server.port : 0;
    }
    Device& d = device();
    const bool up = via == Via::Usb ? d.usb_up : d.wifi_up;
    if(!up) state.SkipWithError(d.why.c_str());
    return up ? (via == Via::Usb ? d.sim->http_port() : d.sim->wifi_http_port()) : 0;
}

void BM_Status(benchmark::State& state, Via via) {
    const uint16_t port = port_of(state, via);
    if(port == 0) return;
    Connection connection(port);
    for(auto _ : state) {
        if(connection.get(kStatusTarget) <= 0) {
            state.SkipWithError("GET /api/status failed");
            return;
        }
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
    state.counters["reconnects"] = connection.reconnects();
}

void BM_StorageRead1MiB(benchmark::State& state, Via via) {
    const uint16_t port = port_of(state, via);
    if(port == 0) return;
    Connection connection(port);
    for(auto _ : state) {
        if(connection.get(kReadTarget) != long(kReadSize)) {
            state.SkipWithError("GET /api/storage/read did not bring the 1 MiB");
            return;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kReadSize));
    state.counters["reconnects"] = connection.reconnects();
}

BENCHMARK_CAPTURE(BM_Status, usb, Via::Usb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Status, wifi, Via::Wifi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_Status, host_civetweb, Via::Host)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StorageRead1MiB, usb, Via::Usb)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StorageRead1MiB, wifi, Via::Wifi)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_StorageRead1MiB, host_civetweb, Via::Host)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
