/* The static web UI from the card and the HTTP server beneath it: index pages, no folder
 * listing, path sanity, MIME types, ETag, ranges, keep-alive, 100-continue and the limits. */
#include <string>

#include "web_server_fixture.h"

using namespace web_test;

namespace {

const std::string kScript = "0123456789abcdef";

/* The files (laid on the card by the fixture, web_server_fixture.cpp):
 *   www/index.html "<p>zolt</p>", www/app.js (kScript), www/docs/index.html "<p>docs</p>",
 *   www/sub/a.txt (a folder without an index page), www/big.txt (100,000 letters) and
 *   secret.txt beside www. */
class WebStaticTest : public WebServerTest {};

// Each target goes over its own connection. A null body or type in the table means that it is not
// compared, which also keeps a null pointer out of the string comparison.
TEST_F(WebStaticTest, FilesFoldersAndPathsOutsideTheRoot) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Case {
            const char* target;
            int status;
            const char* body;
            const char* type;
        };
        // A path with a ".." segment gets 400 even where it would stay inside the root, as
        // "/sub/.." does; a well-formed name that is not there gets 404. The "%2e%2e" case needs
        // the check to see the decoded path, and the backslash case needs "\" to count as a
        // separator. The query after "?" is not part of the file name.
        const Case cases[] = {
            {"/", 200, "<p>zolt</p>", "text/html; charset=utf-8"},
            {"/index.html", 200, "<p>zolt</p>", "text/html; charset=utf-8"},
            {"/app.js?v=3", 200, "0123456789abcdef", "text/javascript; charset=utf-8"},
            {"/docs/", 200, "<p>docs</p>", "text/html; charset=utf-8"},
            {"/missing.css", 404, nullptr, nullptr},
            /* A folder without an index page is not listed. */
            {"/sub/", 404, nullptr, nullptr},
            {"/../secret.txt", 400, nullptr, nullptr},
            {"/sub/../../secret.txt", 400, nullptr, nullptr},
            {"/sub\\..\\..\\secret.txt", 400, nullptr, nullptr},
            {"/%2e%2e/secret.txt", 400, nullptr, nullptr},
            {"/sub/..", 400, nullptr, nullptr},
            {"/a%00b", 400, nullptr, nullptr},
            {"/%zz", 400, nullptr, nullptr},
            /* Dots that are not a ".." segment are names like any other. */
            {"/..app.js", 404, nullptr, nullptr},
        };
        for(const Case& c : cases) {
            const Reply reply = request(Via::Usb, "GET", c.target);
            EXPECT_EQ(reply.status, c.status) << c.target << "\n" << reply.head << reply.body;
            if(c.body != nullptr) {
                EXPECT_EQ(reply.body, c.body) << c.target;
            }
            if(c.type != nullptr) {
                EXPECT_EQ(reply.header("Content-Type"), c.type) << c.target;
            }
            // Checked for refusals too, so an error body that repeated the requested path
            // "secret.txt" would fail here as well.
            EXPECT_EQ(reply.body.find("secret"), std::string::npos) << c.target;
            EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), "*") << c.target;
        }
        /* A folder named without its slash is sent to it, so its page's relative links work. */
        const Reply moved = request(Via::Usb, "GET", "/docs");
        EXPECT_EQ(moved.status, 301);
        EXPECT_EQ(moved.header("Location"), "/docs/");
    }));
}

