/* The shell on TCP port 23, reached by a TCP client inside the test over the stack's loopback,
 * with the system controls on a running storage service deciding about clients over Wi-Fi. */
#include <atomic>
#include <string>
#include <vector>

#include "card/card.h"
#include "cli/cli_registry.h"
#include "cli/system/cli_system.h"
#include "cli_socket.h"
#include "cli_socket_telnet.h"
#include "hal_test.h"
#include "lwip/api.h"
#include "lwip/netif.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "network.h"
#include "network_fixture.h"
#include "storage_fixture.h"
#include "sysctl.h"
#include "toolbox/pipe/pipe.h"

using namespace network_test;

namespace {

// Shared by the sink, which stops after this many bytes, and by the test that sends them; both
// sides must agree or the sink keeps waiting for more.
constexpr size_t kPasteSize = 20 * 1024;

/* "sink": says it is ready, then reads the paste slowly (far slower than the client sends) and
 * reports how much arrived and a checksum. */
void sink_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)args;
    (void)context;
    const char ready[] = "ready\r\n";
    // The size less one keeps the string's closing zero byte off the wire.
    pipe_send(pipe, ready, sizeof(ready) - 1);
    size_t got = 0;
    uint32_t sum = 0;
    uint8_t chunk[512];
    while(got < kPasteSize) {
        const size_t n = pipe_receive(pipe, chunk, sizeof(chunk));
        // Nothing received means that no more will come, as when the client is gone; without this
        // exit the loop would never end.
        if(n == 0) break;
        // The checksum depends on the order as well as on the bytes: 1 then 2 gives 1 * 31 + 2 =
        // 33, while 2 then 1 gives 63. It wraps at 32 bits, and the test computes it the same way.
        for(size_t i = 0; i < n; ++i) sum = sum * 31 + chunk[i];
        got += n;
        // At no more than 512 bytes a turn, 20480 bytes take at least 40 turns, so about 200 ms or
        // longer; meanwhile the data has to back up towards the client.
        mivo_delay_ms(5);
    }
    char line[64];
    const int length = snprintf(line, sizeof(line), "got %zu sum %u\r\n", got, static_cast<unsigned>(sum));
    pipe_send(pipe, line, static_cast<size_t>(length));
}

/* "peek": says it is ready, reads the next 4 bytes and shows them in hex. */
void peek_command(PipeSide* pipe, MivoString* args, void* context) {
    (void)args;
    (void)context;
    const char ready[] = "ready\r\n";
    pipe_send(pipe, ready, sizeof(ready) - 1);
    uint8_t bytes[4];
    size_t got = 0;
    // A receive may bring fewer bytes than asked for, so the loop goes on behind those already
    // stored until it has 4.
    while(got < sizeof(bytes)) {
        const size_t n = pipe_receive(pipe, bytes + got, sizeof(bytes) - got);
        if(n == 0) break;
        got += n;
    }
    char line[64];
    int length = snprintf(line, sizeof(line), "peeked");
    // Each byte adds three characters, so the whole line has at most 6 + 12 + 2 = 20 and fits the
    // buffer. The bytes are unsigned, so 255 prints as "ff".
    for(size_t i = 0; i < got; i++) length += snprintf(line + length, sizeof(line) - size_t(length), " %02x", bytes[i]);
    length += snprintf(line + length, sizeof(line) - size_t(length), "\r\n");
    pipe_send(pipe, line, static_cast<size_t>(length));
}

// The board and the services are set up once for the whole suite and shared by its tests, so a
// test has to put back any setting it changes, such as the log level or the Wi-Fi switch.
class CliSocketTest : public NetworkTest {
protected:
    static void SetUpTestSuite() {
        board = new hal_test::FreshBoard();
        sim_card_write_config("ok", 8192, 0);
        // The card is configured before the storage service starts, and the service runs before
        // the system controls that work on it.
        ASSERT_NE(storage_test::start_storage_service(), nullptr);
        ASSERT_TRUE(run([] {
            sysctl_on_system_start();
            // The commands are added and the registry is published as a record before the socket
            // service starts, so the first session already finds them.
            CliRegistry* registry = cli_registry_alloc();
            cli_registry_add_command(registry, "sink", CliCommandFlagDefault, sink_command, nullptr);
            cli_registry_add_command(registry, "peek", CliCommandFlagDefault, peek_command, nullptr);
            mivo_record_create(CLI_RECORD, registry);
            cli_socket_on_system_start();
        }));
    }
    static inline hal_test::FreshBoard* board = nullptr;
};

