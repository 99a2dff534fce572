/* Who may use the API: the access modes by arrival interface, the key, the version check, the
 * 405 replies with their Allow texts, the preflight, the access resource and the access log. */
#include <string>
#include <vector>

#include "card/card.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "sysctl.h"
#include "web_server_fixture.h"

using namespace web_test;

namespace {

class WebAccessTest : public WebServerTest {};

// The access file by its path on the card; the server's own app reaches the same file as
// "/data/access.json".
constexpr const char* kAccessFile = "/ext/apps_data/web_server/access.json";


// WebSocket is not an HTTP method of its own: send() makes it a GET with the upgrade headers. It
// is kept apart because the access rules treat it differently from a plain GET.
enum class Method { Get, Post, Options, WebSocket };

// Sends one request over the given interface and returns the reply. For a WebSocket the upgrade
// headers go ahead of `extra`, so a case can still add a token or a version of its own.
Reply send(Via via, Method method, const std::string& target, const std::string& extra = "") {
    switch(method) {
    case Method::Get: return request(via, "GET", target, extra);
    case Method::Post: return request(via, "POST", target, extra);
    case Method::Options: return request(via, "OPTIONS", target, extra);
    default: return request(via, "GET", target, std::string(kWebSocketUpgradeHeaders) + extra);
    }
}

// Runs through 3 modes, 3 interfaces, 4 paths and 4 methods, 144 requests, and works out the
// expected status of each from a few rules instead of listing them. No request carries a key, so
// "key" mode has to refuse the same requests as "disabled".
TEST_F(WebAccessTest, StatusByInterfaceModePathAndMethod) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Mode {
            const char* query;
            const char* name;
        };
        const Mode modes[] = {{"mode=disabled", "disabled"}, {"mode=enabled", "enabled"}, {"mode=key&key=2468", "key"}};
        // The order is that of the rows of `passed`, and the first three are the public ones;
        // `is_public` relies on that through p < 3.
        const char* paths[] = {"version", "access", "transport", "status/other"};
        // Same order as `method_names`. OPTIONS, at index 2, has no column in `passed`, because
        // its answer does not depend on the path.
        const Method methods[] = {Method::Get, Method::Post, Method::Options, Method::WebSocket};
        const char* method_names[] = {"GET", "POST", "OPTIONS", "WebSocket"};
        /* What a request that passes the access check gets, by path and method (GET, POST,
         * WebSocket): resources not on the device yet fall through to the static files (404 for
         * a GET), or meet a node or the static node whose methods they lack (405). */
        const int passed[4][3] = {
            {200, 405, 405}, /* version: Get only */
            {200, 400, 405}, /* access: POST without a query is a bad request */
            {200, 405, 405}, /* transport: Get only */
            {404, 405, 405}, /* status/other: not the status node's, then the static node's Get */
        };
        for(const Mode& mode : modes) {
            set_access(mode.query);
            for(Via via : {Via::Wifi, Via::Usb, Via::Loopback}) {
                for(size_t p = 0; p < 4; ++p) {
                    for(size_t m = 0; m < 4; ++m) {
                        // A plain GET of version, access or transport is open in each mode. A
                        // WebSocket to the same path is not, although it travels as a GET.
                        const bool is_public = methods[m] == Method::Get && p < 3;
                        // The mode restricts Wi-Fi; the cable and loopback pass in each mode
                        // without a key.
                        const bool trusted = via != Via::Wifi;
                        const bool allowed = is_public || trusted || std::string(mode.name) == "enabled";
                        int expected = 403;
                        // Tested ahead of `allowed`, since a preflight is answered with 200 even
                        // where the mode refuses the other methods.
                        if(methods[m] == Method::Options) {
                            expected = 200;
                        } else if(allowed) {
                            // Skips the missing OPTIONS column: index 3, WebSocket, reads column
                            // 2. A WebSocket to status/other over USB thus expects passed[3][2],
                            // which is 405, while over Wi-Fi in disabled mode it stays at 403.
                            expected = passed[p][m == 3 ? 2 : m];
                        }
                        const Reply reply = send(via, methods[m], std::string("/api/") + paths[p]);
                        EXPECT_EQ(reply.status, expected) << via_name(via) << " " << mode.name << " " << paths[p]
                                                          << " " << method_names[m] << "\n"
                                                          << reply.head << reply.body;
                        if(expected == 403) {
                            EXPECT_EQ(reply.body, "{\"error\":\"Forbidden\"}\n");
                        }
                    }
                }
            }
        }
    }));
}

