/* The TLS client against a GnuTLS server on the stack's loopback: the server runs on the same
 * manager (its records travel through the accepted connection's buffers), so a whole handshake
 * happens inside the test's polls. Keys and certificates are made for each program run. */
#include <gnutls/gnutls.h>
#include <gnutls/x509.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "device_clock.h"
#include "mivo_hal_rtc.h"
#include "netkit.h"
#include "netkit_tls.h"
#include "network.h"
#include "netkit_test_manager.h"
#include "network_fixture.h"
#include "pki/pki.h"

using namespace network_test;

namespace {

// Plays both ends of a TLS connection on one manager. exchange() opens a listener whose events
// drive a GnuTLS Server, connects a Client that starts the library's TLS once TCP is up, and polls
// until the client has closed or holds "HELLO". GnuTLS does no socket work itself: push() and
// pull() move its records through the accepted connection's buffers, and on_read() carries the
// handshake and the records forward as bytes arrive. Tests set up Server, Signer and Client first
// and declare them before the Manager, because handlers may still run while it is freed.
constexpr const char* kHost = "broker.test";

/* One PKI for the program: a root, a server for kHost and 127.0.0.1, a client chain through an
 * intermediate, and a second root nobody trusts. */
struct Pki {
    // Members are initialised in the order of declaration, so an issuer has to stand above
    // whatever it issues: root before server and intermediate, intermediate before device.
    sim_pki::Identity root = sim_pki::make_root("Test Root");
    sim_pki::Identity server = sim_pki::issue(root, {"broker", {kHost}, {"127.0.0.1"}, false, true});
    sim_pki::Identity intermediate = sim_pki::issue(root, {"Test Intermediate", {}, {}, true, false});
    sim_pki::Identity device = sim_pki::issue(intermediate, {"device-0001", {}, {}, false, false});
    sim_pki::Identity stranger = sim_pki::make_root("Stranger Root");
};

// Built on the first call and kept until the program ends, so pointers into its strings and DER
// bytes stay good in every test.
const Pki& pki() {
    static Pki p;
    return p;
}

// A view, not a copy: the string must outlive the datum and stay unchanged meanwhile. The
// const_cast is there because the GnuTLS type has no const pointer.
gnutls_datum_t datum(const std::string& s) {
    return gnutls_datum_t{reinterpret_cast<unsigned char*>(const_cast<char*>(s.data())), static_cast<unsigned>(s.size())};
}

/* The server side, driven by the accepted connection's events. */
struct Server {
    // Drops every protocol version and adds back TLS 1.3 alone. Like `request`, it is read in
    // start(), so a test may change it after construction.
    std::string priority = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    gnutls_certificate_request_t request = GNUTLS_CERT_REQUIRE;
    // Read by the constructor, along with the key below, so a later change has no effect. A test
    // that needs another identity replaces `credentials` instead.
    std::string identity_cert = pki().server.cert_pem;
    std::string identity_key = pki().server.key_pem;

    gnutls_certificate_credentials_t credentials = nullptr;
    gnutls_session_t session = nullptr;
    // The accepted connection, null before the accept and again after its close. push() and pull()
    // check it for that reason.
    NetkitConnection* conn = nullptr;
    bool handshake_done = false;
    int handshake_error = 0;
    std::string sni;
    std::string alpn;
    std::string peer_cn; /* common name of the client's certificate, "" when it sent none */
    std::string received;
    bool saw_close = false;
    /* Set: a session ticket goes out just ahead of each reply, so both reach the client in one
     * segment, as a broker's ticket and its first packet often do on a busy machine. */
    bool ticket_before_reply = false;
    // Stays empty unless tickets are enabled; its data belongs to GnuTLS's allocator and is
    // released with gnutls_free().
    gnutls_datum_t ticket_key{};
    /* Set: the answer to the first bytes received, sent whole, then the server closes at once
     * (as an HTTP/1.0 server ends its body). Else each record comes back upper-cased. */
    std::string body_then_close;