TEST_F(WebStaticTest, RangesAndEntityTags) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Case {
            const char* range;
            int status;
            const char* body;
            const char* content_range;
        };
        // Both ends of a range are inclusive and the file has 16 bytes, so the last index is 15.
        // "-3" means the last three bytes, 16 - 3 = 13 to 15; "-30" asks for more than there is
        // and becomes 0-15; "14-99" is cut to 14-15. "16-" starts past the last byte and gets 416.
        const Case cases[] = {
            {"bytes=2-5", 206, "2345", "bytes 2-5/16"},
            {"bytes=10-", 206, "abcdef", "bytes 10-15/16"},
            {"bytes=-3", 206, "def", "bytes 13-15/16"},
            {"bytes=-30", 206, "0123456789abcdef", "bytes 0-15/16"},
            {"bytes=14-99", 206, "ef", "bytes 14-15/16"},
            {"bytes=16-", 416, "", "bytes */16"},
            /* Not one simple range: the whole file. */
            {"bytes=0-1,4-5", 200, "0123456789abcdef", ""},
            {"items=0-1", 200, "0123456789abcdef", ""},
            {"bytes=5-2", 200, "0123456789abcdef", ""},
        };
        for(const Case& c : cases) {
            const Reply reply = request(Via::Usb, "GET", "/app.js", std::string("Range: ") + c.range + "\r\n");
            EXPECT_EQ(reply.status, c.status) << c.range;
            EXPECT_EQ(reply.body, c.body) << c.range;
            // header() gives "" for a missing header, so the empty entries in the table demand
            // that no Content-Range is sent with a whole file.
            EXPECT_EQ(reply.header("Content-Range"), c.content_range) << c.range;
        }
        const Reply first = request(Via::Usb, "GET", "/app.js");
        const std::string etag = first.header("Etag");
        // Stops here when there is no tag, as the conditional requests below would then compare
        // nothing.
        ASSERT_FALSE(etag.empty());
        const Reply same = request(Via::Usb, "GET", "/app.js", "If-None-Match: " + etag + "\r\n");
        EXPECT_EQ(same.status, 304);
        EXPECT_EQ(same.body, "");
        // A tag that does not match must bring the whole file again, not a 304.
        const Reply other = request(Via::Usb, "GET", "/app.js", "If-None-Match: \"0.0\"\r\n");
        EXPECT_EQ(other.status, 200);
        EXPECT_EQ(other.body, kScript);
        /* A changed file has a new tag. */
        EXPECT_TRUE(write_card_file("/ext/apps_assets/web_server/www/app.js", kScript + "!"));
        // Sends the tag of the old content after the file grew from 16 to 17 bytes; a 304 here
        // would leave a browser with the old script.
        const Reply changed = request(Via::Usb, "GET", "/app.js", "If-None-Match: " + etag + "\r\n");
        EXPECT_EQ(changed.status, 200);
        EXPECT_NE(changed.header("Etag"), etag);
    }));
}

TEST_F(WebStaticTest, AFileLargerThanTheSendBufferArrivesWhole) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        const std::string big = big_file_content();
        Client client(Via::Usb);
        const Reply reply = client.request("GET /big.txt HTTP/1.1\r\n\r\n");
        EXPECT_EQ(reply.status, 200);
        // The sizes are compared first because a differing number says more than the plain true or
        // false of the next check, which keeps 100,000 letters out of the failure output.
        EXPECT_EQ(reply.body.size(), big.size());
        EXPECT_TRUE(reply.body == big);
        /* The same connection serves the next request once the file went out. */
        EXPECT_EQ(client.request("GET /app.js HTTP/1.1\r\n\r\n").body, kScript);
    }));
}

TEST_F(WebStaticTest, KeepAliveAndItsEnd) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        {
            Client client(Via::Usb);
            /* Two requests in one write: answered in order. */
            client.send("GET /app.js HTTP/1.1\r\n\r\nGET /api/access HTTP/1.1\r\n\r\n");
            // read_reply cuts the first reply off by its Content-Length and leaves the rest
            // buffered for the second call.
            EXPECT_EQ(client.read_reply().body, kScript);
            EXPECT_EQ(client.read_reply().body, "{\"mode\":\"disabled\",\"key_valid\":false}\n");
            // Still open after 200 ms, so the next request can go over the same connection; that
            // one asks for the close.
            EXPECT_FALSE(client.wait_closed(200));
            EXPECT_EQ(client.request("GET /index.html HTTP/1.1\r\nConnection: close\r\n\r\n").status, 200);
            EXPECT_TRUE(client.wait_closed());
        }
        {
            Client client(Via::Usb);
            // HTTP/1.0 closes after the reply by default; the next block shows that an explicit
            // keep-alive header overrides this.
            EXPECT_EQ(client.request("GET /index.html HTTP/1.0\r\n\r\n").status, 200);
            EXPECT_TRUE(client.wait_closed());
        }
        {
            Client client(Via::Usb);
            EXPECT_EQ(client.request("GET /index.html HTTP/1.0\r\nConnection: keep-alive\r\n\r\n").status, 200);
            EXPECT_FALSE(client.wait_closed(200));
        }
    }));
}