TEST_F(WebAccessTest, APreflightGetsTheCorsBlockAndAnEmptyBodyWithoutAnyCheck) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=disabled");
        // Holds the connection itself, because the test goes on to watch it close after the reply.
        Client client(Via::Wifi);
        // Two things here would refuse another request: Wi-Fi in disabled mode with 403, and
        // version 1.0.0 with 405. A 200 shows that the preflight is answered ahead of both checks.
        const Reply reply = client.request("OPTIONS /api/storage/write HTTP/1.1\r\nX-API-Sem-Ver: 1.0.0\r\n\r\n");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "");
        EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*");
        EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "GET, POST, PUT, DELETE");
        EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), "*");
        EXPECT_EQ(reply.header("Content-Type"), "");
        /* A first pass that answered closes the connection. */
        EXPECT_TRUE(client.wait_closed());
    }));
}

TEST_F(WebAccessTest, TheKeyIsTheHeaderOrForAWebSocketTheQueryAndTooLongOnesAreBadRequests) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=key&key=2468");
        struct Case {
            const char* what;
            Method method;
            std::string target;
            std::string headers;
            int status;
        };
        // A 404 means the key was accepted, since the path has no resource behind it. The token
        // must match whole: 24680 and 246 share digits with 2468 and are refused. Eleven digits
        // cannot be a key, so they are a bad request and not a wrong key. Four refusals stand
        // ahead of the first WebSocket row; five wrong keys in a row start a pause, so further
        // refused rows there could turn its 101 into 403.
        const Case cases[] = {
            {"right header", Method::Get, "/api/status/other", "X-API-Token: 2468\r\n", 404},
            {"no key", Method::Get, "/api/status/other", "", 403},
            {"longer key", Method::Get, "/api/status/other", "X-API-Token: 24680\r\n", 403},
            {"shorter key", Method::Get, "/api/status/other", "X-API-Token: 246\r\n", 403},
            {"key in the query of a GET", Method::Get, "/api/status/other?x-api-token=2468", "", 403},
            /* Past the check, the status WebSocket takes it over. */
            {"WebSocket with the query", Method::WebSocket, "/api/status/ws?x-api-token=2468", "", 101},
            {"WebSocket with the header only", Method::WebSocket, "/api/status/ws", "X-API-Token: 2468\r\n", 403},
            {"header too long to be a key", Method::Get, "/api/status/other", "X-API-Token: 24682468246\r\n", 400},
            {"query token too long", Method::WebSocket, "/api/status/ws?x-api-token=24682468246", "", 400},
        };
        for(const Case& c : cases) {
            const Reply reply = send(Via::Wifi, c.method, c.target, c.headers);
            EXPECT_EQ(reply.status, c.status) << c.what << "\n" << reply.head << reply.body;
        }
    }));
}

TEST_F(WebAccessTest, WrongKeysInARowPauseOnlyThePeerThatGuessed) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=key&key=2468");
        const std::string right = "X-API-Token: 2468\r\n";
        // Shows that the key works before the guessing starts; otherwise the 403 after it would
        // prove nothing about the pause.
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", right).status, 404);
        // The keys 1000 to 1004 are wrong and different from each other. Five of them in a row
        // start the pause for this peer.
        for(int i = 0; i < 5; ++i) {
            EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", "X-API-Token: " + std::to_string(1000 + i) + "\r\n").status, 403);
        }
        /* Even the right key waits out the pause, from the peer that guessed. */
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", right).status, 403);
        /* The owner on another address of the same Wi-Fi is not held up, and its wrong key
         * does not lengthen the guesser's pause. */
        const auto from_other_peer = [](const std::string& headers) {
            // Arrives on Wi-Fi like the guesser but from another address, which is what the pause
            // is kept by.
            Client owner(Via::Wifi, Via::Usb);
            EXPECT_TRUE(owner.connected());
            return owner.request("GET /api/status/other HTTP/1.1\r\n" + headers + "\r\n").status;
        };
        // Right, wrong, right: the wrong key in the middle is refused, yet one mistake does not
        // start a pause for this peer either.
        EXPECT_EQ(from_other_peer(right), 404);
        EXPECT_EQ(from_other_peer("X-API-Token: 1357\r\n"), 403);
        EXPECT_EQ(from_other_peer(right), 404);
        // Together with the 1100 further down this brackets a pause of thirty seconds: still
        // refused after 29, admitted after 30.1. The right key tried twice during the pause does
        // not start it anew, or the last request would fail.
        mivo_delay_ms(29000);
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", right).status, 403);
        /* The owner on the cable is never held up. */
        EXPECT_EQ(request(Via::Usb, "GET", "/api/status/other").status, 404);
        mivo_delay_ms(1100);
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", right).status, 404);
    }));
}