// The address is static because callers get a pointer to it, which must stay valid after the
// return.
const ip_addr_t* loopback_address() {
    static ip_addr_t address = IPADDR4_INIT_BYTES(127, 0, 0, 1);
    return &address;
}

/* The Wi-Fi interface's address: a client inside the test reaches it through the stack's
 * loopback of the interface's own address. */
const ip_addr_t* wifi_address() {
    static ip_addr_t address = IPADDR4_INIT_BYTES(10, 9, 0, 1);
    return &address;
}

/* Nothing leaves the interface: only its own address is used, and that loops back. */
err_t drop_output(struct netif*, struct pbuf*, const ip4_addr_t*) {
    // Reports success though nothing is sent. The packet still belongs to the caller, as lwIP
    // expects of an output function, so it is not freed here.
    return ERR_OK;
}

// netif_add calls this while it adds the interface, and any result but ERR_OK would make it return
// null. The name set here marks the interface as the Wi-Fi one.
err_t init_as_wifi(struct netif* netif) {
    network_netif_assign_name(netif, NetworkNetifWifi);
    netif->mtu = 1500;
    netif->output = drop_output;
    return ERR_OK;
}

/* The interface "WL", up with its address for as long as it lives. */
struct WifiInterface {
    WifiInterface() {
        static const ip4_addr_t mask = IPADDR4_INIT_BYTES(255, 255, 255, 0);
        // lwIP's netif functions may be called only with the core lock held or on the stack's own
        // thread, and this runs on the test's thread.
        with_core_lock([&] {
            EXPECT_NE(netif_add(&netif, ip_2_ip4(wifi_address()), &mask, nullptr, nullptr, init_as_wifi, tcpip_input),
                nullptr);
            // lwIP counts an interface as usable only when it is both set up and has its link up.
            netif_set_up(&netif);
            netif_set_link_up(&netif);
        });
    }
    ~WifiInterface() {
        with_core_lock([&] { netif_remove(&netif); });
    }
    struct netif netif = {};
};

/* A telnet-like client on the body's thread. */
struct Client {
    explicit Client(const ip_addr_t* server = loopback_address()) {
        conn = netconn_new(NETCONN_TCP);
        EXPECT_EQ(netconn_connect(conn, server, CLI_SOCKET_PORT), ERR_OK);
        // A short receive time-out lets read_until look at its own deadline about every 20 ms
        // instead of blocking until data comes.
        netconn_set_recvtimeout(conn, 20);
    }
    // A test that deletes the connection itself must set conn to null, or it would be deleted
    // twice.
    ~Client() {
        if(conn != nullptr) netconn_delete(conn);
    }
    void send(const std::string& bytes) {
        size_t written = 0;
        // The call blocks until the stack has taken all the bytes, so a slow peer holds the client
        // here. NETCONN_COPY makes the stack keep its own copy, so a temporary string may be
        // passed.
        EXPECT_EQ(netconn_write_partly(conn, bytes.data(), bytes.size(), NETCONN_COPY, &written), ERR_OK);
        EXPECT_EQ(written, bytes.size());
    }
    /* Reads until `text` appeared (true) or the peer closed or `ms` passed (false). */
    bool read_until(const std::string& text, uint32_t ms = 5000) {
        const uint32_t start = mivo_get_tick();
        // Received text is kept for the client's whole life, so a text that came earlier matches
        // at once; to wait for a second one, look for something new. The search comes before the
        // check for a close, so text that arrived just before the close still counts.
        while(received.find(text) == std::string::npos) {
            // The unsigned difference stays right even when the tick counter wraps between the two
            // readings.
            if(mivo_get_tick() - start > ms || closed) return false;
            struct netbuf* buf = nullptr;
            const err_t err = netconn_recv(conn, &buf);
            if(err == ERR_OK) {
                void* data = nullptr;
                u16_t length = 0;
                // One netbuf can hold several fragments; netbuf_next returns a negative value when
                // there is none left.
                do {
                    netbuf_data(buf, &data, &length);
                    received.append(static_cast<char*>(data), length);
                } while(netbuf_next(buf) >= 0);
                netbuf_delete(buf);
            } else if(err != ERR_TIMEOUT) {
                closed = true;
            }
        }
        return true;
    }
    bool wait_closed(uint32_t ms = 5000) {
        // This text is not expected to arrive, so the call runs until the close or the deadline
        // and gathers the peer's last output in received on the way.
        read_until("\x01never\x01", ms);
        return closed;
    }
    struct netconn* conn = nullptr;
    std::string received;
    bool closed = false;
};

