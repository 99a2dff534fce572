/* Small loopback clients for system tests: one HTTP/1.1 request per connection, and a raw TCP
 * stream (the shell port). */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct HttpReply {
    int status = 0; /* 0: no answer */
    std::string body;
};

HttpReply http_request(uint16_t port, const std::string& method, const std::string& path,
    const std::string& body = "");

/* A port that was free a moment ago. */
uint16_t free_loopback_port();

class TcpStream {
public:
    explicit TcpStream(uint16_t port);
    ~TcpStream();
    bool connected() const { return fd_ >= 0; }
    void send(const std::string& text);
    /* What arrived since the last call, without waiting. */
    std::string take();

private:
    int fd_ = -1;
};