TEST_F(WebAccessTest, TheVersionHeaderPassesOnlyMajor22AndAnythingOnVersion) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Case {
            std::string target;
            std::string headers;
            int status;
            const char* error;
        };
        // The requests come over USB, where no key is needed, so the version alone decides and 404
        // means it passed. The major number is what counts: 22, 22.1.3 and 22.10.100-rc1 pass
        // alike. 255 is a readable but different version and gives 405, while 256 is out of range
        // and gives 400 like text that is no number. A missing header passes, an empty one does
        // not. The two paths ending in "version" are answered whatever the header says.
        const Case cases[] = {
            {"/api/status/other", "", 404, nullptr},
            {"/api/status/other", "X-API-Sem-Ver: 22.1.3\r\n", 404, nullptr},
            {"/api/status/other", "X-API-Sem-Ver: 22\r\n", 404, nullptr},
            {"/api/status/other", "X-API-Sem-Ver: 21.0.0\r\n", 405, "Incompatible API version"},
            {"/api/status/other", "X-API-Sem-Ver: 255.0.0\r\n", 405, "Incompatible API version"},
            {"/api/status/other", "X-API-Sem-Ver: abc\r\n", 400, "Bad Request"},
            {"/api/status/other", "X-API-Sem-Ver: 256.0.0\r\n", 400, "Bad Request"},
            {"/api/status/other", "X-API-Sem-Ver: .1\r\n", 400, "Bad Request"},
            {"/api/status/other", "X-API-Sem-Ver: 22.10.100-rc1\r\n", 404, nullptr},
            {"/api/status/other", "X-API-Sem-Ver: \r\n", 400, "Bad Request"},
            {"/api/version", "X-API-Sem-Ver: abc\r\n", 200, nullptr},
            {"/api/version", "X-API-Sem-Ver: 21.0.0\r\n", 200, nullptr},
            {"/api/status/version", "X-API-Sem-Ver: 1.2.3\r\n", 404, nullptr},
        };
        for(const Case& c : cases) {
            const Reply reply = request(Via::Usb, "GET", c.target, c.headers);
            EXPECT_EQ(reply.status, c.status) << c.target << " " << c.headers;
            // Rows without an error text check the status alone; the body of a request that passed
            // is not the subject here.
            if(c.error != nullptr) {
                EXPECT_EQ(reply.body, std::string("{\"error\":\"") + c.error + "\"}\n");
                EXPECT_EQ(reply.header("Content-Type"), "application/json");
            }
        }
        /* A WebSocket sends its version in the query (and past the check is upgraded). */
        struct WsCase {
            const char* query;
            const char* body;
        };
        const WsCase ws_cases[] = {
            {"x-api-sem-ver=21.0.0", "{\"error\":\"Incompatible API version\"}\n"},
            {"x-api-sem-ver=22.10.100", ""},
            {"x-api-sem-ver=x", "{\"error\":\"Bad Request\"}\n"},
        };
        for(const WsCase& c : ws_cases) {
            const Reply reply = request(Via::Usb, "GET", std::string("/api/status/ws?") + c.query, kWebSocketUpgradeHeaders);
            // The body tells the outcomes apart: a refusal carries its JSON error, and a completed
            // upgrade has no body.
            EXPECT_EQ(reply.body, c.body) << c.query;
        }
    }));
}

TEST_F(WebAccessTest, MethodsANodeLacksGet405WithItsAllowText) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Case {
            const char* method;
            const char* target;
            const char* allow;
        };
        // The Allow text lists the methods of the node that was reached, so it changes with the
        // target: /api/name answers a DELETE with "GET, POST", /api/input a GET with "POST".
        const Case cases[] = {
            {"POST", "/api/version", "GET"},
            {"GET", "/api/input", "POST"},
            {"DELETE", "/api/name", "GET, POST"},
            {"PUT", "/api/access", "GET, POST"},
            /* A WebSocket node is shown as GET. */
            {"GET", "/api/status/ws", "GET"},
            /* Outside the API only the static files' GET. */
            {"POST", "/index.html", "GET"},
            {"HEAD", "/index.html", "GET"},
            /* A method outside the table meets the API root's mask of all of them. */
            {"BREW", "/api/status", "GET, POST, DELETE, PUT, OPTIONS, HEAD, CONNECT, PATCH, TRACE"},
        };
        for(const Case& c : cases) {
            // Sent over USB, because on Wi-Fi the access check could answer 403 before the method
            // is looked at.
            const Reply reply = request(Via::Usb, c.method, c.target);
            EXPECT_EQ(reply.status, 405) << c.method << " " << c.target;
            EXPECT_EQ(reply.header("Allow"), c.allow) << c.method << " " << c.target;
            /* A reply to HEAD has no body. */
            const bool head = std::string(c.method) == "HEAD";
            EXPECT_EQ(reply.body, head ? "" : "{\"error\":\"Method Not Allowed\"}\n") << c.method << " " << c.target;
        }
    }));
}