// Declare it before any client in a body: locals are destroyed in reverse order, so the thread
// then leaves the stack only after the clients' connections are deleted.
struct StackThread {
    StackThread() { network_init_current_thread(nullptr); }
    ~StackThread() { network_deinit_current_thread(nullptr); }
};

/* The session's thread is gone once the shell's "Stopped" line was logged and the client
 * freed; the heap check after each test then finds whatever it left behind. */
bool wait_session_gone(mivo_test::LogCapture& log, uint32_t ms = 3000) {
    const uint32_t start = mivo_get_tick();
    // Any "Stopped for" in the capture ends the wait, so one capture can follow the end of one
    // session only. The tests that call this first raise the log level to Debug.
    while(log.text().find("Stopped for") == std::string::npos) {
        if(mivo_get_tick() - start > ms) return false;
        mivo_delay_ms(10);
    }
    // The line is logged before the thread has finished, so this leaves time for the rest of its
    // clean-up.
    mivo_delay_ms(200);
    return true;
}

TEST_F(CliSocketTest, AClientGetsTheGreetingAndExitClosesTheConnection) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        mivo_log_set_level(MivoLogLevelDebug);
        mivo_test::LogCapture log;
        Client client;
        EXPECT_TRUE(client.read_until("Type `help` for the list of commands.\r\n")) << client.received;
        EXPECT_NE(log.text().find("Accepted 127.0.0.1:"), std::string::npos);
        client.send("exit\r");
        EXPECT_TRUE(client.wait_closed()) << client.received;
        EXPECT_TRUE(wait_session_gone(log));
        mivo_log_set_level(MivoLogLevelInfo);
    }));
}

// Runs the telnet filter alone, without a connection. A request to switch an option on is refused
// in kind: DO 3 (ff fd 03) gets WONT 3 (ff fc 03), and WILL 0x18 gets DONT 0x18. WONT and DONT get
// no reply, since the option is already off.
TEST(CliTelnet, CommandsNeverReachTheShellAndEveryOptionIsRefused) {
    struct Case {
        const char* name;
        std::string in;
        std::string shell;
        std::string reply;
    };
    const std::string iac = "\xff";
    const Case cases[] = {
        {"plain text", "help\r", "help\r", ""},
        {"DO SGA: its 3 is no Ctrl-C", iac + "\xfd\x03" + "ls", "ls", iac + "\xfc\x03"},
        {"WILL TTYPE", iac + "\xfb\x18", "", iac + "\xfe\x18"},
        {"WONT and DONT are not answered", iac + "\xfc\x01" + iac + "\xfe\x01", "", ""},
        {"a subnegotiation with an IAC IAC inside", iac + "\xfa\x18\x00" + iac + iac + "x" + iac + "\xf0" + "ok",
            "ok", ""},
        {"IAC IAC is a byte 255", "a" + iac + iac + "b", "a\xff" "b", ""},
        {"other commands (NOP, IP, AYT)", iac + "\xf1" + iac + "\xf4" + iac + "\xf6" + "z", "z", ""},
        {"CR NUL is CR", std::string("x\r\0y", 4), "x\ry", ""},
        {"a NUL elsewhere stays", std::string("\0q", 2), std::string("\0q", 2), ""},
    };
    for(const Case& c : cases) {
        /* Whole, and one byte at a time: a command cut between reads is carried over. */
        for(size_t piece : {c.in.size(), size_t(1)}) {
            // The state starts empty for each round but must last across the calls within it,
            // because it holds a command that was cut between two reads.
            CliTelnet telnet = {};
            std::string shell, reply;
            for(size_t at = 0; at < c.in.size(); at += piece) {
                const size_t n = std::min(piece, c.in.size() - at);
                // Every input above is shorter than 64 bytes, so the output fits even when a row
                // is passed whole.
                uint8_t out[64], back[66];
                size_t out_size = 0, back_size = 0;
                cli_telnet_read(&telnet, reinterpret_cast<const uint8_t*>(c.in.data()) + at, n, out, &out_size, back,
                    &back_size);
                shell.append(reinterpret_cast<char*>(out), out_size);
                reply.append(reinterpret_cast<char*>(back), back_size);
            }
            EXPECT_EQ(shell, c.shell) << c.name << " in pieces of " << piece;
            EXPECT_EQ(reply, c.reply) << c.name << " in pieces of " << piece;
        }
    }
}