    Server() {
        gnutls_certificate_allocate_credentials(&credentials);
        const gnutls_datum_t cert = datum(identity_cert);
        const gnutls_datum_t key = datum(identity_key);
        gnutls_certificate_set_x509_key_mem(credentials, &cert, &key, GNUTLS_X509_FMT_PEM);
        const gnutls_datum_t ca = datum(pki().root.cert_pem);
        // Only the root is trusted, so a client whose certificate comes from the intermediate has
        // to send the intermediate along.
        gnutls_certificate_set_x509_trust_mem(credentials, &ca, GNUTLS_X509_FMT_PEM);
    }
    // The session refers to the credentials, so it goes first. It is null when no connection was
    // ever accepted.
    ~Server() {
        if(session != nullptr) gnutls_deinit(session);
        if(ticket_key.data != nullptr) gnutls_free(ticket_key.data);
        gnutls_certificate_free_credentials(credentials);
    }

    // Hands a record to the connection's send buffer. It reports either the full size or -1, never
    // a partial write, and fails once the connection is gone.
    static ssize_t push(gnutls_transport_ptr_t p, const void* data, size_t size) {
        auto* s = static_cast<Server*>(p);
        if(s->conn == nullptr || !netkit_send(s->conn, data, size)) return -1;
        return static_cast<ssize_t>(size);
    }
    // Gives GnuTLS up to `size` bytes of what has arrived and removes them from the buffer. If it
    // asks for 5 bytes and 200 are there, 195 stay for the next call.
    static ssize_t pull(gnutls_transport_ptr_t p, void* data, size_t size) {
        auto* s = static_cast<Server*>(p);
        if(s->conn == nullptr || s->conn->recv.len == 0) {
            // EAGAIN tells GnuTLS to come back later. A bare -1 would be taken as a broken
            // transport and end the handshake.
            gnutls_transport_set_errno(s->session, EAGAIN);
            return -1;
        }
        const size_t n = size < s->conn->recv.len ? size : s->conn->recv.len;
        memcpy(data, s->conn->recv.buf, n);
        netkit_iobuf_del(&s->conn->recv, 0, n);
        return static_cast<ssize_t>(n);
    }

    // Runs at the accept, so the options a test has set by then take effect. The whole session is
    // configured here, before the first read event calls gnutls_handshake().
    void start(NetkitConnection* c) {
        conn = c;
        gnutls_init(&session, GNUTLS_SERVER | GNUTLS_NONBLOCK);
        gnutls_priority_set_direct(session, priority.c_str(), nullptr);
        gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, credentials);
        gnutls_certificate_server_set_request(session, request);
        // Installed only when a certificate is demanded, since the check would turn away a client
        // that sends none. The null host name means that the chain is verified but no name is
        // compared.
        if(request == GNUTLS_CERT_REQUIRE) gnutls_session_set_verify_cert(session, nullptr, 0);
        static const std::string http = "http/1.1";
        static const std::string mqtt = "mqtt";
        // The server lists "http/1.1" first, while the test client offers only "mqtt", so the
        // selected protocol shows that the client's offer got through.
        const gnutls_datum_t protocols[] = {datum(http), datum(mqtt)};
        gnutls_alpn_set_protocols(session, protocols, 2, 0);
        gnutls_transport_set_ptr(session, this);
        gnutls_transport_set_push_function(session, push);
        gnutls_transport_set_pull_function(session, pull);
        if(ticket_before_reply) {
            // The key has to exist before tickets can be enabled with it.
            gnutls_session_ticket_key_generate(&ticket_key);
            gnutls_session_ticket_enable_server(session, &ticket_key);
        }
    }

