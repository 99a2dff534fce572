/* The USB link from the outside, in real time: TCP through the computer on the cable to the
 * device's shell on port 23 and back, beside the same transfer over the host's own loopback, and
 * how fast shell connections are set up. One simulator process serves every benchmark. */
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "host_http.h"
#include "sim_process.h"

namespace {

/* One block: lines the shell echoes as they are typed and again as the command's output. */
constexpr int kLinesPerBlock = 40;

struct Device {
    TempStateDir state;
    std::unique_ptr<SimProcess> sim;
    bool up = false;
};

Device& device() {
    /* Destroyed at exit, which stops the simulator. */
    static Device d;
    static bool started = false;
    if(started) return d;
    started = true;
    d.sim = std::make_unique<SimProcess>(std::vector<std::string>{"--state", d.state.path(), "--clock", "real"});
    if(!d.sim->wait_for_line("Startup complete")) return d;
    for(int i = 0; i < 200 && !d.up; i++) {
        HttpReply reply = http_request(d.sim->panel_port(), "GET", "/api/usb_host");
        d.up = reply.body.find("\"leased\"") != std::string::npos;
        if(!d.up) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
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

void BM_ShellThroughUsbLink(benchmark::State& state) {
    Device& d = device();
    if(!d.up) {
        state.SkipWithError("the USB link did not come up");
        return;
    }
    TcpStream shell(d.sim->usb_cli_port());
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
BENCHMARK(BM_ShellThroughUsbLink)->Unit(benchmark::kMillisecond)->UseRealTime();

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

} // namespace

BENCHMARK_MAIN();
