/* The simulated device boots in stepped time; a frame drawn through the front display service
 * (the simulator's test command "sim_front_draw") shows in the panel's capture of the matrix
 * pixel for pixel, in the colours the LEDs emit. */
#include "sim_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <png.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "board/led_chain.h"
#include "front_display_encoding.h"
#include "front_test_pattern.h"
#include "host_http.h"

namespace {

constexpr uint32_t kBootTicks = 5000;

/* An RGB PNG of the given size, or an empty vector. */
std::vector<uint8_t> decode_rgb(const std::string& png, uint32_t width, uint32_t height) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if(!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    bool ok = image.width == width && image.height == height &&
              png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr);
    png_image_free(&image);
    return ok ? pixels : std::vector<uint8_t>{};
}

/* The matrix as its LEDs show frame `n` at full brightness, red, green, blue per pixel. */
std::vector<uint8_t> expected_capture(uint8_t n) {
    std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE> frame{};
    front_test_pattern(n, frame.data());
    std::array<uint16_t, FrontDisplayGammaSize> gamma{};
    front_display_gamma_build(gamma.data(), 100);
    std::vector<uint8_t> rgb(frame.size());
    for(size_t pixel = 0; pixel < frame.size() / 3; pixel++) {
        for(size_t colour = 0; colour < 3; colour++) {
            rgb[pixel * 3 + colour] = sim_led_chain_emitted_level(gamma[frame[pixel * 3 + 2 - colour]]);
        }
    }
    return rgb;
}

/* One line to the simulator's shell; the connection stays open while the command runs. */
class Shell {
public:
    explicit Shell(uint16_t port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    }
    ~Shell() { close(fd_); }
    bool send_line(const std::string& line) {
        std::string text = line + "\r\n";
        return connected_ && write(fd_, text.data(), text.size()) == ssize_t(text.size());
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

TEST(SystemFrontDisplay, AFrameDrawnThroughTheServiceShowsInThePanelsCapture) {
    TempStateDir state;
    SimProcess sim({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(sim.step_until_line("Front Display Service started", kBootTicks)) << sim.output();
    /* Nothing drawn yet: the matrix is dark. */
    HttpReply dark = http_request(sim.panel_port(), "GET", "/api/display/front.png");
    ASSERT_EQ(dark.status, 200);
    EXPECT_EQ(decode_rgb(dark.body, 72, 16), std::vector<uint8_t>(72 * 16 * 3, 0));

    Shell shell(sim.cli_port());
    for(uint8_t n : {uint8_t(3), uint8_t(200)}) {
        SCOPED_TRACE(int(n));
        ASSERT_TRUE(shell.send_line("sim_front_draw " + std::to_string(n)));
        const std::vector<uint8_t> expected = expected_capture(n);
        std::vector<uint8_t> shown;
        bool matched = sim.step_until([&] {
            shown = decode_rgb(http_request(sim.panel_port(), "GET", "/api/display/front.png").body, 72, 16);
            return shown == expected;
        }, 2000, 5);
        EXPECT_TRUE(matched) << sim.output();
    }
    /* The back panel's capture is there too, in its own size. */
    HttpReply back = http_request(sim.panel_port(), "GET", "/api/display/back.png");
    EXPECT_EQ(back.status, 200);
    EXPECT_EQ(sim.interrupt_and_wait(), 0);
}

} // namespace