/* What a telnet client sends first: the shell sees the command intact, the client its refusals. */
TEST_F(CliSocketTest, ATelnetClientsNegotiationIsRefusedAndNeverReachesTheShell) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        mivo_log_set_level(MivoLogLevelDebug);
        mivo_test::LogCapture log;
        Client client;
        // DO 3, WILL 0x18, WILL 0x1f and DO 1, sent before the greeting has been read.
        client.send("\xff\xfd\x03\xff\xfb\x18\xff\xfb\x1f\xff\xfd\x01");
        ASSERT_TRUE(client.read_until("commands.\r\n")) << client.received;
        // The refusal of the last option is awaited first, so by the next line the three before it
        // have arrived too and all four can be checked in order, without gaps.
        ASSERT_TRUE(client.read_until("\xff\xfc\x01")) << client.received;
        EXPECT_NE(client.received.find("\xff\xfc\x03\xff\xfe\x18\xff\xfe\x1f\xff\xfc\x01"), std::string::npos);
        client.send("peek\r");
        ASSERT_TRUE(client.read_until("ready\r\n")) << client.received;
        // The literal is split because "a" is a hex digit and would be read as part of \x03. The
        // shell should get 61, then ff for the doubled 255, then 0d.
        client.send("\xff\xfd\x03" "a\xff\xff\r");
        // The explicit length keeps the zero byte in the string. It follows the CR of the previous
        // send and must be dropped even across two writes, so the fourth byte shown is "b", 62.
        client.send(std::string("\0b", 2));
        EXPECT_TRUE(client.read_until("peeked 61 ff 0d 62\r\n")) << client.received;
        client.send("exit\r");
        EXPECT_TRUE(client.wait_closed());
        EXPECT_TRUE(wait_session_gone(log));
        mivo_log_set_level(MivoLogLevelInfo);
    }));
}

TEST_F(CliSocketTest, APasteLargerThanThePipeArrivesWholeAtASlowReader) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        mivo_log_set_level(MivoLogLevelDebug);
        mivo_test::LogCapture log;
        Client client;
        ASSERT_TRUE(client.read_until("commands.\r\n"));
        client.send("sink\r");
        ASSERT_TRUE(client.read_until("ready\r\n")) << client.received;
        std::string paste;
        uint32_t sum = 0;
        for(size_t i = 0; i < kPasteSize; ++i) {
            /* Printable bytes only: a terminal paste, no control keys. */
            const char c = static_cast<char>('!' + (i * 7) % 90);
            paste.push_back(c);
            sum = sum * 31 + static_cast<uint8_t>(c);
        }
        /* All at once: the client is faster than the reader, and the stack holds it back. */
        client.send(paste);
        // Has to match the line printed by the sink to the letter, so both a missing byte and a
        // changed one fail here.
        const std::string expected = "got " + std::to_string(kPasteSize) + " sum " + std::to_string(sum) + "\r\n";
        // The limit is longer than usual because the sink reads slowly. On failure only the last
        // 200 bytes are shown, not the whole output.
        EXPECT_TRUE(client.read_until(expected, 20000)) << client.received.substr(client.received.size() > 200 ? client.received.size() - 200 : 0);
        client.send("exit\r");
        EXPECT_TRUE(client.wait_closed());
        EXPECT_TRUE(wait_session_gone(log));
        mivo_log_set_level(MivoLogLevelInfo);
    }));
}

TEST_F(CliSocketTest, AClientThatVanishesFreesItsSession) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        mivo_log_set_level(MivoLogLevelDebug);
        mivo_test::LogCapture log;
        {
            Client client;
            ASSERT_TRUE(client.read_until("commands.\r\n"));
            /* Gone without a word, in the middle of a command that waits for input. */
            client.send("sink\r");
            ASSERT_TRUE(client.read_until("ready\r\n"));
            // Deleted without "exit", then set to null so that the client's destructor leaves it
            // alone.
            netconn_delete(client.conn);
            client.conn = nullptr;
        }
        // The sink is still waiting for input at this point, so the session can end only once the
        // sink's receive returns 0 for the lost client.
        EXPECT_TRUE(wait_session_gone(log)) << log.text();
        mivo_log_set_level(MivoLogLevelInfo);
    }));
}