TEST_F(WebAccessTest, TheAccessResourceSetsModeAndKeyAndNeverShowsTheKey) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Case {
            std::string query;
            int status;
            const char* shown; /* GET /api/access afterwards */
        };
        // The rows build on each other and have to stay in this order. The first one needs a
        // server in disabled mode without a key. A refused row must show the state the row before
        // it left, and a successful one its own. A key has four to ten digits: 123 and 12345678901
        // are refused. Going to disabled keeps the stored key, so key_valid stays true. In the
        // last row the bad key refuses the whole request, and the valid mode beside it is not
        // taken over.
        const Case cases[] = {
            {"", 400, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
            {"mode=open", 400, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
            {"mode=key", 400, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
            {"mode=key&key=12a4", 400, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
            {"mode=key&key=123", 400, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
            /* Eleven digits are refused whole, never stored as their first ten. */
            {"mode=key&key=12345678901", 400, "{\"mode\":\"disabled\",\"key_valid\":false}\n"},
            {"mode=enabled", 200, "{\"mode\":\"enabled\",\"key_valid\":false}\n"},
            {"mode=key&key=1234567890", 200, "{\"mode\":\"key\",\"key_valid\":true}\n"},
            {"mode=disabled", 200, "{\"mode\":\"disabled\",\"key_valid\":true}\n"},
            {"mode=enabled&key=12", 400, "{\"mode\":\"disabled\",\"key_valid\":true}\n"},
        };
        for(const Case& c : cases) {
            const std::string target = c.query.empty() ? "/api/access" : "/api/access?" + c.query;
            const Reply reply = request(Via::Usb, "POST", target);
            EXPECT_EQ(reply.status, c.status) << c.query << "\n" << reply.body;
            EXPECT_EQ(reply.body, c.status == 200 ? "{\"result\":\"OK\"}\n" : "{\"error\":\"Bad Request\"}\n");
            // Read over Wi-Fi, which works in each mode because a GET of this resource is public.
            // The reply says whether there is a key but does not show it.
            EXPECT_EQ(request(Via::Wifi, "GET", "/api/access").body, c.shown) << c.query;
        }
        /* The file holds the mode and a digest, not the key. */
        const std::string file = read_card_file("/ext/apps_data/web_server/access.json");
        // By now the last accepted key is 1234567890. The stored value must have the "hmac1:"
        // form, must not have the older "sha256:" one, and the digits themselves must not appear.
        EXPECT_NE(file.find("\"access_mode\""), std::string::npos) << file;
        EXPECT_NE(file.find("hmac1:"), std::string::npos) << file;
        EXPECT_EQ(file.find("sha256:"), std::string::npos) << file;
        EXPECT_EQ(file.find("1234567890"), std::string::npos) << file;
        /* Over Wi-Fi in Disabled mode the setting cannot be changed. */
        EXPECT_EQ(request(Via::Wifi, "POST", "/api/access?mode=enabled").status, 403);
    }));
}

TEST_F(WebAccessTest, ASettingTheCardCannotKeepIsAnErrorReplyAndChangesNothing) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        // Has to come before the card is full, so that there is a saved mode and key which the
        // failed changes could damage.
        set_access("mode=key&key=2468");
        const std::string kept = read_card_file(kAccessFile);
        sim_card_set_full(true);
        // Three kinds of change: the mode alone, mode and key together, and the key alone. They
        // are valid requests, so the reply is a 500 about saving and not a 400.
        for(const char* query : {"mode=enabled", "mode=disabled&key=1357", "mode=key&key=1357"}) {
            const Reply reply = request(Via::Usb, "POST", std::string("/api/access?") + query);
            EXPECT_EQ(reply.status, 500) << query;
            EXPECT_EQ(reply.body, "{\"error\":\"Cannot save the access settings\"}\n") << query;
            /* Still the mode and the key the card holds. */
            EXPECT_EQ(request(Via::Usb, "GET", "/api/access").body, "{\"mode\":\"key\",\"key_valid\":true}\n") << query;
            // Tries both keys on Wi-Fi, to see what the running server uses and not just what it
            // reports. If the new setting were taken over before the save failed, 2468 would be
            // refused or 1357 admitted.
            EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", "X-API-Token: 2468\r\n").status, 404) << query;
            // One wrong key per round, with the right one before it, stays below the five in a row
            // that would pause this peer and spoil the next round.
            EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", "X-API-Token: 1357\r\n").status, 403) << query;
            // Compared whole, so a file that was emptied or half written by the failed save is
            // noticed too.
            EXPECT_EQ(read_card_file(kAccessFile), kept) << query;
        }
        // With room again the third request succeeds unchanged, so the failures came from the card
        // and left nothing behind that blocks a later change.
        sim_card_set_full(false);
        EXPECT_EQ(request(Via::Usb, "POST", "/api/access?mode=key&key=1357").status, 200);
        EXPECT_EQ(request(Via::Wifi, "GET", "/api/status/other", "X-API-Token: 1357\r\n").status, 404);
        set_access("mode=disabled");
    }));
}

