/* web-server-bench: requests per second and latency of one small JSON resource over keep-alive
 * connections, with 1, 8 and 32 clients at once, side by side in one run:
 *   - the device: our web server on its service thread, over the IP stack's loopback, with
 *     clients on firmware threads (the cost of the simulated CPU, the stack and our server);
 *   - a host-native civetweb server on this machine with host-thread clients over the host's
 *     loopback, answering the same request with the same body.
 * The resource is GET /api/access: a reply built in memory, as the version resource will be.
 *   web-server-bench [requests per client, default 300] */
#include <arpa/inet.h>
#include <civetweb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_args.h"
#include "mivo_test.h"
#include "web_server_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Sent by both kinds of client. It is an array, so the host client takes its length as sizeof
// minus one, which leaves the terminating zero off the wire.
constexpr char kRequest[] = "GET /api/access HTTP/1.1\r\nHost: device\r\n\r\n";
constexpr char kBody[] = "{\"mode\":\"disabled\",\"key_valid\":false}\n";

// Result of one run with a given number of clients, pooled over all of them. Latencies are in
// microseconds, and requests that failed after being sent still count in the rate and the
// percentiles.
struct Figures {
    double per_second;
    double p50_us;
    double p99_us;
    size_t failed;
};

// Sorts the caller's vector in place. The rate is the number of recorded latencies over the wall
// time of the whole run, so thread start and connecting lower it without showing in the
// percentiles.
Figures summarise(std::vector<double>& latencies_us, double seconds, size_t failed) {
    std::sort(latencies_us.begin(), latencies_us.end());
    // Picks a sample by rank, without interpolation: with 300 latencies, 0.50 gives index 150, the
    // 151st smallest. The min keeps the index inside the vector, and an empty vector gives 0.
    auto at = [&](double q) {
        if(latencies_us.empty()) return 0.0;
        return latencies_us[std::min(latencies_us.size() - 1, static_cast<size_t>(q * latencies_us.size()))];
    };
    return {latencies_us.size() / seconds, at(0.50), at(0.99), failed};
}

Figures run_device(int clients, int requests) {
    std::mutex lock;
    std::vector<double> latencies;
    size_t failed = 0;
    std::vector<mivo_test::Job> jobs;
    const auto start = Clock::now();
    for(int i = 0; i < clients; ++i) {
        jobs.push_back(mivo_test::spawn([&, requests] {
            // Declared before the client so that it is destroyed after it: locals go in reverse
            // order.
            web_test::StackThread stack;
            /* The device ends a keep-alive connection after a number of requests (and says so
             * in the last reply's Connection header): the next request goes on a new one. */
            auto client = std::make_unique<web_test::Client>(web_test::Via::Loopback);
            // Each client collects its own figures and merges them once at the end, so the lock is
            // never taken between two timed requests.
            std::vector<double> mine;
            size_t bad = 0;
            for(int r = 0; r < requests; ++r) {
                const auto t0 = Clock::now();
                const web_test::Reply reply = client->request(kRequest);
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
                if(reply.status != 200) ++bad;
                // A status of 0 is handled like a closed connection. The new client is made after
                // the latency was taken, so reconnecting costs throughput but is not part of any
                // request's time.
                if(reply.status == 0 || client->closed() || strcasecmp(reply.header("Connection").c_str(), "close") == 0) {
                    client = std::make_unique<web_test::Client>(web_test::Via::Loopback);
                }
            }
            std::lock_guard<std::mutex> guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            failed += bad;
        }));
    }
    // The jobs hold references to this function's locals, so all must have finished before the
    // latencies are read and the function returns.
    for(const mivo_test::Job& job : jobs) job.wait();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return summarise(latencies, seconds, failed);
}

// Content-Length lets the client find the end of the reply while the connection stays open. A
// non-zero return tells civetweb that the request has been answered.
int civet_handler(struct mg_connection* conn, void*) {
    mg_printf(conn, "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %zu\r\n\r\n%s",
        strlen(kBody), kBody);
    return 200;
}

// The port is left at zero, so bind lets the kernel choose one, and getsockname reads the choice
// back.
uint16_t free_port() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa = {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t length = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
    close(fd);
    return ntohs(sa.sin_port);
}

