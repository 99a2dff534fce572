/* The device's two links from the outside, in real time: TCP through the computer on the cable
 * to the device's shell on port 23 and back, the same through the access point and the intercom's
 * Wi-Fi frames, beside the same transfer over the host's own loopback; a 1 MiB file from the
 * card through the web server and each link; and how fast shell connections are set up. Raw TCP
 * to the device's bandwidth test server (iperf, port 5001 of the USB network) beside the same
 * stream to a sink on the host's loopback, and how fast bare TCP connections to it are set up.
 * One simulator process serves every benchmark: its card remembers the access point's network,
 * so it joins at boot. */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "host_http.h"
#include "sim_process.h"

namespace {

/* One block: lines the shell echoes as they are typed and again as the command's output. */
constexpr int kLinesPerBlock = 40;
/* A file among the web UI's on the card, fetched whole through each link's port 80. */
constexpr const char* kDownloadPath = "/bench.bin";
constexpr size_t kDownloadSize = 1024 * 1024;

/* One raw TCP stream: the bandwidth test's settings header, then this much. */
constexpr size_t kRawStreamSize = 8 * 1024 * 1024;

struct Device {
    TempStateDir state;
    std::unique_ptr<SimProcess> sim;
    bool up = false;
    bool wifi_up = false;
    uint16_t iperf_port = 0;
};

/* A loopback port nobody listens on now. */
uint16_t free_port() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(fd, reinterpret_cast<sockaddr*>(&address), size);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

bool run_command(uint16_t port, const std::string& command, const std::string& answer);

Device& device() {
    /* Destroyed at exit, which stops the simulator. */
    static Device d;
    static bool started = false;
    if(started) return d;
    started = true;
    {
        /* A first boot lays out the card; the remembered network goes on it afterwards. */
        SimProcess first({"--state", d.state.path(), "--clock", "real"});
        if(!first.wait_for_line("Mounted /bkp (read-only) and /ext")) return d;
        first.interrupt_and_wait();
    }
    const std::filesystem::path wifi = std::filesystem::path(d.state.path()) / "card/ext/apps_data/wifi/settings.json";
    std::filesystem::create_directories(wifi.parent_path());
    std::ofstream(wifi, std::ios::trunc)
        << R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": "zoltbar-sim", "security": "wpa2"}}})";
    std::string download(kDownloadSize, '\0');
    for(size_t i = 0; i < download.size(); i++) download[i] = char(i * 31 + i / 4096);
    std::ofstream(std::filesystem::path(d.state.path()) / "card/ext/apps_assets/web_server/www" / (kDownloadPath + 1),
        std::ios::binary | std::ios::trunc)
        << download;
    d.iperf_port = free_port();
    d.sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--state", d.state.path(), "--clock", "real", "--iperf-port", std::to_string(d.iperf_port)});
    if(!d.sim->wait_for_line("Startup complete")) return d;
    for(int i = 0; i < 200 && !d.up; i++) {
        HttpReply reply = http_request(d.sim->panel_port(), "GET", "/api/usb_host");
        d.up = reply.body.find("\"leased\"") != std::string::npos;
        if(!d.up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    /* The shell over Wi-Fi is off until the cable's shell allows it. */
    d.wifi_up = d.up && d.sim->wait_for_line("Connection success", std::chrono::seconds(30)) &&
                run_command(d.sim->usb_cli_port(), "sysctl cli_wifi_enabled 1\r\n", "CLI over WiFi enabled.");
    return d;
}

std::string block(int* serial) {
    std::string text;
    for(int i = 0; i < kLinesPerBlock; i++) {
        char line[128];
        std::snprintf(line, sizeof(line), "echo %08d-%s\r\n", (*serial)++, std::string(60, 'x').c_str());
        text += line;
    }
    return text;
}

/* Sends `text` and reads until `end` came back. */
bool round_trip(TcpStream& stream, const std::string& text, const std::string& end) {
    if(!text.empty() && !stream.send(text)) return false;
    std::string seen;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while(seen.find(end) == std::string::npos) {
        if(std::chrono::steady_clock::now() > deadline || stream.closed()) {
            std::fprintf(stderr, "usb-link-bench: waited for \"%s\", got %zu bytes%s: %s\n", end.c_str(), seen.size(),
                stream.closed() ? " and the close" : "", seen.substr(0, 200).c_str());
            return false;
        }
        stream.wait(std::chrono::milliseconds(50));
        seen += stream.take();
        /* Only the tail can still hold the end mark. */
        if(seen.size() > 65536) seen.erase(0, seen.size() - 4096);
    }
    return true;
}

/* Opens a shell, runs one command and waits for the prompt after it. */
bool run_command(uint16_t port, const std::string& command, const std::string& answer) {
    TcpStream shell(port);
    return round_trip(shell, "", "Type `help`") && round_trip(shell, command, answer);
}

/* Blocks of lines through a shell at `port`, each one back before the next goes. */
void shell_echo(benchmark::State& state, uint16_t port) {
    TcpStream shell(port);
    if(!round_trip(shell, "", "Type `help`")) {
        state.SkipWithError("no shell");
        return;
    }
    int serial = 0;
    for(auto _ : state) {
        std::string text = block(&serial);
        char end[32];
        std::snprintf(end, sizeof(end), "\n%08d-", serial - 1);
        if(!round_trip(shell, text, end)) {
            state.SkipWithError("the echo did not come back");
            return;
        }
        state.SetBytesProcessed(state.bytes_processed() + int64_t(text.size()));
    }
}

void BM_ShellThroughUsbLink(benchmark::State& state) {
    Device& d = device();
    if(!d.up) {
        state.SkipWithError("the USB link did not come up");
        return;
    }
    shell_echo(state, d.sim->usb_cli_port());
}
BENCHMARK(BM_ShellThroughUsbLink)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same through the access point: slirp, the co-processor's radio and the intercom frames. */
void BM_ShellThroughWifi(benchmark::State& state) {
    Device& d = device();
    if(!d.wifi_up) {
        state.SkipWithError("Wi-Fi did not come up, or the shell over Wi-Fi stayed off");
        return;
    }
    shell_echo(state, d.sim->wifi_cli_port());
}
BENCHMARK(BM_ShellThroughWifi)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The same blocks through the host's own loopback, to an echo that sends each back once. */
void BM_HostLoopbackEcho(benchmark::State& state) {
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    bind(listener, reinterpret_cast<sockaddr*>(&address), size);
    listen(listener, 1);
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
    std::thread echo([listener] {
        int peer = accept(listener, nullptr, nullptr);
        char buffer[8192];
        for(ssize_t n; (n = read(peer, buffer, sizeof(buffer))) > 0;) {
            if(write(peer, buffer, size_t(n)) != n) break;
        }
        close(peer);
    });
    {
        TcpStream stream(ntohs(address.sin_port));
        int serial = 0;
        for(auto _ : state) {
            std::string text = block(&serial);
            char end[32];
            std::snprintf(end, sizeof(end), "echo %08d-", serial - 1);
            if(!round_trip(stream, text, end)) {
                state.SkipWithError("no echo");
                break;
            }
            state.SetBytesProcessed(state.bytes_processed() + int64_t(text.size()));
        }
    }
    echo.join();
    close(listener);
}
BENCHMARK(BM_HostLoopbackEcho)->Unit(benchmark::kMillisecond)->UseRealTime();

/* The card's file through the web server on port 80 and a link: bulk TCP from the device. */
void download(benchmark::State& state, uint16_t port) {
    for(auto _ : state) {
        HttpReply reply = http_request(port, "GET", kDownloadPath);
        if(reply.status != 200 || reply.body.size() != kDownloadSize) {
            state.SkipWithError(("the download failed: status " + std::to_string(reply.status) + ", " +
                                 std::to_string(reply.body.size()) + " bytes").c_str());
            return;
        }
        state.SetBytesProcessed(state.bytes_processed() + int64_t(reply.body.size()));
    }
}

void BM_DownloadThroughUsbLink(benchmark::State& state) {
    Device& d = device();
    if(!d.up) {
        state.SkipWithError("the USB link did not come up");
        return;
    }
    download(state, d.sim->http_port());
}
BENCHMARK(BM_DownloadThroughUsbLink)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DownloadThroughWifi(benchmark::State& state) {
    Device& d = device();
    if(!d.wifi_up) {
        state.SkipWithError("Wi-Fi did not come up");
        return;
    }
    download(state, d.sim->wifi_http_port());
}
BENCHMARK(BM_DownloadThroughWifi)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Connect through the link, wait for the shell's greeting, close. */
void BM_ShellConnectionSetup(benchmark::State& state) {
    Device& d = device();
    if(!d.up) {
        state.SkipWithError("the USB link did not come up");
        return;
    }
    for(auto _ : state) {
        TcpStream shell(d.sim->usb_cli_port());
        if(!round_trip(shell, "", "Type `help`")) {
            state.SkipWithError("no greeting");
            return;
        }
        shell.send("exit\r\n");
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_ShellConnectionSetup)->Unit(benchmark::kMillisecond)->UseRealTime();

/* One stream: the bandwidth test's header (no answer test wanted), kRawStreamSize bytes, our
 * half closed; done when the far end has taken all and closed its half. */
bool raw_stream(uint16_t port) {
    const int fd = connect_loopback(port);
    if(fd < 0) return false;
    /* flags, threads, port, buffer length, window, amount: zeros but the length asked for. */
    uint32_t header[6] = {0, 0, 0, 0, 0, htonl(uint32_t(kRawStreamSize))};
    bool ok = write(fd, header, sizeof(header)) == ssize_t(sizeof(header));
    static const std::string chunk(16384, 'z');
    for(size_t sent = 0; ok && sent < kRawStreamSize; sent += chunk.size()) {
        size_t off = 0;
        while(ok && off < chunk.size()) {
            const ssize_t n = write(fd, chunk.data() + off, chunk.size() - off);
            ok = n > 0;
            if(ok) off += size_t(n);
        }
    }
    shutdown(fd, SHUT_WR);
    char buffer[256];
    while(ok) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if(n <= 0) break;
    }
    close(fd);
    return ok;
}

void raw_throughput(benchmark::State& state, uint16_t port) {
    for(auto _ : state) {
        if(!raw_stream(port)) {
            state.SkipWithError("the stream broke off");
            return;
        }
        state.SetBytesProcessed(state.bytes_processed() + int64_t(kRawStreamSize));
    }
}

void BM_RawTcpThroughUsbLink(benchmark::State& state) {
    Device& d = device();
    if(!d.up) {
        state.SkipWithError("the USB link did not come up");
        return;
    }
    raw_throughput(state, d.iperf_port);
}
BENCHMARK(BM_RawTcpThroughUsbLink)->Unit(benchmark::kMillisecond)->UseRealTime();

/* A sink on the host's loopback that takes every stream whole and closes after it. */
struct LoopbackSink {
    LoopbackSink() {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        bind(listener, reinterpret_cast<sockaddr*>(&address), size);
        listen(listener, 16);
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
        port = ntohs(address.sin_port);
        thread = std::thread([this] {
            for(;;) {
                int peer = accept(listener, nullptr, nullptr);
                if(peer < 0 || stop) {
                    if(peer >= 0) close(peer);
                    return;
                }
                char buffer[65536];
                while(read(peer, buffer, sizeof(buffer)) > 0) {
                }
                close(peer);
            }
        });
    }
    ~LoopbackSink() {
        stop = true;
        close(connect_loopback(port));
        thread.join();
        close(listener);
    }
    int listener = -1;
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;
};

void BM_RawTcpHostLoopback(benchmark::State& state) {
    LoopbackSink sink;
    raw_throughput(state, sink.port);
}
BENCHMARK(BM_RawTcpHostLoopback)->Unit(benchmark::kMillisecond)->UseRealTime();

/* Bare TCP through the link: connect to the bandwidth test server, close, until its close. */
void BM_RawTcpConnectionSetup(benchmark::State& state) {
    Device& d = device();
    if(!d.up) {
        state.SkipWithError("the USB link did not come up");
        return;
    }
    for(auto _ : state) {
        const int fd = connect_loopback(d.iperf_port);
        if(fd < 0) {
            state.SkipWithError("no connection");
            return;
        }
        shutdown(fd, SHUT_WR);
        char byte;
        while(read(fd, &byte, 1) > 0) {
        }
        close(fd);
    }
    state.SetItemsProcessed(int64_t(state.iterations()));
}
BENCHMARK(BM_RawTcpConnectionSetup)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
