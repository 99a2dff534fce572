/* The simulator's command line: what it refuses and why, --help, busy ports, and the addresses
 * it prints at start. Each case runs the program as a child with a bound on host time. */
#include "host_http.h"
#include "sim_process.h"
#include "tap_link/tap_link.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace {

struct Outcome {
    int status;         /* exit status; 124 when the bound ran out */
    std::string output; /* standard output and error together */
};

/* Runs the program with `args`, stopping it with SIGINT (a clean power-off) after `seconds`. */
Outcome run_sim(const std::string& args, int seconds = 10) {
    std::string command = "timeout --preserve-status -k 10 -s INT " + std::to_string(seconds) + " " ZOLTBAR_SIM_PATH " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    Outcome run{-1, ""};
    char buffer[4096];
    size_t got = 0;
    while((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) run.output.append(buffer, got);
    int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

/* A port of the loopback interface that is free now, or held while the Listener lives. */
class Listener {
public:
    Listener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(free_loopback_port());
        bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        listen(fd_, 1);
        socklen_t length = sizeof(address);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    ~Listener() { release(); }
    void release() {
        if(fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    std::string port() const { return std::to_string(port_); }

private:
    int fd_ = -1;
    uint16_t port_ = 0;
};

struct RefusedCase {
    const char* name;
    std::string args;
    std::string why;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

const RefusedCase kRefused[] = {
    {"AnUnknownOption", "--verbose", "zoltbar-sim: unknown option \"--verbose\"\n"},
    {"AMissingValue", "--state", "zoltbar-sim: --state needs a value\n"},
    {"AClockThatDoesNotExist", "--clock fast", "zoltbar-sim: --clock: \"fast\" is neither real nor stepped\n"},
    {"APortOutOfRange", "--cli-port 70000", "zoltbar-sim: --cli-port: \"70000\" is not a port number (1 to 65535)\n"},
    {"APortThatIsNoNumber", "--panel-port 80a", "zoltbar-sim: --panel-port: \"80a\" is not a port number (1 to 65535)\n"},
    {"OnePortForTwo", "--cli-port 4000 --panel-port 4000",
        "zoltbar-sim: --cli-port and --panel-port: both ask for port 4000\n"},
    {"OnePortForTheCableAndWifi", "--http-port 4001 --wifi-http-port 4001",
        "zoltbar-sim: --http-port and --wifi-http-port: both ask for port 4001\n"},
};

class SimOptionsRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(SimOptionsRefusedTest, SaysWhyAndShowsTheUsage) {
    TempStateDir state;
    Outcome run = run_sim("--state " + state.path() + " " + GetParam().args);
    EXPECT_EQ(run.status, 2) << run.output;
    EXPECT_EQ(run.output.rfind(GetParam().why + "usage: zoltbar-sim ", 0), 0u) << run.output;
    EXPECT_EQ(run.output.find("starting"), std::string::npos) << run.output;
}

INSTANTIATE_TEST_SUITE_P(Cases, SimOptionsRefusedTest, ::testing::ValuesIn(kRefused),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SimOptions, HelpPrintsTheUsageAndSucceeds) {
    Outcome run = run_sim("--help");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output.rfind("usage: zoltbar-sim [--state DIR] [--clock real|stepped] [--cli-port N] [--http-port N] "
                               "[--shell-port N]\n       [--panel-port N] [--wifi-cli-port N] [--wifi-http-port N] [--wav FILE]\n",
                  0),
        0u)
        << run.output;
}

/* A TAP interface for the USB link or the access point's network: refused without root or
 * /dev/net/tun, and for a name the machine would not take; nothing starts then. */
TEST(SimOptions, ATapNeedsRootAndAnInterfaceName) {
    const std::string unavailable = sim::tap_link_unavailable();
    const struct {
        const char* name;
        std::string why;
    } cases[] = {
        {"zbt/../x", unavailable.empty() ? "\"zbt/../x\" is not an interface name (1 to 15 letters, digits, '-', '_', '.')"
                                         : unavailable},
        {"name_of_sixteen1", unavailable.empty() ? "\"name_of_sixteen1\" is not an interface name (1 to 15 letters, "
                                                   "digits, '-', '_', '.')"
                                                 : unavailable},
    };
    for(const char* option : {"--usb-tap", "--wifi-tap"}) {
        for(const auto& c : cases) {
            SCOPED_TRACE(option);
            TempStateDir state;
            Outcome run = run_sim("--state " + state.path() + " " + option + " " + c.name);
            EXPECT_EQ(run.status, 2) << run.output;
            EXPECT_EQ(run.output.rfind("zoltbar-sim: " + std::string(option) + ": " + c.why + "\nusage: zoltbar-sim ", 0), 0u)
                << run.output;
            EXPECT_EQ(run.output.find("starting"), std::string::npos) << run.output;
        }
    }
}

/* Where TAP interfaces can be made: one interface is not two links' at once, and a name the
 * machine already uses for another kind of interface is refused with the machine's reason. */
TEST(SimOptions, TheTwoTapsAreTwoInterfacesOfTheirOwn) {
    if(std::string why = sim::tap_link_unavailable(); !why.empty()) GTEST_SKIP() << why;
    TempStateDir state;
    Outcome same = run_sim("--state " + state.path() + " --usb-tap zbsame --wifi-tap zbsame");
    EXPECT_EQ(same.status, 2) << same.output;
    EXPECT_EQ(same.output.rfind("zoltbar-sim: --usb-tap and --wifi-tap: both ask for interface zbsame\nusage: ", 0), 0u)
        << same.output;
    Outcome loopback = run_sim("--state " + state.path() + " --wifi-tap lo");
    EXPECT_EQ(loopback.status, 2) << loopback.output;
    EXPECT_NE(loopback.output.find("zoltbar-sim: --wifi-tap lo: TAP interface lo: "), std::string::npos)
        << loopback.output;
    EXPECT_EQ(loopback.output.find("Startup complete"), std::string::npos) << loopback.output;
}

/* The device runs on without what the busy port would serve, and says so. */
/* A state folder is one device: a second simulator on it is refused and leaves the first as it
 * was; once the first has ended the folder is free again. */
TEST(SimOptions, ASecondSimulatorOnTheSameStateFolderIsRefused) {
    TempStateDir state;
    SimProcess first({"--state", state.path(), "--clock", "stepped"});
    ASSERT_TRUE(first.step_until_line("Mounted /bkp", 5000)) << first.output();
    Outcome second = run_sim("--state " + state.path() + " --clock stepped");
    EXPECT_EQ(second.status, 2) << second.output;
    EXPECT_NE(second.output.find("zoltbar-sim: --state " + state.path() +
                                 ": the state folder is in use by another simulator (process "),
        std::string::npos)
        << second.output;
    EXPECT_EQ(second.output.find("starting with state"), std::string::npos) << second.output;
    EXPECT_TRUE(first.advance(10)) << first.output();
    EXPECT_EQ(first.interrupt_and_wait(), 0);
    SimProcess again({"--state", state.path(), "--clock", "stepped"});
    EXPECT_TRUE(again.step_until_line("Mounted /bkp", 5000)) << again.output();
    EXPECT_EQ(again.interrupt_and_wait(), 0);
}

TEST(SimOptions, ABusyPortNamesTheOptionThePortAndTheError) {
    const struct {
        const char* option;
        const char* other;
        const char* lost;
        const char* kept;
    } cases[] = {
        {"--shell-port", "--panel-port", "the shell is not offered", "zoltbar-sim: panel on http://127.0.0.1:"},
        {"--panel-port", "--shell-port", "the panel is not offered", "zoltbar-sim: shell on 127.0.0.1:"},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.option);
        TempStateDir state;
        Listener busy;
        Listener other;
        other.release();
        Outcome run = run_sim("--state " + state.path() + " --clock stepped " + c.option + " " + busy.port() + " " +
                                  c.other + " " + other.port(),
            2);
        EXPECT_EQ(run.status, 0) << run.output;
        std::string why = "zoltbar-sim: " + std::string(c.option) + " " + busy.port() +
                          ": cannot listen on 127.0.0.1:" + busy.port() + ": Address already in use; " + c.lost + "\n";
        EXPECT_NE(run.output.find(why), std::string::npos) << run.output;
        EXPECT_NE(run.output.find(c.kept + other.port() + "\n"), std::string::npos) << run.output;
    }
}

/* The ports given to simulators must never be ones the machine hands out as the local port of
 * a client connection: one taken that way while a simulator starts, or restarts after its reset,
 * leaves it without its panel. */
TEST(SimOptions, TestPortsAreFreeAndOutsideTheClientPortRange) {
    unsigned low = 0, high = 0;
    FILE* file = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r");
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(fscanf(file, "%u %u", &low, &high), 2);
    fclose(file);
    std::vector<Listener> held(20);
    for(size_t i = 0; i < held.size(); i++) {
        unsigned port = std::stoul(held[i].port());
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
        for(size_t j = 0; j < i; j++) EXPECT_NE(held[i].port(), held[j].port());
    }
    /* Each Listener got its port: none of them found it taken. */
    for(auto& listener : held) {
        TcpStream stream(static_cast<uint16_t>(std::stoul(listener.port())));
        EXPECT_TRUE(stream.connected()) << listener.port();
    }
}

/* Test processes run side by side, each from its own place in the same window of ports: where
 * two meet, both found a port free until one listened on it. A port handed out here is held
 * against every other process, and given up with the process. */
TEST(SimOptions, APortHandedOutIsNotHandedToAnotherTestProcess) {
    std::vector<uint16_t> ports;
    for(int i = 0; i < 8; i++) ports.push_back(free_loopback_port());
    auto claims_in_another_process = [&ports] {
        const pid_t child = fork();
        if(child == 0) {
            int claimed = 0;
            for(uint16_t port : ports) claimed += claim_loopback_port(port) >= 0 ? 1 : 0;
            _exit(claimed);
        }
        int status = 0;
        waitpid(child, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    EXPECT_EQ(claims_in_another_process(), 0);
    /* A claim that ends (as with its process) frees the port for the others. */
    const pid_t holder = fork();
    if(holder == 0) {
        const int claim = claim_loopback_port(1); /* a port no test is handed */
        _exit(claim >= 0 ? 0 : 1);
    }
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const int again = claim_loopback_port(1);
    EXPECT_GE(again, 0) << "the ended process still holds its claim";
    if(again >= 0) close(again);
}

size_t occurrences(const std::string& text, const std::string& part) {
    size_t count = 0;
    for(size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) count++;
    return count;
}

/* A new board starts twice: the first start clears an option byte, whose reload resets the chip. */
TEST(SimOptions, TheStartSaysWhereThePanelAndTheShellAreAndWhyANewBoardResetsOnce) {
    TempStateDir state;
    Listener cli, panel;
    cli.release();
    panel.release();
    Outcome run = run_sim("--state " + state.path() + " --clock stepped --shell-port " + cli.port() + " --panel-port " +
                          panel.port(),
        2);
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("zoltbar-sim: panel on http://127.0.0.1:" + panel.port() + "\n"), std::string::npos)
        << run.output;
    EXPECT_NE(run.output.find("zoltbar-sim: shell on 127.0.0.1:" + cli.port() + "\n"), std::string::npos) << run.output;
    EXPECT_EQ(occurrences(run.output, "zoltbar-sim: starting with state"), 2u) << run.output;
    EXPECT_EQ(occurrences(run.output,
                  "[I][MivoHalFlash] \x1b[0mClearing the PA15 pull-up option (USB-PD CC1): the option-byte reload "
                  "resets the chip once"),
        1u)
        << run.output;
}

} // namespace