/* One keep-alive request and its whole reply on a host socket. */
bool host_request(int fd, std::string& buffer) {
    if(send(fd, kRequest, sizeof(kRequest) - 1, 0) != static_cast<ssize_t>(sizeof(kRequest) - 1)) return false;
    buffer.clear();
    for(;;) {
        // TCP may deliver the reply in pieces, so the buffer is parsed again after each one. For
        // civet_handler's reply the blank line starts at 67 and the body is 38 bytes, so it is
        // whole at 67 + 4 + 38 = 109 bytes. The status code sits at offset 9, after "HTTP/1.1 ".
        const size_t end = buffer.find("\r\n\r\n");
        if(end != std::string::npos) {
            const size_t at = buffer.find("Content-Length: ");
            const size_t body = at != std::string::npos ? std::stoul(buffer.substr(at + 16)) : 0;
            if(buffer.size() >= end + 4 + body) return buffer.compare(9, 3, "200") == 0;
        }
        char chunk[1024];
        const ssize_t n = recv(fd, chunk, sizeof(chunk), 0);
        if(n <= 0) return false;
        buffer.append(chunk, static_cast<size_t>(n));
    }
}

// Counterpart of run_device with host threads, but each client keeps one connection throughout and
// stops at its first failure instead of reconnecting.
Figures run_civetweb(uint16_t port, int clients, int requests) {
    std::mutex lock;
    std::vector<double> latencies;
    size_t failed = 0;
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for(int i = 0; i < clients; ++i) {
        threads.emplace_back([&, requests] {
            const int fd = socket(AF_INET, SOCK_STREAM, 0);
            const int on = 1;
            // Turns off Nagle's algorithm, so a small request is not held back to be merged with
            // later data.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
            sockaddr_in sa = {};
            sa.sin_family = AF_INET;
            sa.sin_port = htons(port);
            sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            std::vector<double> mine;
            size_t bad = 0;
            std::string buffer;
            // A failed connect counts all of this client's requests as failed, and the non-zero
            // count also keeps the loop below from starting.
            if(connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) bad = static_cast<size_t>(requests);
            for(int r = 0; r < requests && bad == 0; ++r) {
                const auto t0 = Clock::now();
                if(!host_request(fd, buffer)) ++bad;
                mine.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
            }
            close(fd);
            std::lock_guard<std::mutex> guard(lock);
            latencies.insert(latencies.end(), mine.begin(), mine.end());
            failed += bad;
        });
    }
    for(std::thread& t : threads) t.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return summarise(latencies, seconds, failed);
}

void print(const char* who, int clients, const Figures& f) {
    printf("%-10s %3d clients: %9.0f requests/s  p50 %8.1f us  p99 %8.1f us%s\n", who, clients, f.per_second,
        f.p50_us, f.p99_us, f.failed > 0 ? "  (some replies were not 200)" : "");
}

} // namespace

int main(int argc, char** argv) {
    long requests = 300;
    if(argc > 2 || (argc == 2 && !bench_args::read_count(argv[1], 1, 1000000, &requests))) {
        return bench_args::refuse("web-server-bench [requests per client, 1 to 1000000, default 300]");
    }
    web_test::start_device();

    mg_init_library(0);
    const std::string port = std::to_string(free_port());
    const std::string listening = "127.0.0.1:" + port;
    // A civetweb worker stays with its keep-alive connection, so there must be more workers than
    // the largest client count, 32; otherwise some clients would wait for others to finish.
    const char* options[] = {"listening_ports", listening.c_str(), "num_threads", "40", "enable_keep_alive", "yes",
        nullptr};
    struct mg_context* civet = mg_start(nullptr, nullptr, options);
    if(civet == nullptr) {
        fprintf(stderr, "civetweb did not start\n");
        return 1;
    }
    mg_set_request_handler(civet, "/api/access", civet_handler, nullptr);

    printf("GET /api/access, keep-alive, %ld requests per client\n", requests);
    // The two servers are measured one after the other, so their clients do not compete for the
    // processor.
    for(int clients : {1, 8, 32}) {
        const Figures device = run_device(clients, static_cast<int>(requests));
        const Figures host = run_civetweb(static_cast<uint16_t>(std::stoi(port)), clients, static_cast<int>(requests));
        print("device", clients, device);
        print("civetweb", clients, host);
        // Both ratios are above 1 when civetweb is the faster: 10000 requests/s against the
        // device's 2000 prints 5.0.
        printf("%-10s %3d clients: civetweb/device requests/s %.1f, device/civetweb p99 %.1f\n", "ratio", clients,
            host.per_second / device.per_second, device.p99_us / host.p99_us);
    }
    mg_stop(civet);
    mg_exit_library();
    mivo_test::shutdown();
    return 0;
}
