#include "host_http.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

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

} // namespace

HttpReply http_request(uint16_t port, const std::string& method, const std::string& path, const std::string& body) {
    HttpReply reply;
    int fd = connect_loopback(port);
    if(fd < 0) return reply;
    std::string request = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    if(!body.empty()) request += "Content-Type: application/json\r\n";
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string raw;
    char buffer[4096];
    for(;;) {
        pollfd p{fd, POLLIN, 0};
        // The 5000 ms limit applies to each wait, not the whole reply; after a timeout, whatever
        // has arrived is still parsed.
        if(poll(&p, 1, 5000) <= 0) break;
        ssize_t n = recv(fd, buffer, sizeof(buffer), 0);
        if(n <= 0) break;
        raw.append(buffer, size_t(n));
    }
    close(fd);
    if(raw.rfind("HTTP/1.", 0) != 0) return reply;
    // In "HTTP/1.1 200 OK" the first space is at index 8, so atoi starts at 9 and stops after 200.
    reply.status = atoi(raw.c_str() + raw.find(' ') + 1);
    size_t head_end = raw.find("\r\n\r\n");
    if(head_end != std::string::npos) reply.body = raw.substr(head_end + 4);
    return reply;
}

uint16_t free_loopback_port() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The zeroed address asks for port 0, so the kernel picks a free one, which getsockname reads
    // back.
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t size = sizeof(address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
    close(fd);
    return ntohs(address.sin_port);
}

TcpStream::TcpStream(uint16_t port) : fd_(connect_loopback(port)) {
    // Set after the blocking connect, so that recv in take() returns at once when nothing is
    // waiting.
    if(fd_ >= 0) fcntl(fd_, F_SETFL, O_NONBLOCK);
}

TcpStream::~TcpStream() {
    if(fd_ >= 0) close(fd_);
}

void TcpStream::send(const std::string& text) {
    if(fd_ >= 0) ::send(fd_, text.data(), text.size(), MSG_NOSIGNAL);
}

std::string TcpStream::take() {
    std::string out;
    char buffer[4096];
    ssize_t n;
    while(fd_ >= 0 && (n = recv(fd_, buffer, sizeof(buffer), 0)) > 0) out.append(buffer, size_t(n));
    return out;
}