TEST_F(CliSocketTest, AnOverloadedStackTurnsANewClientAwayWithTheOverloadText) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        /* 48 of the 64 netconns in use. */
        std::vector<struct netconn*> held;
        // Connections that are created but never connected still take a place in the stack's pool,
        // so no peer is needed to fill it.
        for(int i = 0; i < 47; ++i) {
            held.push_back(netconn_new(NETCONN_TCP));
            ASSERT_NE(held.back(), nullptr);
        }
        {
            Client client; /* the 48th */
            EXPECT_TRUE(client.wait_closed()) << client.received;
            // The message is wrapped in a terminal colour sequence, red 255, green 130, blue 0,
            // and ends with a reset so that the colour does not spill over into the client's own
            // prompt.
            EXPECT_NE(client.received.find("\033[38;2;255;130;0m"), std::string::npos);
            EXPECT_NE(client.received.find("Network stack overloaded. Close some connections (HTTP, CLI) and try "
                                           "again later.\033[0m\r\n"),
                std::string::npos)
                << client.received;
            // No greeting means that the client was turned away before a shell was started for it.
            EXPECT_EQ(client.received.find("Type `help`"), std::string::npos);
        }
        // The refused client is already gone with its block; freeing these 47 as well brings the
        // stack back under the threshold.
        for(struct netconn* c : held) netconn_delete(c);
        /* Room again: the next client gets its shell. */
        Client client;
        EXPECT_TRUE(client.read_until("commands.\r\n"));
        client.send("exit\r");
        EXPECT_TRUE(client.wait_closed());
        // No log is captured here to wait on, so a fixed delay lets the session finish before the
        // heap check after the test.
        mivo_delay_ms(300);
    }));
}

TEST_F(CliSocketTest, OverWifiAClientIsRefusedWhileCliOverWifiIsOffAndServedOnceItIsOn) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        // Lives longer than the clients in the blocks below, so their connections are deleted
        // before the interface is removed.
        WifiInterface wifi;
        sysctl_set_cli_wifi_enabled(false);
        {
            mivo_test::LogCapture log;
            Client client(wifi_address());
            EXPECT_TRUE(client.wait_closed()) << client.received;
            // The refused client gets no explanation, only a close; the reason is found in the log
            // alone.
            EXPECT_EQ(client.received, "");
            EXPECT_NE(log.text().find("Rejected WiFi CLI from 10.9.0.1:"), std::string::npos) << log.text();
            EXPECT_NE(log.text().find(" (disabled by sysctl)"), std::string::npos) << log.text();
            EXPECT_EQ(log.text().find("Accepted"), std::string::npos) << log.text();
        }
        {
            /* Not over Wi-Fi: served whatever the switch says. */
            Client client;
            EXPECT_TRUE(client.read_until("commands.\r\n")) << client.received;
            client.send("exit\r");
            EXPECT_TRUE(client.wait_closed());
        }
        sysctl_set_cli_wifi_enabled(true);
        {
            Client client(wifi_address());
            EXPECT_TRUE(client.read_until("commands.\r\n")) << client.received;
            client.send("exit\r");
            EXPECT_TRUE(client.wait_closed());
        }
        // Switched off again because the setting is shared with the tests that follow.
        sysctl_set_cli_wifi_enabled(false);
        mivo_delay_ms(300);
    }));
}

TEST_F(CliSocketTest, ManySessionsAtOnceEachGetTheirShell) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        constexpr int kSessions = 6;
        Client* clients[kSessions];
        // All six connect before any of them reads or leaves, so the sessions really exist side by
        // side.
        for(Client*& c : clients) c = new Client();
        for(Client* c : clients) EXPECT_TRUE(c->read_until("commands.\r\n")) << c->received;
        // Every client sends its exit before the first close is awaited, so the sessions also end
        // at nearly the same time.
        for(Client* c : clients) c->send("exit\r");
        for(Client* c : clients) EXPECT_TRUE(c->wait_closed());
        // Deleted by hand before the body ends, while this thread is still registered with the
        // stack.
        for(Client* c : clients) delete c;
        mivo_delay_ms(500);
    }));
}

} // namespace
