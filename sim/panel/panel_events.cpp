#include "panel/panel_events.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>

namespace panel {

namespace {

constexpr size_t kKept = 500;
constexpr const char* kDumpCommand = "input dump\r";
constexpr const char* kEventPrefix = "key: ";

std::mutex g_lock;
std::deque<std::string> g_lines;
uint64_t g_end = 0;
std::atomic<bool> g_running{false};
std::thread g_thread;

void keep(const std::string& line) {
    std::lock_guard guard(g_lock);
    g_lines.push_back(line);
    g_end++;
    if(g_lines.size() > kKept) g_lines.pop_front();
}

int connect_shell(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* One shell session: start the dump once the prompt shows, then collect its lines. */
void watch(int fd) {
    std::string pending;
    bool dumping = false;
    char buffer[2048];
    while(g_running) {
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, 200) < 0) return;
        if(!(p.revents & (POLLIN | POLLHUP))) continue;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) return;
        pending.append(buffer, size_t(n));
        if(!dumping && pending.find(">: ") != std::string::npos) {
            send(fd, kDumpCommand, strlen(kDumpCommand), MSG_NOSIGNAL);
            dumping = true;
        }
        size_t end;
        while((end = pending.find("\r\n")) != std::string::npos) {
            std::string line = pending.substr(0, end);
            pending.erase(0, end + 2);
            size_t at = line.find(kEventPrefix);
            if(dumping && at != std::string::npos) keep(line.substr(at));
        }
        if(pending.size() > 4096) pending.erase(0, pending.size() - 256);
    }
}

void run(uint16_t port) {
    while(g_running) {
        int fd = connect_shell(port);
        if(fd >= 0) {
            watch(fd);
            close(fd);
        }
        for(int i = 0; i < 10 && g_running; i++) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

} // namespace

void events_start(uint16_t cli_port) {
    if(g_running.exchange(true)) return;
    g_thread = std::thread(run, cli_port);
}

void events_stop(void) {
    if(!g_running.exchange(false)) return;
    g_thread.join();
}

std::vector<std::string> events_read(uint64_t from, uint64_t* next) {
    std::lock_guard guard(g_lock);
    uint64_t oldest = g_end - g_lines.size();
    if(from < oldest) from = oldest;
    *next = g_end;
    std::vector<std::string> out;
    for(uint64_t i = from; i < g_end; i++) out.push_back(g_lines[size_t(i - oldest)]);
    return out;
}

} // namespace panel
