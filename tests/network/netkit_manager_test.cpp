/* The networking library's event manager on the stack's loopback: listeners, outbound
 * connections, sending and receiving, closing, timers in stepped time and the wake-up channel. */
#include <atomic>
#include <string>
#include <vector>

#include "lwip/sockets.h"
#include "mivo/core/kernel.h"
#include "netkit.h"
#include "network.h"
#include "netkit_test_manager.h"
#include "network_fixture.h"

using namespace network_test;

namespace {

// Each test runs real connections or timers on one manager and then checks what the callbacks
// wrote down. The record callback serves clients, listeners and accepted connections alike and
// writes into the Seen passed as its last argument, while the timer callbacks write tick counts
// into a TimerLog. Waiting is done by polling the manager until a record shows the expected event,
// so a record has to stay valid for as long as a connection can report to it. The two wake-up
// tests keep the manager on a thread of its own and pass its pointer and a connection id across,
// with the ready flag set last.
class NetkitManagerTest : public NetworkTest {};

/* What one handler saw. */
struct Seen {
    // Kept in order of arrival with repeats, so front() is the first event the handler saw.
    std::vector<int> events;
    std::string received;
    // Each payload is followed by a semicolon, so two wake-ups stay distinguishable from one long
    // one.
    std::string wakeups;
    bool echo = false; /* send back what arrives */
    bool keep = false; /* leave received bytes in the buffer */
    bool close_after_echo = false;
    bool has(int event) const {
        for(int e : events)
            if(e == event) return true;
        return false;
    }
};

void record(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
    // Dereferenced for every event except a poll, so a null record is usable only where the call
    // is expected to make no connection.
    auto* seen = static_cast<Seen*>(fn_data);
    // Poll events are left out, otherwise the list would grow with every wait and say nothing
    // about the connection.
    if(event != NetkitEventPoll) seen->events.push_back(event);
    if(event == NetkitEventRead && !seen->keep) {
        // The bytes are copied before the buffer is emptied, because the echo below still needs
        // them.
        std::string bytes(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
        seen->received += bytes;
        // The whole buffer is taken each time. Bytes left in it would be appended to the record
        // again on the next read.
        netkit_iobuf_del(&c->recv, 0, c->recv.len);
        if(seen->echo) {
            netkit_send(c, bytes.data(), bytes.size());
            // The close is asked for after the echo has been queued, so the connection goes away
            // only once those bytes are out.
            if(seen->close_after_echo) netkit_close_after_send(c);
        }
    }
    if(event == NetkitEventWakeup) {
        auto* data = static_cast<NetkitString*>(ev_data);
        seen->wakeups += std::string(data->buf, data->len) + ";";
    }
}

std::string url_of(const NetkitConnection* listener) {
    return "tcp://127.0.0.1:" + std::to_string(listener->local_port);
}

TEST_F(NetkitManagerTest, ClientAndServerExchangeBytesAndCloseAfterSend) {
    ASSERT_TRUE(run([] {
        /* The handlers' records outlive the manager, whose free still reports closes to them. */
        Seen server;
        server.echo = true;
        server.close_after_echo = true;
        Seen client;
        Manager m;
        NetkitConnection* listener = netkit_listen(m.mgr, "tcp://127.0.0.1:0", record, &server);
        ASSERT_NE(listener, nullptr);
        ASSERT_NE(listener->local_port, 0);
        NetkitConnection* c = netkit_connect(m.mgr, url_of(listener).c_str(), record, &client);
        ASSERT_NE(c, nullptr);
        // The id is copied now because the connection may be gone after its close, when only a
        // lookup by id is still valid.
        const unsigned long client_id = c->id;
        EXPECT_NE(client_id, listener->id);
        ASSERT_TRUE(m.poll_until([&] { return client.has(NetkitEventConnect); }));
        ASSERT_TRUE(netkit_send(c, "ping", 4));
        /* The server echoes and closes once the echo went out; the client sees the bytes, then
         * the close. The server's own end follows the client's: it reads until its peer is
         * gone, so that nothing the client still sends resets the connection. */
        ASSERT_TRUE(m.poll_until([&] { return client.has(NetkitEventClose); })) << client.received;
        // Checked right after the client's close was seen, without another poll in between, so it
        // pins the order of the two closes.
        EXPECT_FALSE(server.has(NetkitEventClose));
        ASSERT_TRUE(m.poll_until([&] { return server.has(NetkitEventClose); }));
        EXPECT_EQ(server.received, "ping");
        EXPECT_EQ(client.received, "ping");
        // A closed connection can no longer be found by its id.
        EXPECT_EQ(netkit_find(m.mgr, client_id), nullptr);
        EXPECT_EQ(client.events.front(), NetkitEventOpen);
        EXPECT_TRUE(server.has(NetkitEventAccept));
        EXPECT_TRUE(server.has(NetkitEventWrite));
        EXPECT_TRUE(server.has(NetkitEventClose));
        /* Only the listener is left. */
        EXPECT_EQ(netkit_connections(m.mgr), listener);
        EXPECT_EQ(listener->next, nullptr);
    }));
}

TEST_F(NetkitManagerTest, ARefusedConnectionReportsAnErrorThenCloses) {
    ASSERT_TRUE(run([] {
        Seen client;
        Manager m;
        /* A port nobody listens on: the stack answers with a reset. */
        ASSERT_NE(netkit_connect(m.mgr, "tcp://127.0.0.1:9", record, &client), nullptr);
        // The close is the last event expected, so by then the error has to be in the list as
        // well.
        ASSERT_TRUE(m.poll_until([&] { return client.has(NetkitEventClose); }));
        EXPECT_TRUE(client.has(NetkitEventError));
        EXPECT_FALSE(client.has(NetkitEventConnect));
    }));
}

TEST_F(NetkitManagerTest, WithNoSocketLeftAConnectionToAnAddressIsRefusedAtOnce) {
    ASSERT_TRUE(run([] {
        Manager m;
        std::vector<int> taken;
        // Takes sockets until the stack has none left and keeps the descriptors, so that they can
        // be given back below.
        for(int fd; (fd = lwip_socket(AF_INET, SOCK_STREAM, 0)) >= 0;) taken.push_back(fd);
        ASSERT_FALSE(taken.empty());
        Seen client;
        // Here the failure shows in the return value alone. A connection refused by the peer
        // instead returns a connection first and reports through events.
        EXPECT_EQ(netkit_connect(m.mgr, "tcp://127.0.0.1:9", record, &client), nullptr);
        EXPECT_EQ(netkit_connections(m.mgr), nullptr) << "nothing is left behind to report later";
        EXPECT_TRUE(client.events.empty());
        for(int fd : taken) lwip_close(fd);
        /* The refusal holds nothing: with sockets back, the same call makes a connection. */
        EXPECT_NE(netkit_connect(m.mgr, "tcp://127.0.0.1:9", record, &client), nullptr);
        // The record is declared after the manager and is destroyed before it. Waiting for the
        // close leaves no connection that could still report to it.
        ASSERT_TRUE(m.poll_until([&] { return client.has(NetkitEventClose); }));
    }));
}

TEST_F(NetkitManagerTest, BadAddressesAreRefused) {
    ASSERT_TRUE(run([] {
        Manager m;
        // Each entry breaks the address in one place. 65536 is one above the largest 16-bit port,
        // "80x" has a valid number with a trailing letter, and the entry with five numbers is
        // neither an IPv4 address nor acceptable as a host name.
        const char* urls[] = {
            "127.0.0.1:80", /* no scheme */
            "tcp://127.0.0.1", /* no port and no scheme default */
            "http://local host:80", /* not a host name */
            "http://127.0.0.1:65536",
            "http://127.0.0.1:80x",
            "http://1.2.3.4.5:80",
            "http://:80",
        };
        for(const char* url : urls) {
            EXPECT_EQ(netkit_connect(m.mgr, url, record, nullptr), nullptr) << url;
        }
        EXPECT_EQ(netkit_listen(m.mgr, "tcp://999.0.0.1:80", record, nullptr), nullptr);
        // A refused address must not leave a half-made connection in the manager's list.
        EXPECT_EQ(netkit_connections(m.mgr), nullptr);
    }));
}

TEST_F(NetkitManagerTest, AReaderThatDoesNotTakeBytesHoldsTheSenderBack) {
    ASSERT_TRUE(run([] {
        Seen server;
        server.keep = true;
        Seen client;
        Manager m;
        NetkitConnection* listener = netkit_listen(m.mgr, "tcp://127.0.0.1:0", record, &server);
        ASSERT_NE(listener, nullptr);
        NetkitConnection* c = netkit_connect(m.mgr, url_of(listener).c_str(), record, &client);
        std::string sent;
        // 102400 bytes cycling through 'a' to 'w'. The period of 23 shares no factor with powers
        // of two: a lost block of 1024 bytes shifts the pattern by 12 letters and shows in the
        // comparison.
        for(size_t i = 0; i < 100 * 1024; ++i) sent.push_back(static_cast<char>('a' + i % 23));
        // Sent before the first poll, so the bytes are queued while the connection is still being
        // made.
        ASSERT_TRUE(netkit_send(c, sent.data(), sent.size()));
        NetkitConnection* served = nullptr;
        // The expected result is a standstill, which no event announces, so the loop polls a fixed
        // number of times, up to about three seconds of waiting.
        for(int i = 0; i < 300; ++i) {
            netkit_poll(m.mgr, 10);
        }
        // The handler does not keep the accepted connection, so it is looked up in the manager's
        // list.
        for(NetkitConnection* k = netkit_connections(m.mgr); k != nullptr; k = k->next)
            if(k->is_accepted) served = k;
        ASSERT_NE(served, nullptr);
        /* The receiver stopped at its limit; the rest waits with the sender. */
        EXPECT_EQ(served->recv.len, static_cast<size_t>(NETKIT_RECV_LIMIT));
        EXPECT_GT(c->send.len, 0u);
        /* Once the reader takes its bytes, everything arrives in order. */
        server.keep = false;
        // The bytes held back so far never went into server.received, so they are taken by hand
        // here and joined with the later ones at the end.
        std::string got(reinterpret_cast<char*>(served->recv.buf), served->recv.len);
        netkit_iobuf_del(&served->recv, 0, served->recv.len);
        ASSERT_TRUE(m.poll_until([&] { return got.size() + server.received.size() == sent.size(); }, 1000));
        // Compared with == so that a failure does not print two strings of 100 KB.
        EXPECT_TRUE(got + server.received == sent);
    }));
}

/* Timers. */
struct TimerLog {
    // One entry per call, so the size is also the number of times the timer fired.
    std::vector<uint32_t> ticks;
    NetkitManager* mgr = nullptr;
    // Known only after netkit_timer_add returns, so it has to be stored before the poll that first
    // fires the timer.
    NetkitTimer* self = nullptr;
};

void note_tick(void* arg) {
    static_cast<TimerLog*>(arg)->ticks.push_back(mivo_get_tick());
}

// The tick is noted first; after the free the callback no longer touches the timer.
void note_and_free_self(void* arg) {
    auto* log = static_cast<TimerLog*>(arg);
    note_tick(arg);
    netkit_timer_free(log->mgr, log->self);
}

TEST_F(NetkitManagerTest, ThePollWaitEndsAtTheNextTimer) {
    ASSERT_TRUE(run([] {
        Manager m;
        ASSERT_TRUE(netkit_wakeup_init(m.mgr));
        TimerLog once;
        netkit_timer_add(m.mgr, 50, 0, note_tick, &once);
        const uint32_t start = mivo_get_tick();
        // The poll may wait 1000 ms, so returning after 50 to 59 ms shows that the timer ended the
        // wait.
        const uint32_t took = ticks_taken([&] { netkit_poll(m.mgr, 1000); });
        EXPECT_GE(took, 50u);
        EXPECT_LT(took, 60u);
        ASSERT_EQ(once.ticks.size(), 1u);
        EXPECT_GE(once.ticks[0] - start, 50u);
        /* A fired one-shot timer no longer shortens the wait. */
        EXPECT_GE(ticks_taken([&] { netkit_poll(m.mgr, 200); }), 200u);
        EXPECT_EQ(once.ticks.size(), 1u);
    }));
}

TEST_F(NetkitManagerTest, RepeatingTimersFireEachPeriodUntilFreed) {
    ASSERT_TRUE(run([] {
        Manager m;
        TimerLog repeat;
        TimerLog now;
        TimerLog self;
        self.mgr = m.mgr;
        NetkitTimer* t = netkit_timer_add(m.mgr, 100, NetkitTimerRepeat, note_tick, &repeat);
        // The period is longer than the 350 ms watched, so the single entry expected can come only
        // from the immediate run.
        netkit_timer_add(m.mgr, 1000, NetkitTimerRunNow, note_tick, &now);
        // Left alone, this timer would fire about eleven times in 350 ms; freeing itself on the
        // first call leaves one entry.
        self.self = netkit_timer_add(m.mgr, 30, NetkitTimerRepeat, note_and_free_self, &self);
        const uint32_t start = mivo_get_tick();
        /* Each poll waits for the next timer, at most until 350 ms are over. */
        while(mivo_get_tick() - start < 350) netkit_poll(m.mgr, static_cast<int>(350 - (mivo_get_tick() - start)));
        // A 100 ms period fits three times into 350 ms, at about 100, 200 and 300.
        ASSERT_EQ(repeat.ticks.size(), 3u);
        for(size_t i = 0; i < repeat.ticks.size(); ++i) {
            // Each firing is measured from the start and not from the one before, so delays must
            // not add up: three periods each 5 ms late would put the third at 315, past its limit
            // of 310.
            EXPECT_GE(repeat.ticks[i] - start, 100u * (i + 1)) << i;
            EXPECT_LT(repeat.ticks[i] - start, 100u * (i + 1) + 10) << i;
        }
        EXPECT_EQ(now.ticks.size(), 1u) << "runs at once, then once a period";
        EXPECT_EQ(self.ticks.size(), 1u) << "a timer may free itself in its callback";
        netkit_timer_free(m.mgr, t);
        const uint32_t stop = mivo_get_tick();
        while(mivo_get_tick() - stop < 300) netkit_poll(m.mgr, static_cast<int>(300 - (mivo_get_tick() - stop)));
        EXPECT_EQ(repeat.ticks.size(), 3u);
    }));
}

/* Wake-ups. */
TEST_F(NetkitManagerTest, AWakeupFromAnotherThreadEndsTheWaitAndReachesItsConnection) {
    // A plain pointer, written before ready is set and read only after ready was seen, which makes
    // the access ordered between the threads.
    NetkitManager* shared = nullptr;
    std::atomic<unsigned long> id{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> done{false};
    Seen seen;
    uint32_t took = 0;
    // The manager lives on this thread's stack, so its pointer is valid for the others only until
    // the thread's function returns.
    mivo_test::Job manager = mivo_test::spawn([&] {
        Manager m;
        ASSERT_TRUE(netkit_wakeup_init(m.mgr));
        NetkitConnection* pseudo = netkit_wakeup_connection(m.mgr, record, &seen);
        ASSERT_NE(pseudo, nullptr);
        EXPECT_EQ(pseudo->fd, -1);
        EXPECT_FALSE(netkit_send(pseudo, "x", 1)) << "a pseudo-connection has no socket";
        shared = m.mgr;
        id = pseudo->id;
        ready = true;
        took = ticks_taken([&] { netkit_poll(m.mgr, 10000); });
        while(seen.wakeups.find("second;") == std::string::npos && !done) netkit_poll(m.mgr, 10000);
    });
    ASSERT_TRUE(mivo_test::advance_until([&] { return ready.load(); }, 1000));
    // Gives the manager's thread time to get into its long poll, so the wake-up has a wait to end.
    mivo_test::advance(20);
    ASSERT_TRUE(run([&] {
        EXPECT_TRUE(netkit_wakeup(shared, id, "first", 5));
        EXPECT_TRUE(netkit_wakeup(shared, id + 1000, "nobody", 6)) << "queued, dropped on delivery";
        EXPECT_TRUE(netkit_wakeup(shared, id, "second", 6));
    }));
    ASSERT_TRUE(manager.wait(2000));
    done = true;
    // The first poll could have waited 10000 ms; a short time shows that the wake-up cut it off.
    EXPECT_LT(took, 100u);
    EXPECT_EQ(seen.wakeups, "first;second;");
}

TEST_F(NetkitManagerTest, AFullWakeupQueueRefusesWithoutBlockingTheSender) {
    NetkitManager* shared = nullptr;
    std::atomic<unsigned long> id{0};
    std::atomic<bool> ready{false};
    std::atomic<bool> drain{false};
    Seen seen;
    mivo_test::Job manager = mivo_test::spawn([&] {
        Manager m;
        ASSERT_TRUE(netkit_wakeup_init(m.mgr));
        id = netkit_wakeup_connection(m.mgr, record, &seen)->id;
        shared = m.mgr;
        ready = true;
        /* Busy elsewhere: no poll until told. */
        while(!drain) mivo_delay_ms(10);
        // One poll without waiting has to deliver everything that is queued, since the manager
        // goes away right after it.
        netkit_poll(m.mgr, 0);
    });
    ASSERT_TRUE(mivo_test::advance_until([&] { return ready.load(); }, 1000));
    // Plain counters are enough, because they are read only after the sender has finished.
    int accepted = 0;
    int refused = 0;
    /* The sender must finish on its own, whatever the manager does: a blocked put fails here by
     * time-out. */
    mivo_test::Job sender = mivo_test::spawn([&] {
        mivo_test::LogCapture log;
        // Eight more than the queue holds. Nothing takes entries out meanwhile, so exactly these
        // eight are refused.
        for(int i = 0; i < NETKIT_WAKEUP_QUEUE_LENGTH + 8; ++i) {
            if(netkit_wakeup(shared, id, "w", 1)) {
                ++accepted;
            } else {
                ++refused;
            }
        }
        std::string big(NETKIT_WAKEUP_MAX_SIZE + 1, 'x');
        EXPECT_FALSE(netkit_wakeup(shared, id, big.data(), big.size()));
        EXPECT_NE(log.text().find("Wake-up queue full"), std::string::npos);
    });
    ASSERT_TRUE(sender.wait(100));
    EXPECT_EQ(accepted, NETKIT_WAKEUP_QUEUE_LENGTH);
    EXPECT_EQ(refused, 8);
    drain = true;
    ASSERT_TRUE(manager.wait(1000));
    // Each delivered wake-up adds the two characters "w;", so the length shows that every accepted
    // one arrived and no refused one did.
    EXPECT_EQ(seen.wakeups.size(), static_cast<size_t>(NETKIT_WAKEUP_QUEUE_LENGTH) * 2);
}

} // namespace
