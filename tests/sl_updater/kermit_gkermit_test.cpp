/* The Kermit sender against another receiver: Debian's gkermit on a pseudo-terminal, which
 * writes what it received into a folder of its own. */
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "kermit.h"

namespace {

constexpr const char* kGkermit = "/usr/bin/gkermit";

struct Line {
    int fd = -1;
    std::string source;
    size_t position = 0;
    size_t longest_packet = 0; /* mark to check: what one send carried, less its end of line */

    static size_t read(void* context, uint8_t* buffer, size_t length) {
        auto* line = static_cast<Line*>(context);
        size_t n = std::min(length, line->source.size() - line->position);
        std::copy_n(line->source.data() + line->position, n, buffer);
        line->position += n;
        return n;
    }
    static size_t send(void* context, const uint8_t* data, size_t length) {
        auto* line = static_cast<Line*>(context);
        line->longest_packet = std::max(line->longest_packet, length - 1);
        size_t sent = 0;
        while(sent < length) {
            ssize_t n = write(line->fd, data + sent, length - sent);
            if(n <= 0) break;
            sent += size_t(n);
        }
        return sent;
    }
};

std::string file_with_every_byte(size_t size) {
    std::string s;
    for(size_t i = 0; i < size; i++) s.push_back(char((i * 31 + i / 256) & 0xFF));
    return s;
}

std::string zeros(size_t size) {
    return std::string(size, '\0');
}

struct Case {
    const char* name;
    const char* receive_length; /* gkermit's -e: 94 and less is normal packets only */
    std::string (*file)(size_t size);
    size_t size;
};

class GkermitTest : public testing::TestWithParam<Case> {};

TEST_P(GkermitTest, ReceivesTheFileByteForByte) {
    ASSERT_EQ(access(kGkermit, X_OK), 0) << kGkermit << " is missing: ./scripts/setup installs it";
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("kermit_gkermit_" + std::to_string(getpid()) + "_" + GetParam().name);
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);

    Line line;
    line.source = GetParam().file(GetParam().size);
    termios raw{};
    cfmakeraw(&raw);
    pid_t child = forkpty(&line.fd, nullptr, &raw, nullptr);
    ASSERT_GE(child, 0);
    if(child == 0) {
        if(chdir(dir.c_str()) != 0) _exit(2);
        /* Receive, binary, the receive length under test, no streaming, quiet. */
        execl(kGkermit, "gkermit", "-r", "-i", "-P", "-w", "-S", "-q", "-e", GetParam().receive_length, nullptr);
        _exit(3);
    }

    KermitIo io = {Line::read, Line::send};
    kermit_t* k = kermit_alloc(&io, &line);
    ASSERT_TRUE(kermit_start(k, 2));
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool ok = true;
    std::string heard; /* for the failure message */
    while(ok && kermit_is_active(k) && std::chrono::steady_clock::now() < deadline) {
        pollfd p = {line.fd, POLLIN, 0};
        if(poll(&p, 1, 100) <= 0) continue;
        uint8_t buffer[512];
        ssize_t n = read(line.fd, buffer, sizeof(buffer));
        if(n <= 0) break;
        heard.append(reinterpret_cast<const char*>(buffer), size_t(n));
        ok = kermit_feed_serial_data(k, buffer, size_t(n));
    }
    EXPECT_TRUE(ok) << "heard: " << heard;
    const bool done = kermit_is_done(k);
    EXPECT_TRUE(done) << "heard: " << heard;
    const size_t limit = std::stoul(GetParam().receive_length);
    EXPECT_LE(kermit_max_ext_packet_length(k), limit);
    EXPECT_LE(line.longest_packet, limit);
    kermit_free(k);

    int status = 0;
    /* After a whole transfer the receiver ends by itself, however long the host takes; only a
     * transfer that broke off leaves it waiting for more. */
    if(!done) kill(child, SIGKILL);
    waitpid(child, &status, 0);
    close(line.fd);

    std::ifstream in(dir / "FIRMWA.RPS", std::ios::binary);
    ASSERT_TRUE(in.good()) << "no FIRMWA.RPS in " << dir;
    std::string received((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(received.size(), line.source.size());
    EXPECT_TRUE(received == line.source);
    std::filesystem::remove_all(dir);
}

/* Zeros are what image padding looks like: every byte quoted, so every data packet is full. */
INSTANTIATE_TEST_SUITE_P(ReceiveLengths, GkermitTest,
    testing::Values(Case{"Long9000Zeros", "9000", zeros, 100000}, Case{"Long8995Zeros", "8995", zeros, 100000},
        Case{"Long9000EveryByte", "9000", file_with_every_byte, 70000},
        Case{"Long1000EveryByte", "1000", file_with_every_byte, 70000},
        Case{"Long200Zeros", "200", zeros, 5000}, Case{"Long9000OneByte", "9000", zeros, 1},
        Case{"Normal94Zeros", "94", zeros, 20000}, Case{"Normal60EveryByte", "60", file_with_every_byte, 3000},
        Case{"Normal40OneByte", "40", file_with_every_byte, 1}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

} // namespace