TEST_F(WebAccessTest, TheAccessLogFollowsItsLevelAndMasksSecrets) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        set_access("mode=disabled");
        struct Case {
            int level;
            Via via;
            const char* target;
            std::string headers;
            std::vector<std::string> present;
            std::vector<std::string> absent;
        };
        // `present` and `absent` are pieces of the log text. Masking replaces just the value of
        // the key: "key=2468&a=1" is logged as "key=***&a=1", both for a refused request and for
        // one that sets the key. At level 1 the user agent is still left out, and x-trace-id
        // serves as the request id when that is the header sent. At level 2 a missing user agent
        // is logged as "-".
        const Case cases[] = {
            /* Level 0: only failures. */
            {0, Via::Usb, "/api/access", "", {}, {"\"GET /api/access\""}},
            {0, Via::Wifi, "/api/status?key=2468&a=1", "User-Agent: t\r\n",
                {"10.9.0.1 - - \"GET /api/status?key=***&a=1\" 403\r\n"}, {"2468", "\"t\""}},
            /* Level 1: everything, with the request id. */
            {1, Via::Usb, "/api/access", "x-request-id: r-7\r\nUser-Agent: t\r\n",
                {"10.0.4.1 - - \"GET /api/access\" 200 \"request-id: r-7\"\r\n"}, {"\"t\""}},
            {1, Via::Usb, "/api/access?mode=key&key=13579", "x-trace-id: tr\r\n",
                {"\"POST /api/access?mode=key&key=***\" 200 \"request-id: tr\""}, {"13579"}},
            /* Level 2: the user agent. */
            {2, Via::Usb, "/api/access", "User-Agent: curl/8\r\n", {"\"GET /api/access\" 200 \"curl/8\"\r\n"}, {}},
            {2, Via::Usb, "/api/access", "", {"\"GET /api/access\" 200 \"-\"\r\n"}, {}},
            /* Level 3: the time as well. */
            {3, Via::Loopback, "/api/access", "", {"127.0.0.1 - - [", "+00:00] \"GET /api/access\" 200"}, {}},
        };
        for(const Case& c : cases) {
            // Set before the request, as the level decides what is logged about it.
            sysctl_set_websrv_accesslog_level(c.level);
            // A new capture for each row, so a line from an earlier request cannot satisfy or
            // break this one.
            mivo_test::LogCapture log;
            // A target with "mode=" changes the setting and has to be a POST; the other rows are
            // plain GETs.
            const bool post = std::string(c.target).find("mode=") != std::string::npos;
            request(c.via, post ? "POST" : "GET", c.target, c.headers);
            // The client can have its reply before the server writes the log line. Without the
            // wait the text could be read too early, and an `absent` check would then pass for the
            // wrong reason.
            mivo_delay_ms(20);
            const std::string text = log.text();
            for(const std::string& p : c.present) {
                EXPECT_NE(text.find(p), std::string::npos) << c.level << " " << p << "\n" << text;
            }
            for(const std::string& a : c.absent) {
                EXPECT_EQ(text.find(a), std::string::npos) << c.level << " " << a << "\n" << text;
            }
        }
        // The level does not end with the loop, so it goes from 3 back to 0, where successful
        // requests are not logged.
        sysctl_set_websrv_accesslog_level(0);
    }));
}

} // namespace
