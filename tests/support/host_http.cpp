#include "host_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>

int connect_loopback(uint16_t port) {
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


std::string HttpReply::header(const std::string& name) const {
    size_t at = head.find("\r\n");
    while(at != std::string::npos && at + 2 < head.size()) {
        size_t start = at + 2;
        size_t end = head.find("\r\n", start);
        std::string line = head.substr(start, end == std::string::npos ? std::string::npos : end - start);
        size_t colon = line.find(':');
        if(colon == name.size() && strncasecmp(line.c_str(), name.c_str(), colon) == 0) {
            size_t value = line.find_first_not_of(' ', colon + 1);
            return value == std::string::npos ? "" : line.substr(value);
        }
        at = end;
    }
    return "";
}

HttpReply http_raw(uint16_t port, const std::string& request, std::chrono::milliseconds limit) {
    HttpReply reply;
    int fd = connect_loopback(port);
    if(fd < 0) return reply;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[4096];
    for(;;) {
        pollfd p{fd, POLLIN, 0};
        if(poll(&p, 1, static_cast<int>(limit.count())) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) break;
        raw.append(buffer, size_t(n));
    }
    close(fd);
    if(raw.rfind("HTTP/1.", 0) != 0) return reply;
    reply.status = atoi(raw.c_str() + raw.find(' ') + 1);
    size_t head_end = raw.find("\r\n\r\n");
    reply.head = raw.substr(0, head_end);
    if(head_end != std::string::npos) reply.body = raw.substr(head_end + 4);
    return reply;
}

HttpReply http_request(uint16_t port, const std::string& method, const std::string& path, const std::string& body,
    std::chrono::milliseconds limit) {
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if(!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    return http_raw(port, request, limit);
}

namespace {

/* The machine's ephemeral range, from which every outgoing connection takes its local port. */
void ephemeral_range(unsigned* low, unsigned* high) {
    *low = 32768;
    *high = 60999;
    if(FILE* file = fopen("/proc/sys/net/ipv4/ip_local_port_range", "re")) {
        unsigned first = 0, last = 0;
        if(fscanf(file, "%u %u", &first, &last) == 2 && first <= last) {
            *low = first;
            *high = last;
        }
        fclose(file);
    }
}

/* Whether 127.0.0.1:`port` can be listened on now. Without SO_REUSEADDR, so a port that still
 * has a connection in TIME_WAIT counts as taken. */
bool port_listenable(uint16_t port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if(fd < 0) return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool free = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && listen(fd, 1) == 0;
    close(fd);
    return free;
}

/* Where the test processes of this machine (of every clone and build tree) mark the ports they
 * hand out. */
constexpr const char* kPortClaimDir = "/tmp/zoltbar-test-ports";

} // namespace

int claim_loopback_port(uint16_t port) {
    /* Open to every user of the machine (the umask would narrow it), and the lock files read-only,
     * so one user's tests can claim a port whose file another user's tests left behind. */
    if(mkdir(kPortClaimDir, 01777) == 0) chmod(kPortClaimDir, 01777);
    const std::string path = std::string(kPortClaimDir) + "/" + std::to_string(port);
    int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) return -1;
    if(flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

/* A port the kernel hands out for port 0 comes from the ephemeral range, where every client
 * connection of every process on the machine also takes its local port: a simulator that
 * listens on such a port a moment later (or again after its reset re-executes it) can find it
 * taken by some test's HTTP request. So ports come from just below that range, from a random
 * place per process and then in turn. Two test processes whose turns meet would each find the
 * same port free until one of them listens on it: a port is handed out only with its claim,
 * which this process holds until it ends (the programs it starts end before it). */
uint16_t free_loopback_port() {
    unsigned low = 0, high = 0;
    ephemeral_range(&low, &high);
    const unsigned window = 12000;
    const unsigned first = low > window + 1024 ? low - window : (high < 65535 - window ? high + 1 : 0);
    if(first != 0) {
        static std::mutex lock;
        static unsigned next = std::random_device{}() % window;
        std::lock_guard guard(lock);
        for(unsigned tries = 0; tries < window; tries++) {
            uint16_t port = static_cast<uint16_t>(first + next);
            next = (next + 1) % window;
            const int claim = claim_loopback_port(port);
            if(claim < 0) continue;
            if(port_listenable(port)) return port;
            close(claim);
        }
    }
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

TcpStream::TcpStream(uint16_t port) : fd_(connect_loopback(port)) {
    if(fd_ >= 0) fcntl(fd_, F_SETFL, O_NONBLOCK);
}

TcpStream::~TcpStream() {
    if(fd_ >= 0) close(fd_);
}

bool TcpStream::send(const std::string& text) {
    if(fd_ < 0 || closed_) return false;
    size_t sent = 0;
    while(sent < text.size()) {
        ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if(n > 0) {
            sent += size_t(n);
            continue;
        }
        if(n < 0 && errno == EAGAIN) {
            pollfd p{fd_, POLLOUT, 0};
            if(poll(&p, 1, 100) <= 0) return true; /* the peer does not read: the rest is dropped */
            continue;
        }
        closed_ = true;
        return false;
    }
    return true;
}

std::string TcpStream::take() {
    std::string out;
    char buffer[4096];
    while(fd_ >= 0 && !closed_) {
        ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
        if(n > 0) {
            out.append(buffer, size_t(n));
            continue;
        }
        if(n == 0 || errno != EAGAIN) closed_ = true;
        break;
    }
    return out;
}

void TcpStream::wait(std::chrono::milliseconds limit) {
    if(fd_ < 0 || closed_) return;
    pollfd p{fd_, POLLIN, 0};
    poll(&p, 1, int(limit.count()));
}