    // Called for each read event. It resumes the handshake until that is finished, notes what the
    // client presented, then reads records until none is complete.
    void on_read() {
        if(!handshake_done) {
            const int r = gnutls_handshake(session);
            // The message is not complete yet; the next read event continues from here.
            if(r == GNUTLS_E_AGAIN) return;
            if(r < 0) {
                handshake_error = r;
                // Closes only after the send buffer has drained, so an alert that GnuTLS put there
                // can still reach the client.
                netkit_close_after_send(conn);
                return;
            }
            handshake_done = true;
            char name[256];
            // Holds the buffer's size going in and the length of the name coming out.
            size_t length = sizeof(name);
            unsigned type = 0;
            if(gnutls_server_name_get(session, name, &length, &type, 0) == 0) sni.assign(name, length);
            gnutls_datum_t selected{};
            if(gnutls_alpn_get_selected_protocol(session, &selected) == 0) {
                alpn.assign(reinterpret_cast<char*>(selected.data), selected.size);
            }
            unsigned count = 0;
            const gnutls_datum_t* peers = gnutls_certificate_get_peers(session, &count);
            if(count > 0) {
                gnutls_x509_crt_t crt;
                gnutls_x509_crt_init(&crt);
                // Peer certificates come in DER with the client's own first, so index 0 is the
                // leaf and not the intermediate.
                gnutls_x509_crt_import(crt, &peers[0], GNUTLS_X509_FMT_DER);
                char cn[128];
                size_t cn_length = sizeof(cn);
                if(gnutls_x509_crt_get_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, 0, cn, &cn_length) == 0) {
                    peer_cn.assign(cn, cn_length);
                }
                gnutls_x509_crt_deinit(crt);
            }
        }
        char buffer[4096];
        // Also reached straight after the handshake, without waiting for another event: the
        // client's first data may have come in with its last handshake message, and no further
        // read event would announce it.
        for(;;) {
            const ssize_t n = gnutls_record_recv(session, buffer, sizeof(buffer));
            // Nothing complete to read, the end of the stream and an error all end the loop alike.
            if(n <= 0) break;
            received.append(buffer, static_cast<size_t>(n));
            if(!body_then_close.empty()) {
                // One call sends at most one record, 16384 bytes at the most, so a 96 KiB body
                // takes at least six rounds.
                for(size_t at = 0; at < body_then_close.size();) {
                    const ssize_t sent = gnutls_record_send(session, body_then_close.data() + at, body_then_close.size() - at);
                    if(sent <= 0) break;
                    at += static_cast<size_t>(sent);
                }
                // The connection closes once the body has drained, without a gnutls_bye(), so the
                // client sees only the end of the TCP stream.
                netkit_close_after_send(conn);
                return;
            }
            /* Echo, upper-cased, so the client's data is seen to come back through the server. */
            std::string reply(buffer, static_cast<size_t>(n));
            for(char& ch : reply) ch = static_cast<char>(toupper(ch));
            // Sent directly before the reply, so the two records lie next to each other in the
            // send buffer.
            if(ticket_before_reply) gnutls_session_ticket_send(session, 1, 0);
            gnutls_record_send(session, reply.data(), reply.size());
        }
    }

    // The listener was given the same handler and data, so the comparisons with `conn` keep its
    // events away from the session. Clearing `conn` at the close stops push() and pull() from
    // touching a connection that is going away.
    static void handler(NetkitConnection* c, int event, void*, void* fn_data) {
        auto* s = static_cast<Server*>(fn_data);
        if(event == NetkitEventAccept) s->start(c);
        if(event == NetkitEventRead && c == s->conn) s->on_read();
        if(event == NetkitEventClose && c == s->conn) {
            s->saw_close = true;
            s->conn = nullptr;
        }
    }
};

/* The device's key: signs with the device identity's key and remembers what it was asked. */
struct Signer {
    // Anything but Ok makes sign() return it without a signature, which stands for a failing key
    // store.
    NetkitTlsSignResult result = NetkitTlsSignOk;
    int calls = 0;
    std::string message;
    NetkitTlsHash hash = NetkitTlsHashOther;

    // Receives the message itself and signs its SHA-256 with the device's key. The call is
    // recorded before the result is looked at, so failed requests count as well.
    static NetkitTlsSignResult sign(void* context, NetkitTlsHash hash, const uint8_t* message, size_t length,
        uint8_t* signature, size_t size, size_t* signature_length) {
        auto* s = static_cast<Signer*>(context);
        ++s->calls;
        s->hash = hash;
        s->message.assign(reinterpret_cast<const char*>(message), length);
        if(s->result != NetkitTlsSignOk) return s->result;
        const std::vector<uint8_t> sig = sim_pki::sign_sha256(pki().device.key_pem, message, length);
        // An empty result means that signing failed, and a signature larger than the caller's
        // buffer must not be copied into it.
        if(sig.empty() || sig.size() > size) return NetkitTlsSignInternal;
        memcpy(signature, sig.data(), sig.size());
        *signature_length = sig.size();
        return NetkitTlsSignOk;
    }
};

