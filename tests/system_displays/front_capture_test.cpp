/* The simulated device boots in stepped time; a frame drawn through the front display service
 * (the simulator's test command "sim_front_draw") shows in the panel's capture of the matrix
 * pixel for pixel, in the colours the LEDs emit. */
#include "sim_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "display_capture.h"
#include "display_test_patterns.h"
#include "front_display.h"
#include "host_http.h"

namespace {

constexpr uint32_t kBootTicks = 5000;

/* The matrix as its LEDs show pattern `n` at full brightness. */
std::vector<uint8_t> expected_capture(uint8_t n) {
    std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE> frame{};
    front_test_pattern(n, frame.data());
    return expected_front_capture(frame.data(), 100);
}

/* A WebSocket client of the panel's display stream: the handshake, then the server's frames
 * (unmasked, binary, at most 64 KiB each). */
class DisplayStream {
public:
    explicit DisplayStream(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval timeout{5, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if(connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) return;
        std::string request = "GET /ws/displays HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                              "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                              "Sec-WebSocket-Version: 13\r\n\r\n";
        if(write(fd_, request.data(), request.size()) != ssize_t(request.size())) return;
        std::string head;
        while(head.find("\r\n\r\n") == std::string::npos) {
            char c;
            if(read(fd_, &c, 1) != 1) return;
            head += c;
        }
        upgraded_ = head.rfind("HTTP/1.1 101", 0) == 0;
    }
    ~DisplayStream() { close(fd_); }
    bool upgraded() const { return upgraded_; }
    /* The next message's payload, or empty after the read timed out. */
    std::string next() {
        uint8_t header[2];
        if(!read_all(header, 2)) return {};
        size_t length = header[1] & 0x7F;
        if(length == 126) {
            uint8_t extended[2];
            if(!read_all(extended, 2)) return {};
            length = size_t(extended[0]) << 8 | extended[1];
        }
        std::string payload(length, '\0');
        return read_all(payload.data(), length) ? payload : std::string{};
    }

private:
    bool read_all(void* data, size_t size) {
        auto* p = static_cast<char*>(data);
        while(size > 0) {
            ssize_t n = read(fd_, p, size);
            if(n <= 0) return false;
            p += n;
            size -= size_t(n);
        }
        return true;
    }
    int fd_ = -1;
    bool upgraded_ = false;
};

TEST(SystemFrontDisplay, AFrameDrawnThroughTheServiceShowsInThePanelsCapture) {
    TempStateDir state;
    remove_welcome_animations(state.path());
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("Front Display Service started", kBootTicks)) << sim.output();
    /* Brightness control drives the matrix from the room's light: in bright light (five readings
     * to settle) it runs at full brightness, which the expected captures assume. */
    ASSERT_EQ(http_request(sim.panel_port(), "POST", "/api/light", "{\"lux\":100000}").status, 200);
    ASSERT_TRUE(sim.advance(7000));
    /* Nothing drawn yet: the matrix is dark. */
    HttpReply dark = http_request(sim.panel_port(), "GET", "/api/display/front.png");
    ASSERT_EQ(dark.status, 200);
    EXPECT_EQ(decode_png_rgb(dark.body, 72, 16), std::vector<uint8_t>(72 * 16 * 3, 0));

    /* The page's stream: both displays at once on connect, dark. */
    DisplayStream stream(sim.panel_port());
    ASSERT_TRUE(stream.upgraded());
    std::string first = stream.next(), second = stream.next();
    EXPECT_EQ(first, 'F' + std::string(72 * 16 * 3, '\0'));
    EXPECT_EQ(second.size(), 1u + 160 * 80);
    EXPECT_EQ(second[0], 'B');

    TcpStream shell(sim.cli_port());
    for(uint8_t n : {uint8_t(3), uint8_t(200)}) {
        SCOPED_TRACE(int(n));
        ASSERT_TRUE(shell.send("sim_front_draw " + std::to_string(n) + "\r\n"));
        const std::vector<uint8_t> expected = expected_capture(n);
        std::vector<uint8_t> shown;
        bool matched = sim.step_until([&] {
            shown = front_capture(sim.panel_port());
            return shown == expected;
        }, 2000, 5);
        EXPECT_TRUE(matched) << sim.output();
        /* Pushed without being asked: the stream's latest front image is the same picture. */
        std::string pushed;
        for(std::string m = stream.next(); !m.empty(); m = stream.next()) {
            if(m[0] == 'F') pushed = m.substr(1);
            if(pushed == std::string(expected.begin(), expected.end())) break;
        }
        EXPECT_EQ(pushed, std::string(expected.begin(), expected.end()));
    }
    /* The back panel's capture is there too, in its own size. */
    HttpReply back = http_request(sim.panel_port(), "GET", "/api/display/back.png");
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace
