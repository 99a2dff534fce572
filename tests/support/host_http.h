/* Small loopback clients for system tests: one HTTP/1.1 request per connection, and a raw TCP
 * stream (the shell port, or HTTP written by hand). */
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct HttpReply {
    int status = 0;   /* 0: no answer */
    std::string head; /* the status line and the header lines */
    std::string body;
    /* The value of header `name` (compared without case), empty when absent. */
    std::string header(const std::string& name) const;
};

/* Each waits at most `limit` between two pieces of the reply: a stepped clock advanced by many
 * ticks answers only once the device is idle again. */
HttpReply http_request(uint16_t port, const std::string& method, const std::string& path,
    const std::string& body = "", std::chrono::milliseconds limit = std::chrono::milliseconds(60000));
/* Sends `request` as it is and reads the reply until the server closes. */
HttpReply http_raw(uint16_t port, const std::string& request,
    std::chrono::milliseconds limit = std::chrono::milliseconds(60000));

/* A port that was free a moment ago, outside the range the machine takes client ports from, and
 * that no other test process of this machine is handed while this one lives. */
uint16_t free_loopback_port();

/* Claims `port` among the test processes of this machine: a descriptor that holds the claim until
 * it is closed or the process ends, or -1 while another process (or another claim of this one)
 * holds it. */
int claim_loopback_port(uint16_t port);

/* A blocking TCP connection to 127.0.0.1:`port` (closed on exec), or -1. */
int connect_loopback(uint16_t port);

class TcpStream {
public:
    explicit TcpStream(uint16_t port);
    ~TcpStream();
    bool connected() const { return fd_ >= 0; }
    /* False when the other end has closed or reset the connection. */
    bool send(const std::string& text);
    /* What arrived since the last call, without waiting. */
    std::string take();
    /* Whether the other end has closed the connection (seen by take or send). */
    bool closed() const { return closed_; }
    /* Waits up to `limit` for something to read or for the close. */
    void wait(std::chrono::milliseconds limit);

private:
    int fd_ = -1;
    bool closed_ = false;
};