TEST_F(WebStaticTest, AHeadRequestsRefusalHasNoBodyAndTheConnectionGoesOn) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        // The 403 in the last case depends on this mode, so it is set here and not taken over from
        // an earlier test. USB requests are still let through to the resource, which answers HEAD
        // with 405.
        set_access("mode=disabled");
        struct Case {
            Via via;
            const char* target;
            int status;
            bool closes; /* refused before the resource: the connection ends */
        };
        const Case cases[] = {
            {Via::Usb, "/index.html", 405, false},
            {Via::Usb, "/api/version", 405, false},
            {Via::Wifi, "/api/status", 403, true},
        };
        for(const Case& c : cases) {
            Client client(c.via);
            /* The GET behind it is what a keep-alive client sends next; a body after the HEAD's
             * head would be read as the start of its reply. */
            client.send(std::string("HEAD ") + c.target + " HTTP/1.1\r\n\r\nGET /app.js HTTP/1.1\r\n\r\n");
            const Reply head = client.read_reply();
            EXPECT_EQ(head.status, c.status) << c.target << "\n" << head.head;
            EXPECT_EQ(head.header("Content-Length"), "0") << c.target << "\n" << head.head;
            if(c.closes) {
                EXPECT_TRUE(client.wait_closed()) << c.target;
                // wait_closed keeps whatever it received, so an answer to the GET behind the
                // refused HEAD would show up here.
                EXPECT_EQ(client.read_some(100), "") << c.target;
            } else {
                const Reply next = client.read_reply();
                EXPECT_EQ(next.status, 200) << c.target << "\n" << next.head;
                EXPECT_EQ(next.body, kScript) << c.target;
            }
        }
    }));
}

TEST_F(WebStaticTest, ABodyAnnouncedWithExpectGets100ContinueFirst) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        Client client(Via::Usb);
        client.send("POST /api/access?mode=enabled HTTP/1.1\r\nContent-Length: 4\r\nExpect: 100-continue\r\n\r\n");
        // read_some listens for the whole 100 ms, so the exact match also shows that no final
        // reply came before the body. It empties the buffer too; otherwise read_reply would take
        // the interim reply, a head without Content-Length, for a complete one with status 100.
        EXPECT_EQ(client.read_some(100), "HTTP/1.1 100 Continue\r\n\r\n");
        // Exactly the 4 bytes that Content-Length announced.
        client.send("body");
        const Reply reply = client.read_reply();
        EXPECT_EQ(reply.status, 200) << reply.head << reply.body;
        EXPECT_EQ(reply.body, "{\"result\":\"OK\"}\n");
    }));
}

TEST_F(WebStaticTest, RequestsBeyondTheLimitsAreAnsweredAndTheConnectionClosed) {
    ASSERT_TRUE(run([] {
        StackThread stack;
        struct Case {
            const char* what;
            std::string raw;
            int status;
        };
        std::string many = "GET / HTTP/1.1\r\n";
        // Adds 41 headers, H0 to H40, of 7 or 8 bytes each. The whole head stays near 336 bytes,
        // far below 8 KiB, so it is the number of headers that is refused and not their size. The
        // blank line is added in the table.
        for(int i = 0; i < 41; ++i) many += "H" + std::to_string(i) + ": v\r\n";
        // Two cases need an answer before the request is complete: the head without a blank line
        // is refused once it is too large, and the 40,000-byte body is refused from its
        // Content-Length alone, as none of it is sent.
        const Case cases[] = {
            {"a head larger than 8 KiB", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'x') + "\r\n\r\n", 431},
            {"a head that never ends", "GET / HTTP/1.1\r\nX: " + std::string(9000, 'x'), 431},
            {"too many headers", many + "\r\n", 400},
            {"garbage", "\x16\x03\x01 hello\r\n\r\n", 400},
            {"a body too large to hold", "POST /api/access HTTP/1.1\r\nContent-Length: 40000\r\n\r\n", 413},
        };
        for(const Case& c : cases) {
            Client client(Via::Usb);
            client.send(c.raw);
            const Reply reply = client.read_reply();
            EXPECT_EQ(reply.status, c.status) << c.what;
            // After such a refusal the server must not go on reading, since it cannot tell where
            // the next request would start.
            EXPECT_TRUE(client.wait_closed()) << c.what;
        }
    }));
}

} // namespace
