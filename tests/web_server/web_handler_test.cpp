/* The walks of one level of the handler tree on a small test list, and streamed uploads through
 * a test tree on a manager of the test's own. */
#include <atomic>
#include <iterator>
#include <memory>
#include <cstring>
#include <string>
#include <vector>

#include "http_upload.h"
#include "lwip/tcp.h"
#include "lwip/tcpip.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "storage.h"
#include "web_server_fixture.h"
#include "web_server_i.h"

using namespace web_test;

namespace {

// The first two tests hand small tables straight to http_handle_request and http_handle_headers:
// recorder callbacks append what they were given to g_seen, and a FakeConnection collects what the
// walk replies itself. The later tests go over a real socket: TableServer polls its own manager on
// a second thread, and a Client on kUploadPort sends requests to it. There the outcome of an
// upload comes back to the test's thread through g_finished, and the file on the card shows what
// was written.
class WebHandlerTest : public WebServerTest {};

// One call of a recorder. The node is a label fixed in that recorder, and the rest is copied into
// a string of its own, so both can be checked after the walk has returned.
struct Seen {
    std::string node;
    std::string rest;
    HttpMethod method;
};
// Shared by all recorders, so a test clears it before a walk; otherwise back() could show an entry
// from an earlier case.
std::vector<Seen> g_seen;

// The template argument is the return value: false declines the request and lets the walk go on.
// The call is recorded either way, so a declined request leaves an entry too.
template <bool kTakes>
bool record_status(MivoString* rest, HttpMethod method, NetkitConnection*, NetkitHttpMessage*, void*) {
    g_seen.push_back({"status", mivo_string_get_cstr(rest), method});
    return kTakes;
}

bool record_ws(MivoString* rest, HttpMethod method, NetkitConnection*, NetkitHttpMessage*, void*) {
    g_seen.push_back({"status/ws", mivo_string_get_cstr(rest), method});
    return true;
}

// Serves as a request callback in one table and as a headers callback in the other, so its empty
// label names the catch-all node only in the first.
bool record_any(MivoString* rest, HttpMethod method, NetkitConnection*, NetkitHttpMessage*, void*) {
    g_seen.push_back({"", mivo_string_get_cstr(rest), method});
    return true;
}

// The method is a plain integer because it holds a mask: several HttpMethod values may be joined
// with |. Either callback may be null, which leaves the node out of that pass.
HttpHandler node(const char* uri, uint32_t method, HttpHandlerCallback on_request, HttpHandlerCallback on_headers) {
    HttpHandler n = {};
    n.uri = uri;
    n.method = method;
    n.type = HttpHandlerCustom;
    n.on_request = on_request;
    n.on_headers = on_headers;
    return n;
}

/* A connection that only collects what is sent. */
struct FakeConnection {
    FakeConnection() { memset(&c, 0, sizeof(c)); }
    ~FakeConnection() {
        // Replies fill the send buffer and a test may fill recv with a request head; no manager
        // owns this connection, so both are released here.
        netkit_iobuf_free(&c.send);
        netkit_iobuf_free(&c.recv);
    }
    std::string sent() const { return std::string(reinterpret_cast<char*>(c.send.buf), c.send.len); }
    NetkitConnection c;
};

TEST_F(WebHandlerTest, NodesAreTriedInTableOrderByPrefix) {
    ASSERT_TRUE(run([] {
        struct Case {
            const char* path;
            HttpMethod method;
            bool status_takes;
            const char* node;
            const char* rest;
            int status; /* of a reply the walk queued itself, 0 when none */
        };
        // The rest is what follows the matched prefix, less one slash at the split: "statusfoo"
        // leaves "foo", and "status/x/y" leaves "x/y". No boundary after the prefix is needed for
        // a match.
        const Case cases[] = {
            {"statusfoo", HttpMethodGet, true, "status", "foo", 0},
            {"status/x/y", HttpMethodPost, true, "status", "x/y", 0},
            {"status", HttpMethodGet, true, "status", "", 0},
            /* "status" declines: the next matching node gets its turn. */
            {"status/ws", HttpMethodWebSocket, false, "status/ws", "", 0},
            {"other", HttpMethodGet, true, "", "other", 0},
            /* A matching node without the method ends the walk. */
            {"other", HttpMethodPut, true, nullptr, nullptr, 405},
            {"status", HttpMethodUnknown, true, nullptr, nullptr, 405},
        };
        for(const Case& c : cases) {
            // Both variants are built for each case, because the template argument must be known
            // at compile time while status_takes is read at run time.
            const HttpHandler declining = node("status", HttpMethodAny, record_status<false>, nullptr);
            const HttpHandler taking = node("status", HttpMethodAny, record_status<true>, nullptr);
            const HttpHandler table[] = {
                c.status_takes ? taking : declining,
                node("status/ws", HttpMethodWebSocket, record_ws, nullptr),
                node("", HttpMethodGet | HttpMethodPost | HttpMethodWebSocket, record_any, nullptr),
            };
            HttpHandlersList list = {};
            http_handlers_add_table(&list, table, 3);
            g_seen.clear();
            FakeConnection fake;
            NetkitHttpMessage hm = {};
            // True also for the 405 cases: a reply queued by the walk itself counts as handled.
            EXPECT_TRUE(http_handle_request(c.path, c.method, &list, &fake.c, &hm)) << c.path;
            http_handlers_free(&list);
            if(c.node != nullptr) {
                ASSERT_FALSE(g_seen.empty()) << c.path;
                // The last entry is the node that took the request. For "status/ws" the declining
                // "status" node has recorded itself first, so g_seen holds two entries.
                EXPECT_EQ(g_seen.back().node, c.node) << c.path;
                EXPECT_EQ(g_seen.back().rest, c.rest) << c.path;
                EXPECT_EQ(g_seen.back().method, c.method) << c.path;
            } else {
                // On a 405 no callback may have run. HttpMethodUnknown gets there even on the
                // "status" node, as HttpMethodAny does not cover it.
                EXPECT_TRUE(g_seen.empty()) << c.path;
            }
            if(c.status != 0) {
                // Twelve characters are "HTTP/1.1 " (9) and the three digits of the code.
                EXPECT_EQ(fake.sent().substr(0, 12), "HTTP/1.1 " + std::to_string(c.status)) << c.path;
            }
        }
    }));
}

TEST_F(WebHandlerTest, TheFirstPassSkipsNodesWithoutItAndDropsAMethodTheNodeLacks) {
    ASSERT_TRUE(run([] {
        const HttpHandler table[] = {
            node("status", HttpMethodAny, record_status<true>, nullptr),
            node("upload", HttpMethodPost, nullptr, record_any),
        };
        HttpHandlersList list = {};
        http_handlers_add_table(&list, table, 2);
        {
            FakeConnection fake;
            NetkitHttpMessage hm = {};
            g_seen.clear();
            // False means that nothing was done at this stage: "status" matches but has no headers
            // callback.
            EXPECT_FALSE(http_handle_headers("status", HttpMethodGet, &list, &fake.c, &hm));
            EXPECT_TRUE(g_seen.empty());
            EXPECT_TRUE(http_handle_headers("upload/a", HttpMethodPost, &list, &fake.c, &hm));
            ASSERT_EQ(g_seen.size(), 1u);
            EXPECT_EQ(g_seen[0].rest, "a");
        }
        {
            FakeConnection fake;
            const char raw[] = "GET /upload HTTP/1.1\r\n\r\n";
            // The head goes into the connection's own receive buffer, without the terminating zero
            // of the literal, so that the test can see it being removed from there.
            netkit_iobuf_add(&fake.c.recv, 0, raw, sizeof(raw) - 1);
            NetkitHttpMessage hm;
            ASSERT_GT(netkit_http_parse(reinterpret_cast<char*>(fake.c.recv.buf), fake.c.recv.len, &hm), 0);
            EXPECT_TRUE(http_handle_headers("upload", HttpMethodGet, &list, &fake.c, &hm));
            EXPECT_NE(fake.sent().find("HTTP/1.1 405 "), std::string::npos);
            EXPECT_NE(fake.sent().find("Allow: POST\r\n"), std::string::npos);
            /* Dropped: its head is gone and the connection ends after the reply. */
            EXPECT_EQ(fake.c.recv.len, 0u);
            EXPECT_TRUE(fake.c.is_draining);
        }
        http_handlers_free(&list);
    }));
}

// The listen address in TableServer::serve spells this port out again; the two must stay equal.
constexpr uint16_t kUploadPort = 8081;
constexpr const char* kUploadPath = "/ext/upload.bin";
// Atomic because the server's thread writes it and the test's thread reads it. -1 means that
// on_finish was not called, which is what uploads refused at the head must show.
std::atomic<int> g_finished{-1};

void on_finish(NetkitConnection* c, HttpUploadResult result, void*) {
    g_finished = result;
    // Only a complete upload is answered here. An interrupted one has lost its client, and the 411
    // and 413 replies are sent without a call to this function.
    if(result == HttpUploadComplete) netkit_http_reply(c, 201, HTTP_HEADERS_JSON, HTTP_BODY_OK);
}

// Runs once the head is in, before the body. The limit of 64 lets the ten-byte bodies through and
// refuses the one of 100.
bool upload_headers(MivoString*, HttpMethod, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    HttpUploadOptions opts = {};
    opts.max_size = 64;
    opts.error_text = "Upload failed";
    opts.on_finish = on_finish;
    return http_upload_start(c, hm, kUploadPath, &opts);
}

/* A test tree on a manager of its own, on a thread of its own, on kUploadPort. */
struct TableServer {
    // Returns only once the thread has tried to listen, so a test may check listening at once. The
    // table is kept by pointer and must outlive the server.
    TableServer(const HttpHandler* table, size_t count) : table(table), count(count) {
        thread = mivo_thread_alloc_ex("TableServer", 8192, serve, this);
        mivo_thread_start(thread);
        while(!ready) mivo_delay_ms(1);
    }
    ~TableServer() {
        stop = true;
        // The thread reads this object until serve returns, so it must have ended before the
        // members go away. It sees stop between two polls.
        mivo_thread_join(thread);
        mivo_thread_free(thread);
    }
    static int32_t serve(void* context) {
        auto* self = static_cast<TableServer*>(context);
        StackThread stack;
        NetkitManager* mgr = nullptr;
        netkit_manager_init(&mgr);
        HttpHandlersList list = {};
        http_handlers_add_table(&list, self->table, self->count);
        // Stored before ready is set: the constructor waits on that atomic, which makes the plain
        // bool safe to read from the other thread.
        self->listening = netkit_http_listen(mgr, "http://0.0.0.0:8081", http_event_handler, &list) != nullptr;
        self->ready = true;
        while(!self->stop) netkit_poll(mgr, 5);
        // The manager goes first, because its listener was given a pointer to the list.
        netkit_manager_free(mgr);
        http_handlers_free(&list);
        return 0;
    }
    const HttpHandler* table;
    size_t count;
    MivoThread* thread = nullptr;
    std::atomic<bool> ready{false};
    std::atomic<bool> stop{false};
    bool listening = false;
};

TEST_F(WebHandlerTest, StreamedUploadsWriteTheBodyAsItArrives) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        static const HttpHandler table[] = {node("/upload", HttpMethodPost, nullptr, upload_headers)};
        TableServer server(table, std::size(table));
        ASSERT_TRUE(server.listening);
        struct Case {
            const char* what;
            std::string body; /* what is sent after the head */
            int length; /* Content-Length; -1: none */
            bool one_byte_segments;
            bool close_early;
            int status;
            int result;
            const char* file;
        };
        // With "bytes beyond the length", 13 bytes are sent under a Content-Length of 10, and the
        // file must end after the tenth.
        const Case cases[] = {
            {"one segment", "0123456789", 10, false, false, 201, HttpUploadComplete, "0123456789"},
            {"one byte a segment", "abcdefghij", 10, true, false, 201, HttpUploadComplete, "abcdefghij"},
            {"zero length", "", 0, false, false, 201, HttpUploadComplete, ""},
            {"bytes beyond the length", "0123456789XYZ", 10, false, false, 201, HttpUploadComplete, "0123456789"},
            /* Refused or broken off: the file that was there stays as it was. */
            {"oversize", std::string(100, 'o'), 100, false, false, 413, -1, "old"},
            {"interrupted", "0123", 10, false, true, 0, HttpUploadInterrupted, "old"},
            {"no length", "0123", -1, false, false, 411, -1, "old"},
        };
        for(const Case& c : cases) {
            // Known old content before every case tells a replaced file from an untouched one; the
            // zero-length upload must turn "old" into an empty file.
            ASSERT_TRUE(write_card_file(kUploadPath, "old"));
            g_finished = -1;
            Reply reply;
            {
                Client client(Via::Usb, kUploadPort);
                const std::string length =
                    c.length >= 0 ? "Content-Length: " + std::to_string(c.length) + "\r\n" : "";
                client.send("POST /upload HTTP/1.1\r\n" + length + "\r\n");
                if(c.one_byte_segments) {
                    for(char ch : c.body) {
                        // The pause lets each byte leave in a segment of its own, so the body
                        // reaches the server in many small pieces.
                        mivo_delay_ms(2);
                        client.send(std::string(1, ch));
                    }
                } else {
                    client.send(c.body);
                }
                if(!c.close_early) reply = client.read_reply();
                // Gives the bytes time to arrive before the client goes out of scope and its
                // connection with it. In the interrupted case the server thus has 4 of 10 bytes
                // when the close comes.
                mivo_delay_ms(20);
            }
            // The server learns of the close on its own thread; the checks below need it to have
            // finished with the upload.
            mivo_delay_ms(50);
            EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.head << reply.body;
            EXPECT_EQ(g_finished.load(), c.result) << c.what;
            EXPECT_EQ(read_card_file(kUploadPath), c.file) << c.what;
            // No file of this name may remain after any outcome, success included.
            EXPECT_EQ(read_card_file("/ext/upload.bin~"), "<missing>") << c.what;
        }
    }));
}

