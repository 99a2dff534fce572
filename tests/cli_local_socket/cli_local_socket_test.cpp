/* The simulator's shell on a loopback port, driven by byte scripts from a host socket while the
 * clock is stepped. */
#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "cli/system/cli_system.h"
#include "cli_local_socket.h"
#include "heap_leak_check.h"
#include "mivo_test.h"

namespace {

/* New connections are looked for every 100 ms, bytes every 10 ms. */
constexpr KernelTick kAcceptTicks = 150;
constexpr KernelTick kReplyTicks = 50;
const std::string kPrompt = "\r\n>: ";

class CliLocalSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        /* The sessions' service and the command registry stay for good, as on the device. */
        mivo_test::LastingSetUp set_up;
        mivo_test::boot();
        ASSERT_TRUE(cli_local_socket_start(0));
        mivo_test::start();
        ASSERT_TRUE(mivo_test::run([] { cli_on_system_start(); }));
    }
    void TearDown() override {
        /* The test's clients are gone: their sessions see it, end and give back what they took. */
        mivo_test::advance(kAcceptTicks);
        mivo_test::shutdown();
        cli_local_socket_stop();
    }
};

/* A person at a terminal, on the host side of the socket. */
class Client {
public:
    Client() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(cli_local_socket_port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
        fcntl(fd_, F_SETFL, O_NONBLOCK);
        /* Each send leaves at once: the clock moves faster than the host would hold one back. */
        int yes = 1;
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof(yes));
    }
    ~Client() { close(fd_); }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    bool connected() const { return connected_; }
    /* Sends the bytes, lets the device run for `ticks` and returns what came back. */
    std::string exchange(const std::string& bytes, KernelTick ticks = kReplyTicks) {
        if(!bytes.empty()) send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        mivo_test::advance(ticks);
        return drain();
    }
    /* The device closed the connection (after what drain() returned). */
    bool closed_by_device() {
        drain();
        return eof_;
    }
    /* The connection is gone for good as seen without sending anything: what a client that
     * still reads its own input (nc on a raw terminal) needs to see to end. */
    bool hung_up() {
        mivo_test::advance(kReplyTicks);
        pollfd state = {fd_, POLLIN, 0};
        return poll(&state, 1, kHostQuietMs) > 0 && (state.revents & (POLLHUP | POLLERR)) != 0;
    }

private:
    /* The device has sent everything by now; the host's loopback may still be carrying the
     * last bytes, so this reads until the socket stays empty for a moment. */
    std::string drain() {
        std::string out;
        char buffer[4096];
        pollfd readable = {fd_, POLLIN, 0};
        while(!eof_ && poll(&readable, 1, kHostQuietMs) > 0) {
            ssize_t got = recv(fd_, buffer, sizeof(buffer), 0);
            if(got > 0) {
                out.append(buffer, size_t(got));
            } else if(got == 0) {
                eof_ = true;
            } else if(errno != EAGAIN && errno != EINTR) {
                break;
            }
        }
        return out;
    }
    static constexpr int kHostQuietMs = 20;
    int fd_;
    bool connected_ = false;
    bool eof_ = false;
};

TEST_F(CliLocalSocketTest, AConnectionGetsTheGreetingAndAPrompt) {
    Client client;
    ASSERT_TRUE(client.connected());
    std::string greeting = client.exchange("", kAcceptTicks);
    EXPECT_TRUE(std::regex_match(greeting,
        std::regex("\r\n(\033\\[[0-9;]+m[^\r\n]*\r\n){5}"
                   "\r\nWelcome to the Zolt Bar command line\\. Type `help` for the list of commands\\.\r\n"
                   "Firmware version: \\S+ \\S+ \\([0-9a-f]+(-dirty)? built on [0-9-]+\\)\r\n"
                   "\r\n>: ")))
        << greeting;
}

struct Step {
    std::string send;
    std::string reply;
};

struct ScriptCase {
    const char* name;
    std::vector<Step> steps;
};

void PrintTo(const ScriptCase& c, std::ostream* out) {
    *out << c.name;
}