/* The client side: starts TLS on connect with the options given and records what it saw. */
struct Client {
    // Read when the connect event arrives, so it must be filled before exchange(), and whatever
    // its pointers refer to has to be alive then.
    NetkitTlsOptions options{};
    // Starts as true, so a false value proves that netkit_tls_init() was called and refused.
    bool init_result = true;
    bool handshake = false;
    std::string error;
    std::string received;
    bool closed = false;
    std::string alpn;
    /* Set: a slow reader, which takes at most this many bytes at each poll and none as they
     * arrive (as a download that writes to the card does). */
    size_t take_per_poll = 0;

    static void handler(NetkitConnection* c, int event, void* ev_data, void* fn_data) {
        auto* client = static_cast<Client*>(fn_data);
        if(event == NetkitEventConnect) {
            client->init_result = netkit_tls_init(c, &client->options);
            /* Sent before the handshake: must wait and then go out encrypted. */
            netkit_send(c, "hello", 5);
        }
        if(event == NetkitEventTlsHandshake) {
            client->handshake = true;
            client->alpn = netkit_tls_alpn(c);
        }
        if(event == NetkitEventError) client->error = static_cast<const char*>(ev_data);
        if(event == NetkitEventRead && client->take_per_poll == 0) {
            client->received.append(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
            netkit_iobuf_del(&c->recv, 0, c->recv.len);
        }
        // The slow reader leaves everything in the receive buffer until a poll and then takes at
        // most its share. At 4096 bytes a poll, 96 KiB needs at least 24 polls.
        if(event == NetkitEventPoll && client->take_per_poll > 0) {
            const size_t n = std::min(c->recv.len, client->take_per_poll);
            client->received.append(reinterpret_cast<char*>(c->recv.buf), n);
            netkit_iobuf_del(&c->recv, 0, n);
        }
        if(event == NetkitEventClose) {
            /* What the handler had not taken yet is still there for it. */
            client->received.append(reinterpret_cast<char*>(c->recv.buf), c->recv.len);
            client->closed = true;
        }
    }
};

/* The device's chain (leaf, intermediate) in DER. */
std::vector<NetkitTlsBytes> device_chain() {
    // The leaf comes first, as TLS requires, and the root is left out because the server already
    // has it. The entries point into pki().
    return {{pki().device.cert_der.data(), pki().device.cert_der.size()},
        {pki().intermediate.cert_der.data(), pki().intermediate.cert_der.size()}};
}

// Keeps the pointer of `ca`, not a copy, so the caller's string must outlive the exchange; a
// temporary would leave it dangling.
NetkitTlsOptions trusting_options(const std::string& ca) {
    NetkitTlsOptions o{};
    o.ca_pem = ca.c_str();
    o.ca_pem_length = ca.size();
    o.host = kHost;
    o.alpn = "mqtt";
    o.log_tag = "TlsTest";
    return o;
}

/* Connects a client to a fresh server and polls until the client's connection closed or the
 * exchange finished. */
void exchange(Manager& m, Server& server, Client& client) {
    // `client` and `server` are given as handler data, so both are used for as long as the manager
    // lives.
    NetkitConnection* listener = netkit_listen(m.mgr, "tcp://127.0.0.1:0", Server::handler, &server);
    ASSERT_NE(listener, nullptr);
    const std::string url = "tcp://127.0.0.1:" + std::to_string(listener->local_port);
    ASSERT_NE(netkit_connect(m.mgr, url.c_str(), Client::handler, &client), nullptr);
    // Limited by the manager's own default number of polls. The result is ignored: after a timeout
    // the caller's expectations fail on what is missing.
    m.poll_until([&] { return client.closed || client.received == "HELLO"; });
}

class NetkitTlsTest : public NetworkTest {
protected:
    void SetUp() override {
        NetworkTest::SetUp();
        // Certificates are judged by the device clock, so it is brought to the host's time before
        // each test.
        device_clock::set_to_host_time();
    }
};

TEST_F(NetkitTlsTest, ClientWithAnExternalKeyIsVerifiedByTheServerAndExchangesData) {
    ASSERT_TRUE(run([] {
        const std::string ca = pki().root.cert_pem;
        Server server;
        Signer signer;
        const std::vector<NetkitTlsBytes> chain = device_chain();
        Client client;
        client.options = trusting_options(ca);
        client.options.chain = chain.data();
        client.options.chain_length = chain.size();
        client.options.sign = Signer::sign;
        client.options.sign_context = &signer;
        Manager m(300);
        exchange(m, server, client);
        EXPECT_TRUE(client.init_result);
        EXPECT_TRUE(client.handshake) << client.error;
        EXPECT_EQ(client.received, "HELLO");
        EXPECT_EQ(server.received, "hello");
        EXPECT_EQ(server.sni, kHost);
        EXPECT_EQ(server.alpn, "mqtt");
        EXPECT_EQ(client.alpn, "mqtt");
        /* The server checked the chain up to its root. */
        EXPECT_EQ(server.peer_cn, "device-0001");
        // The session can still be queried, since it lives until the Server is destroyed.
        EXPECT_EQ(gnutls_protocol_get_version(server.session), GNUTLS_TLS1_3);
        /* The key was handed the whole content to be signed, not a hash of it. */
        ASSERT_EQ(signer.calls, 1);
        EXPECT_EQ(signer.hash, NetkitTlsHashSha256);
        const std::string head = std::string(64, ' ') + "TLS 1.3, client CertificateVerify";
        // The fixed part is 64 spaces and 33 characters, 97 in all, so the zero byte stands at
        // index 97. Requiring more than 98 bytes makes that index valid and shows that the
        // transcript hash follows.
        ASSERT_GT(signer.message.size(), head.size() + 1);
        EXPECT_EQ(signer.message.substr(0, head.size()), head);
        EXPECT_EQ(signer.message[head.size()], '\0');
    }));
}

/* A post-handshake message and a record behind it in the same read: the record is delivered,
 * although nothing more arrives on the socket. */
TEST_F(NetkitTlsTest, ARecordBehindASessionTicketInOneReadIsDelivered) {
    ASSERT_TRUE(run([] {
        const std::string ca = pki().root.cert_pem;
        Server server;
        // No certificate is asked for, so a client without one completes the handshake.
        server.request = GNUTLS_CERT_IGNORE;
        server.ticket_before_reply = true;
        Client client;
        client.options = trusting_options(ca);
        Manager m(300);
        exchange(m, server, client);
        EXPECT_TRUE(client.handshake) << client.error;
        EXPECT_EQ(server.received, "hello");
        EXPECT_EQ(client.received, "HELLO");
        // The reply has to come through while the connection stays open, not be flushed out by a
        // close.
        EXPECT_FALSE(client.closed);
    }));
}

TEST_F(NetkitTlsTest, WithoutAClientCertificateNoneIsOffered) {
    ASSERT_TRUE(run([] {
        const std::string ca = pki().root.cert_pem;
        Server server;
        // Asks for a certificate without insisting on one, so the empty peer_cn below is the
        // client's own choice.
        server.request = GNUTLS_CERT_REQUEST;
        Client client;
        client.options = trusting_options(ca);
        Manager m(300);
        exchange(m, server, client);
        EXPECT_TRUE(client.handshake) << client.error;
        EXPECT_EQ(client.received, "HELLO");
        EXPECT_EQ(server.peer_cn, "");
    }));
}

TEST_F(NetkitTlsTest, ACustomPemCertificateAndKeyAreOffered) {
    ASSERT_TRUE(run([] {
        const std::string ca = pki().root.cert_pem;
        // Leaf first, then its issuer, joined into one PEM text; without the intermediate the
        // server could not build the chain to its root.
        const std::string cert = pki().device.cert_pem + pki().intermediate.cert_pem;
        const std::string key = pki().device.key_pem;
        Server server;
        Client client;
        client.options = trusting_options(ca);
        client.options.cert_pem = cert.c_str();
        client.options.cert_pem_length = cert.size();
        client.options.key_pem = key.c_str();
        client.options.key_pem_length = key.size();
        Manager m(300);
        exchange(m, server, client);
        EXPECT_TRUE(client.handshake) << client.error;
        EXPECT_EQ(server.peer_cn, "device-0001");
    }));
}

TEST_F(NetkitTlsTest, AnUnusableBundleEntryDoesNotStopTheOthers) {
    ASSERT_TRUE(run([] {
        /* A block the parser cannot use, then the real root. */
        const std::string ca = "-----BEGIN CERTIFICATE-----\nbm90IGEgY2VydGlmaWNhdGU=\n-----END CERTIFICATE-----\n" +
                               pki().stranger.cert_pem + pki().root.cert_pem;
        Server server;
        server.request = GNUTLS_CERT_IGNORE;
        Client client;
        client.options = trusting_options(ca);
        Manager m(300);
        exchange(m, server, client);
        EXPECT_TRUE(client.init_result) << client.error;
        EXPECT_TRUE(client.handshake) << client.error;
    }));
}

/* A server that closes straight after its last record: every byte reaches the client before its
 * close, whether it reads at once or slowly (then the records wait in the client while the
 * server is long gone). */
TEST_F(NetkitTlsTest, EverythingSentBeforeTheServersCloseArrives) {
    struct Case {
        const char* name;
        size_t body;
        size_t take_per_poll;
    };
    const Case cases[] = {
        {"one record", 100, 0},
        {"96 KiB read at once", 96 * 1024, 0},
        {"96 KiB read slowly", 96 * 1024, 4096},
        {"300 KiB read slowly", 300 * 1024, 8192},
    };
    for(const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(run([&] {
            Server server;
            server.request = GNUTLS_CERT_IGNORE;
            server.body_then_close.resize(test.body);
            // Steps by 7 letters and shifts by one more at each KiB, so lost or swapped blocks do
            // not look alike. Index 0 gives 'a' and 1 gives 'h'; index 1024 gives (7168 + 1) % 26
            // = 19, a 't', where the plain step would give 's'.
            for(size_t i = 0; i < test.body; ++i) server.body_then_close[i] = static_cast<char>('a' + (i * 7 + i / 1024) % 26);
            Client client;
            client.options = trusting_options(pki().root.cert_pem);
            client.take_per_poll = test.take_per_poll;
            // About 30 s of polls, enough for the slow cases: 300 KiB at 8192 bytes a poll takes
            // at least 38 of them.
            Manager m(3000);
            exchange(m, server, client);
            m.poll_until([&] { return client.closed; });
            EXPECT_TRUE(client.handshake) << client.error;
            EXPECT_TRUE(client.closed);
            EXPECT_EQ(client.error, "");
            EXPECT_EQ(client.received.size(), test.body);
            // Compared inside EXPECT_TRUE, so a mismatch does not print two bodies of up to 300
            // KiB.
            EXPECT_TRUE(client.received == server.body_then_close) << "the same bytes in the same order";
        }));
    }
}

/* Every way the handshake must fail: the client reports an error, closes, and gets no data. */
TEST_F(NetkitTlsTest, HandshakesThatMustFail) {
    struct Case {
        const char* name;
        std::string ca;
        const char* host;
        std::string server_priority;
        NetkitTlsSignResult sign_result;
    };
    const std::string root = pki().root.cert_pem;
    const std::string tls13 = "NORMAL:-VERS-ALL:+VERS-TLS1.3";
    // Each row departs in one point from the setup that succeeds in the first test, so the failure
    // can be put down to that point.
    const Case cases[] = {
        {"host name not in the certificate", root, "other.test", tls13, NetkitTlsSignOk},
        {"server chain from an untrusted root", pki().stranger.cert_pem, kHost, tls13, NetkitTlsSignOk},
        {"empty bundle trusts nobody", "", kHost, tls13, NetkitTlsSignOk},
        {"bundle beginning with * trusts nobody", "*" + root, kHost, tls13, NetkitTlsSignOk},
        {"server speaking TLS 1.2 only", root, kHost, "NORMAL:-VERS-ALL:+VERS-TLS1.2", NetkitTlsSignOk},
        {"key store times out", root, kHost, tls13, NetkitTlsSignTimeout},
        {"key store fails", root, kHost, tls13, NetkitTlsSignInternal},
    };
    for(const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(run([&] {
            Server server;
            server.priority = test.server_priority;
            Signer signer;
            signer.result = test.sign_result;
            const std::vector<NetkitTlsBytes> chain = device_chain();
            Client client;
            client.options = trusting_options(test.ca);
            client.options.host = test.host;
            // Every case has a client chain and a signer, so the key store rows reach the signing
            // step and the others do not fail for want of a certificate.
            client.options.chain = chain.data();
            client.options.chain_length = chain.size();
            client.options.sign = Signer::sign;
            client.options.sign_context = &signer;
            Manager m(300);
            exchange(m, server, client);
            EXPECT_TRUE(client.closed);
            EXPECT_FALSE(client.handshake);
            EXPECT_FALSE(client.error.empty());
            EXPECT_EQ(client.received, "");
            // The client queues "hello" before the handshake, so this also checks that it is not
            // let out when the handshake fails.
            EXPECT_EQ(server.received, "");
        }));
    }
}

/* Validity is judged by the device's RTC: each case sets it away from the host's clock, so a
 * client that asked the host's clock would come out the other way. */
TEST_F(NetkitTlsTest, CertificateValidityIsJudgedByTheDeviceClock) {
    constexpr int64_t kDay = 24 * 3600;
    const int64_t now = time(nullptr);
    struct World {
        sim_pki::Identity root;
        std::string chain; /* the server's, PEM, leaf first */
        std::string key;
    };
    // Issues a server certificate for kHost, so the validity period is what differs between the
    // leaves.
    const auto leaf_of = [](const sim_pki::Identity& issuer, sim_pki::Validity validity) {
        return sim_pki::issue(issuer, {"broker", {kHost}, {}, false, true}, validity);
    };
    const auto direct = [&](sim_pki::Validity root_validity, sim_pki::Validity leaf_validity) {
        World w;
        w.root = sim_pki::make_root("Clock Root", root_validity);
        const sim_pki::Identity leaf = leaf_of(w.root, leaf_validity);
        w.chain = leaf.cert_pem;
        w.key = leaf.key_pem;
        return w;
    };
    // Covers every device clock used below, from two days back to 31 days ahead, so a certificate
    // with this period is never the reason for a refusal.
    const sim_pki::Validity years{now - 2 * 365 * kDay, now + 5 * 365 * kDay};
    // Valid from day 30: a clock at `now` is too early and one at day 31 is inside.
    const World later_leaf = direct(years, {now + 30 * kDay, now + 365 * kDay});
    // Ended one day ago: expired at `now`, still valid by a clock set two days back.
    const World old_leaf = direct(years, {now - 365 * kDay, now - kDay});
    const World later_root = direct({now + 30 * kDay, now + 365 * kDay}, years);
    World old_intermediate;
    old_intermediate.root = sim_pki::make_root("Clock Root", years);
    const sim_pki::Identity intermediate =
        sim_pki::issue(old_intermediate.root, {"Clock Intermediate", {}, {}, true, false}, {now - 365 * kDay, now - kDay});
    const sim_pki::Identity leaf = leaf_of(intermediate, years);
    // The intermediate follows the leaf because the client trusts only the root and has to receive
    // the link between them.
    old_intermediate.chain = leaf.cert_pem + intermediate.cert_pem;
    old_intermediate.key = leaf.key_pem;

    struct Case {
        const char* name;
        // A reference, so the worlds above must outlive the table.
        const World& world;
        int64_t device_clock;
        const char* refusal; /* in the log, or nullptr: accepted */
    };
    const Case cases[] = {
        {"leaf not yet valid", later_leaf, now, "server certificate not yet valid: valid from "},
        {"the same leaf once the device clock reached it", later_leaf, now + 31 * kDay, nullptr},
        {"leaf expired", old_leaf, now, "server certificate expired: valid until "},
        {"the same leaf by a device clock still inside it", old_leaf, now - 2 * kDay, nullptr},
        {"trusted root not yet valid", later_root, now, "server certificate not yet valid: "},
        {"the same root once the device clock reached it", later_root, now + 31 * kDay, nullptr},
        {"intermediate the server sent expired", old_intermediate, now, "server certificate expired: "},
        {"the same intermediate by a device clock inside it", old_intermediate, now - 2 * kDay, nullptr},
    };
    for(const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ASSERT_TRUE(run([&] {
            DateTimeMs clock{};
            clock.dt = datetime_timestamp_to_datetime(static_cast<uint64_t>(test.device_clock));
            mivo_hal_rtc_set_datetime(&clock);
            mivo_test::LogCapture log;
            Server server;
            server.request = GNUTLS_CERT_IGNORE;
            // The constructor loaded the shared server identity. It is swapped for this case's
            // chain before the exchange, because start() attaches whatever `credentials` holds at
            // the accept.
            gnutls_certificate_free_credentials(server.credentials);
            gnutls_certificate_allocate_credentials(&server.credentials);
            const gnutls_datum_t cert = datum(test.world.chain);
            const gnutls_datum_t key = datum(test.world.key);
            // Success is any value from 0 upwards, so only negative results are errors.
            ASSERT_GE(gnutls_certificate_set_x509_key_mem(server.credentials, &cert, &key, GNUTLS_X509_FMT_PEM), 0);
            Client client;
            client.options = trusting_options(test.world.root.cert_pem);
            Manager m(300);
            exchange(m, server, client);
            if(test.refusal == nullptr) {
                EXPECT_TRUE(client.handshake) << client.error << log.text();
                EXPECT_EQ(client.received, "HELLO");
            } else {
                EXPECT_FALSE(client.handshake);
                EXPECT_TRUE(client.closed);
                EXPECT_EQ(client.received, "");
                // The log has to name the reason, so a handshake that failed for something other
                // than the dates does not pass.
                EXPECT_NE(log.text().find(test.refusal), std::string::npos) << log.text();
                EXPECT_NE(log.text().find("device clock "), std::string::npos) << log.text();
            }
        }));
    }
    // The last case leaves the clock two days behind.
    device_clock::set_to_host_time();
}

TEST_F(NetkitTlsTest, SetUpErrorsCloseTheConnectionAtOnce) {
    ASSERT_TRUE(run([] {
        const std::string root = pki().root.cert_pem;
        struct Case {
            const char* name;
            NetkitTlsOptions options;
            const char* error;
        };
        // Each of these starts from options that work and spoils one thing, so the expected error
        // belongs to that one.
        NetkitTlsOptions no_host = trusting_options(root);
        no_host.host = "";
        NetkitTlsOptions bad_key = trusting_options(root);
        // The certificate is a good one, which leaves the key as the only unreadable part.
        bad_key.cert_pem = pki().device.cert_pem.c_str();
        bad_key.cert_pem_length = pki().device.cert_pem.size();
        bad_key.key_pem = "garbage";
        bad_key.key_pem_length = 7;
        const std::vector<NetkitTlsBytes> chain = device_chain();
        NetkitTlsOptions chain_without_signer = trusting_options(root);
        chain_without_signer.chain = chain.data();
        chain_without_signer.chain_length = chain.size();
        const Case cases[] = {
            {"no host", no_host, "Failed to parse hostname"},
            {"unreadable key", bad_key, "Failed to load certificates"},
            {"chain without a signer", chain_without_signer, "Failed to load certificates"},
        };
        for(const Case& test : cases) {
            SCOPED_TRACE(test.name);
            Server server;
            Client client;
            client.options = test.options;
            Manager m(300);
            exchange(m, server, client);
            // Refused inside netkit_tls_init() itself, before any handshake; the polls then bring
            // the close and the error text to the client.
            EXPECT_FALSE(client.init_result);
            EXPECT_TRUE(client.closed);
            EXPECT_EQ(client.error, test.error);
        }
    }));
}

} // namespace