/* Handlers that answer late, as those that wait for the co-processor do: one that holds the
 * server's thread while the clock moves on, one that returns and answers from a timer. */
template <uint32_t kWaitMs>
bool answer_after_waiting(MivoString*, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    // The manager is not polled during this wait, so its time limits are next looked at only after
    // the reply has been queued.
    mivo_delay_ms(kWaitMs);
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, HTTP_BODY_OK);
    return true;
}

// Holds the connection's id and not its pointer, since the connection may be gone by the time the
// timer fires.
struct LateAnswer {
    NetkitManager* mgr;
    unsigned long id;
    NetkitTimer* timer;
};

void answer_now(void* arg) {
    auto* late = static_cast<LateAnswer*>(arg);
    // Null when the connection has closed in the meantime; then there is nobody to answer.
    NetkitConnection* c = netkit_find(late->mgr, late->id);
    if(c != nullptr) netkit_http_reply(c, 200, HTTP_HEADERS_JSON, HTTP_BODY_OK);
}

/* Longer than any time limit of an idle connection or of a head. */
constexpr uint32_t kLate = NETKIT_HTTP_HEAD_TIMEOUT_MS + NETKIT_HTTP_IDLE_TIMEOUT_MS;

bool answer_from_a_timer(MivoString*, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    // Static because the timer fires long after this function has returned. There is one slot, so
    // only one answer can be pending; the test waits for each reply before it sends the next
    // request.
    static LateAnswer late;
    // Frees the timer of the previous request. On the first call the pointer is null, as statics
    // start zeroed.
    if(late.timer != nullptr) netkit_timer_free(late.mgr, late.timer);
    late = {c->mgr, c->id, nullptr};
    late.timer = netkit_timer_add(c->mgr, kLate, 0, answer_now, &late);
    // Claims the request although no reply has been queued yet; the connection has to stay open
    // until answer_now runs.
    return true;
}