const ScriptCase kScripts[] = {
    {"RunACommand", {{"echo hi\r", "echo hi\r\nhi\r\n" + kPrompt}}},
    {"EditWithEscapeSequences",
        {{"eho hi\033[H\033[Cc", "eho hi\033[4G\033[1C\033[4hc\033[4l"}, {"\r", "\r\nhi\r\n" + kPrompt}}},
    {"CtrlCDropsTheLine", {{"abc\x03", "abc^C" + kPrompt}, {"\r", kPrompt}}},
    {"TabCompletesACommand", {{"upt\t", "upt\033[1G>: uptime\033[0K\033[10G"}}},
    {"UpRecallsTheLastCommand", {{"echo one\r", "echo one\r\none\r\n" + kPrompt}, {"\033[A", "\033[1G>: echo one\033[0K"}}},
    {"CtrlCStopsARunningCommand",
        {{"log\r",
             "log\r\nCurrent log level: info\r\nUse <log ?> to list available log levels\r\n"
             "Press CTRL+C to stop...\r\n"},
            {"\x03", kPrompt}}},
    {"AMissingCommand", {{"nope\r", "nope\r\n\033[31mcould not find command `nope`, try `help`\033[0m" + kPrompt}}},
};

class CliLocalSocketScriptTest : public CliLocalSocketTest, public ::testing::WithParamInterface<ScriptCase> {};

TEST_P(CliLocalSocketScriptTest, RepliesByteForByte) {
    Client client;
    client.exchange("", kAcceptTicks);
    for(const Step& step : GetParam().steps) {
        EXPECT_EQ(client.exchange(step.send, 200), step.reply);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLocalSocketScriptTest, ::testing::ValuesIn(kScripts),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliLocalSocketTest, ExitClosesTheConnection) {
    Client client;
    client.exchange("", kAcceptTicks);
    /* The last words and the end of the stream come first, the reset after them. */
    EXPECT_EQ(client.exchange("exit\r"), "exit\r\n");
    EXPECT_TRUE(client.closed_by_device());
    EXPECT_TRUE(client.hung_up());
}

/* A key sequence the client's reads cut in two, the rest coming `gap` ticks later. */
struct SplitCase {
    const char* name;
    std::string first;
    KernelTick gap;
    std::string rest;
    std::string reply; /* to both parts, after "echo one" ran */
};

void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

const SplitCase kSplits[] = {
    {"UpAfterTheEscape", "\033", 20, "[A", "\033[1G>: echo one\033[0K"},
    {"UpAfterTheBracket", "\033[", 50, "A", "\033[1G>: echo one\033[0K"},
    {"CtrlLeftBeforeItsLetter", "x\033[1;5", 30, "D", "x\033[4G"},
    {"AltXInsertsNothing", "\033", 40, "x", ""},
    /* Held back for a while only: then the Escape is a key of its own, and x is typed. */
    {"ALoneEscapeIsTheEscapeKey", "\033", 300, "x", "x"},
};

class CliLocalSocketSplitTest : public CliLocalSocketTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(CliLocalSocketSplitTest, ASequenceCutBetweenReadsIsNeverTakenAsText) {
    const SplitCase& c = GetParam();
    Client client;
    client.exchange("", kAcceptTicks);
    ASSERT_EQ(client.exchange("echo one\r", 200), "echo one\r\none\r\n" + kPrompt);
    std::string reply = client.exchange(c.first, c.gap);
    reply += client.exchange(c.rest, 200);
    EXPECT_EQ(reply, c.reply);
}

INSTANTIATE_TEST_SUITE_P(Cases, CliLocalSocketSplitTest, ::testing::ValuesIn(kSplits),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CliLocalSocketTest, FourSessionsAtATimeAndAClosedOneMakesRoom) {
    std::vector<std::unique_ptr<Client>> clients;
    for(int i = 0; i < 5; i++) clients.push_back(std::make_unique<Client>());
    mivo_test::advance(kAcceptTicks);
    std::vector<std::string> greetings;
    for(auto& client : clients) greetings.push_back(client->exchange("", 1));
    int served = 0;
    for(int i = 0; i < 5; i++) {
        if(greetings[i].ends_with(kPrompt)) {
            served++;
        } else {
            EXPECT_EQ(greetings[i], "Too many CLI sessions, try again later\r\n");
            EXPECT_TRUE(clients[i]->closed_by_device());
            clients[i].reset();
        }
    }
    EXPECT_EQ(served, 4);

    /* A client that goes away ends its session and frees its place. */
    for(auto& client : clients) {
        if(client) {
            client.reset();
            break;
        }
    }
    mivo_test::advance(kReplyTicks);
    Client late;
    EXPECT_TRUE(late.exchange("", kAcceptTicks).ends_with(kPrompt));
    EXPECT_EQ(late.exchange("echo still here\r"), "echo still here\r\nstill here\r\n" + kPrompt);
}

} // namespace
