/* The command "netstat" and the guard against connections over the stack's loopback. */
#include <regex>
#include <string>
#include <vector>

#include "command_run.h"
#include "lwip/api.h"
#include "lwip/memp.h"
#include "lwip/priv/memp_priv.h"
#include "lwip/stats.h"
#include "mivo/core/kernel.h"
#include "network.h"
#include "network_fixture.h"

using namespace network_test;
using mivo_test::CommandRun;

namespace {

class NetstatTest : public NetworkTest {};

// The tests compare the command's output with this text in full, both for a help request and after
// an "Unknown argument" line, so a change to one word, space or CRLF in the command has to be made
// here too.
constexpr const char* kHelp =
    "Usage: netstat [options]\r\n"
    "Print network stack state.\r\n"
    "Options:\r\n"
    "  -c, --continuous    Continuous output mode (refresh every 1s)\r\n"
    "  -s, --stats         Show lwIP buffer statistics\r\n"
    "  -h, --help          Show this help message\r\n";

TEST_F(NetstatTest, HelpAndUnknownWords) {
    struct Case {
        const char* args;
        std::string expected;
    };
    // In the last case a valid -s stands before the bad word and -c after it, yet only the report
    // and the help are expected: one unknown word keeps the command from printing statistics or
    // starting to repeat.
    const Case cases[] = {
        {"-h", kHelp},
        {"--help", kHelp},
        {"-x", std::string("Unknown argument: -x\r\n") + kHelp},
        {"-s --bogus -c", std::string("Unknown argument: --bogus\r\n") + kHelp},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(run([&] {
            CommandRun netstat(netstat_cli_command_entry, c.args);
            EXPECT_EQ(netstat.read(), c.expected) << c.args;
        }));
    }
}

TEST_F(NetstatTest, StatsPrintEveryPoolWithItsFigures) {
    ASSERT_TRUE(run([] {
        CommandRun netstat(netstat_cli_command_entry, "-s");
        const std::string out = netstat.read();
        const std::string header = "Pool                   Used  Total Watermark Errors  %Util\033[0K\r\n";
        // This has to be an ASSERT: the search below starts header.size() characters into the
        // output, which would lie past the end if the output were shorter than the header.
        ASSERT_EQ(out.substr(0, header.size()), header);
        std::vector<std::string> names;
        // The slash in the name class is there for "PBUF_REF/ROM". The iterator skips text that
        // does not match, so a badly formed row raises no error here but is missed in the count of
        // names below.
        const std::regex row("([A-Z_/]+) +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+) +([0-9]+)\033\\[0K\r\n");
        for(auto it = std::sregex_iterator(out.begin() + header.size(), out.end(), row); it != std::sregex_iterator();
            ++it) {
            const std::smatch& m = *it;
            names.push_back(m[1]);
            const unsigned used = std::stoul(m[2]);
            const unsigned total = std::stoul(m[3]);
            // The percentage is a whole number, rounded down: 3 used of 64 gives 300 / 64 = 4. A
            // pool with a total of 0 has to show 0, which also keeps the division from running.
            EXPECT_EQ(std::stoul(m[6]), total == 0 ? 0 : used * 100 / total) << m[1];
        }
        // The fixed positions read next, front(), [12] and back(), exist only if the count is
        // right, so a wrong count ends the body here.
        ASSERT_EQ(names.size(), 15u) << out;
        EXPECT_EQ(names.front(), "RAW_PCB");
        EXPECT_EQ(names[12], "SYS_TIMEOUT");
        EXPECT_EQ(names.back(), "PBUF_POOL");
    }));
}

TEST_F(NetstatTest, ContinuousStatsRefreshEverySecondUntilCtrlC) {
    ASSERT_TRUE(run([] {
        CommandRun netstat(netstat_cli_command_entry, "-s -c");
        // With one frame at once and one after each second, frames fall at about 0, 1000 and 2000
        // ms, so 2500 ms hold three and leave half a second of margin on either side.
        const std::string out = netstat.take(2500);
        size_t frames = 0;
        // Each frame starts by moving the cursor to the top left corner, directly followed by the
        // table header. Searching for both together counts redraws and not other uses of the word
        // Pool.
        for(size_t at = out.find("\033[1;1HPool"); at != std::string::npos; at = out.find("\033[1;1HPool", at + 1)) {
            ++frames;
        }
        EXPECT_EQ(frames, 3u) << out;
        EXPECT_NE(out.find("PBUF_POOL"), std::string::npos);
        // This sequence erases from the cursor to the end of the screen, so nothing older stays
        // visible below the table.
        EXPECT_NE(out.find("\033[0J"), std::string::npos);
        EXPECT_FALSE(netstat.finished());
        netstat.send("\x03");
        // The wait is longer than one refresh period, so a command that looks at its input only
        // between two frames still has time to end.
        mivo_delay_ms(1100);
        EXPECT_TRUE(netstat.finished());
    }));
}

/* A netconn listener on 127.0.0.1 and clients of it, on a thread prepared for the stack. */
/* 127.0.0.1 */
const ip_addr_t* loopback_address() {
    // Static, because callers get a pointer to it that must stay valid after the return.
    static ip_addr_t address = IPADDR4_INIT_BYTES(127, 0, 0, 1);
    return &address;
}

// Construct and destroy it on the same thread, since the netconn semaphore it sets up belongs to
// the calling thread. Netconns made through it have to be deleted before it goes out of scope.
struct Loopback {
    Loopback() {
        netconn_thread_init();
        listener = netconn_new(NETCONN_TCP);
        // Port 0 lets the stack choose a free port. The netconn_getaddr call below reads the
        // choice back, its last argument 1 asking for the local end.
        EXPECT_EQ(netconn_bind(listener, loopback_address(), 0), ERR_OK);
        EXPECT_EQ(netconn_listen(listener), ERR_OK);
        ip_addr_t address;
        EXPECT_EQ(netconn_getaddr(listener, &address, &port, 1), ERR_OK);
    }
    ~Loopback() {
        // Deleting a netconn waits on the thread's semaphore, so the listener goes first and the
        // semaphore after it.
        netconn_delete(listener);
        netconn_thread_cleanup();
    }
    // The caller owns the result and must pass it to netconn_delete. The call returns when the
    // handshake is done, which needs no netconn_accept, so one thread can play both client and
    // server.
    struct netconn* connect() {
        struct netconn* client = netconn_new(NETCONN_TCP);
        EXPECT_EQ(netconn_connect(client, loopback_address(), port), ERR_OK);
        return client;
    }
    struct netconn* listener = nullptr;
    u16_t port = 0;
};

std::string netstat_once() {
    CommandRun netstat(netstat_cli_command_entry, "");
    return netstat.read();
}

TEST_F(NetstatTest, AListenerShowsItsWaitingConnectionsAndEachConnectionItsEnds) {
    ASSERT_TRUE(run([] {
        Loopback loopback;
        struct netconn* a = loopback.connect();
        struct netconn* b = loopback.connect();
        const std::string port = std::to_string(loopback.port);
        std::string out = netstat_once();
        EXPECT_EQ(out.rfind("Proto  Recv-Q Send-Q Local Address          Foreign Address        State\033[0K\r\n", 0), 0u)
            << out;
        // In a listener's row Recv-Q counts connections not yet accepted: two clients have
        // connected and none is accepted, so 2. After the one netconn_accept below, the same
        // column has to show 1.
        const std::string listen_row = "TCP    2      0      127.0.0.1:" + port;
        EXPECT_NE(out.find(listen_row), std::string::npos) << out;
        EXPECT_TRUE(std::regex_search(out, std::regex("TCP    2      0      127\\.0\\.0\\.1:" + port +
                                                        " +\\*:\\* +LISTEN\033\\[0K\r\n")))
            << out;
        /* Both ends of each connection, established. */
        EXPECT_TRUE(std::regex_search(
            out, std::regex("TCP    0      0      127\\.0\\.0\\.1:[0-9]+ +127\\.0\\.0\\.1:" + port + " +ESTABLISHED")))
            << out;

        struct netconn* served = nullptr;
        ASSERT_EQ(netconn_accept(loopback.listener, &served), ERR_OK);
        out = netstat_once();
        EXPECT_NE(out.find("TCP    1      0      127.0.0.1:" + port), std::string::npos) << out;
        netconn_delete(served);
        netconn_delete(a);
        netconn_delete(b);
    }));
}

TEST_F(NetstatTest, ABurstOfClosedConnectionsInTimeWaitIsNoOverload) {
    ASSERT_TRUE(run([] {
        Loopback loopback;
        // The count lies above the guard's limit of 75 %, which is 48 of 64, so a guard that
        // counted TIME-WAIT ends as used would report an overload.
        constexpr int kConnections = 56; /* 87 % of the TCP_PCB pool, left in TIME-WAIT */
        for(int i = 0; i < kConnections; ++i) {
            struct netconn* client = loopback.connect();
            struct netconn* served = nullptr;
            ASSERT_EQ(netconn_accept(loopback.listener, &served), ERR_OK);
            /* The client closes first, so its end waits in TIME-WAIT. */
            netconn_delete(client);
            struct netbuf* buf = nullptr;
            // ERR_CLSD shows that the client's close has arrived. The served end therefore closes
            // second and does not enter TIME-WAIT itself, so each turn leaves one waiting end
            // behind. No data was sent, so there is no buffer to free.
            EXPECT_EQ(netconn_recv(served, &buf), ERR_CLSD);
            netconn_delete(served);
        }
        // Gives the stack time to exchange the final segments of the last connections.
        mivo_delay_ms(100);
        const std::string out = netstat_once();
        size_t waiting = 0;
        for(size_t at = out.find("TIME-WAIT"); at != std::string::npos; at = out.find("TIME-WAIT", at + 1)) ++waiting;
        // At least, not exactly: the stack is shared by the whole program, so ends from earlier
        // tests may still be waiting.
        EXPECT_GE(waiting, static_cast<size_t>(kConnections)) << out;
        // Shows that the pool really is at 75 % or more, so that the false expected from the guard
        // below cannot come from low use.
        EXPECT_GE(memp_pools[MEMP_TCP_PCB]->stats->used, 48u);
        mivo_test::LogCapture log;
        EXPECT_FALSE(netstat_is_overloaded(NetstatLogOnOverload)) << log.text();

        /* The stack hands TIME-WAIT ends to new connections, so a new one still works. */
        struct netconn* client = loopback.connect();
        struct netconn* served = nullptr;
        ASSERT_EQ(netconn_accept(loopback.listener, &served), ERR_OK);
        netconn_delete(client);
        netconn_delete(served);
    }));
}

} // namespace