TEST_F(WebHandlerTest, AHandlerThatAnswersLateIsNeitherClosedNorCutShort) {
    static const HttpHandler table[] = {
        /* A few ticks: the reply is stamped later than the poll that made the call read the clock. */
        node("/brief", HttpMethodGet, answer_after_waiting<5>, nullptr),
        node("/long", HttpMethodGet, answer_after_waiting<kLate>, nullptr),
        node("/timer", HttpMethodGet, answer_from_a_timer, nullptr),
    };
    ASSERT_TRUE(run([] {
        StackThread stack;
        TableServer server(table, std::size(table));
        ASSERT_TRUE(server.listening);
        for(const char* path : {"/brief", "/long", "/timer"}) {
            Client client(Via::Usb, kUploadPort);
            /* Kept alive: both answered on the one connection. */
            for(int i = 0; i < 2; ++i) {
                // The client's own limit leaves 5 seconds beyond the longest wait. The second
                // round also shows that the connection outlived the first late answer.
                const Reply reply = client.request(std::string("GET ") + path + " HTTP/1.1\r\n\r\n", kLate + 5000);
                EXPECT_EQ(reply.status, 200) << path << " " << i << "\n" << reply.head;
                EXPECT_EQ(reply.body, HTTP_BODY_OK) << path << " " << i;
            }
            /* The last one, with the close after it. */
            const Reply last = client.request(std::string("GET ") + path + " HTTP/1.1\r\nConnection: close\r\n\r\n", kLate + 5000);
            EXPECT_EQ(last.status, 200) << path << "\n" << last.head;
            EXPECT_EQ(last.header("Connection"), "close") << path;
            // Checked after the whole reply has been read, so a close that came too early would
            // already have failed the checks above.
            EXPECT_TRUE(client.wait_closed()) << path;
        }
    }));
}

} // namespace
