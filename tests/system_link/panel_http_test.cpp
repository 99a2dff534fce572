/* The panel's HTTP side, from outside: what it refuses and how, HEAD, the page's files, and that
 * idle or greedy connections cannot hold it. */
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>

#include "panel_sim.h"

using namespace std::chrono_literals;

namespace {

using PanelHttpTest = PanelSimTest;

/* An error reply as the panel documents it: a 4xx status and {"error": "..."}. */
void expect_json_error(const HttpReply& reply, int status, const std::string& what) {
    // The checks are EXPECTs, so one bad reply reports its status, type and body together and the
    // caller's table goes on to its next case.
    EXPECT_EQ(reply.status, status) << what << " -> " << reply.head << "\n" << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json") << what;
    // A body that is not JSON parses to null. json_at passes null along and cJSON_IsString is
    // false for it, so such a reply fails the check instead of crashing the test.
    Json json = parse_json(reply.body);
    EXPECT_TRUE(cJSON_IsString(json_at(json, {"error"}))) << what << " -> " << reply.body;
}

TEST_F(PanelHttpTest, RefusalsAreJsonErrors) {
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        int status;
    };
    // The 400 cases are bodies or queries that a known path cannot use: wrong types, values out of
    // range, text or a second object after the first, nesting too deep. An unknown path is 404,
    // and a known path with the wrong method is 405 even when its body is a valid object.
    const Case cases[] = {
        {"POST", "/api/key", "{\"key\":\"menu\",\"action\":\"click\"}", 400},
        {"POST", "/api/switch", "{\"position\":5}", 400},
        {"POST", "/api/encoder", "{\"delta\":1.5}", 400},
        {"POST", "/api/fault", "{\"name\":\"absent\"}", 400},
        {"POST", "/api/key", "not json", 400},
        {"POST", "/api/key", "", 400},
        {"POST", "/api/switch", "{\"position\":1} and more", 400},
        {"POST", "/api/switch", "{\"position\":1}{\"position\":2}", 400},
        {"POST", "/api/switch", "{\"a\":[[[[[[[[[[1]]]]]]]]]],\"position\":1}", 400},
        {"POST", "/api/clock/advance", "{\"ticks\":-1}", 400},
        {"POST", "/api/clock/advance", "{\"ticks\":1e300}", 400},
        {"GET", "/api/log?from=abc", "", 400},
        {"GET", "/api/events?from=1&boot=99999999999", "", 400},
        {"GET", "/api/nothing", "", 404},
        {"GET", "/api", "", 404},
        {"GET", "/../etc/passwd", "", 404},
        {"GET", "/nothing.html", "", 404},
        {"PUT", "/api/key", "{}", 405},
        {"GET", "/api/key", "", 405},
        {"POST", "/api/state", "{}", 405},
        {"DELETE", "/", "", 405},
    };
    for(const Case& c : cases) {
        expect_json_error(http_request(panel_port_, c.method, c.path, c.body), c.status,
            std::string(c.method) + " " + c.path + " " + c.body);
    }
    /* White space after the object is no garbage. */
    EXPECT_EQ(post("/api/switch", "{\"position\":1} \r\n").status, 200);
    /* The server's own refusals: a request it cannot read, a head longer than it takes. */
    expect_json_error(http_raw(panel_port_, "NONSENSE\r\n\r\n"), 400, "a request line without a version");
    // The exact status for an overlong head is left open: any 4xx will do. The helper is then
    // given the reply's own status, so that call really checks only the content type and the error
    // body.
    HttpReply long_head = http_raw(panel_port_,
        "GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(40000, 'a') + "\r\n\r\n");
    EXPECT_GE(long_head.status, 400) << long_head.head;
    EXPECT_LT(long_head.status, 500) << long_head.head;
    expect_json_error(long_head, long_head.status, "a head of 40 KB");
}

TEST_F(PanelHttpTest, HeadAnswersAsGetWithoutTheBody) {
    struct Case {
        const char* path;
        int status;
        bool same_length; /* the GET's body does not change between the two requests */
    };
    // The state and the log can change between two requests, so only the two static files have
    // their lengths compared. The 405 and 404 cases show that a refused HEAD also has no body but
    // still gives a Content-Length.
    for(const Case& c : {Case{"/api/state", 200, false}, Case{"/api/log", 200, false}, Case{"/", 200, true},
            Case{"/panel.js", 200, true}, Case{"/api/key", 405, false}, Case{"/nothing", 404, false}}) {
        HttpReply head = http_request(panel_port_, "HEAD", c.path);
        EXPECT_EQ(head.status, c.status) << c.path;
        EXPECT_EQ(head.body, "") << c.path;
        EXPECT_NE(head.header("Content-Length"), "") << c.path;
        if(c.same_length) {
            HttpReply got = http_request(panel_port_, "GET", c.path);
            EXPECT_EQ(head.header("Content-Length"), std::to_string(got.body.size())) << c.path;
        }
    }
}

TEST_F(PanelHttpTest, TheLogIsReadByPositionAndBoot) {
    Json now = get("/api/log");
    uint32_t boot = uint32_t(json_number(now, {"boot"}));
    uint64_t next = uint64_t(json_number(now, {"next"}));
    ASSERT_NE(boot, 0u);
    ASSERT_GT(next, 0u);
    struct Case {
        std::string query;
        bool reset;
        uint64_t from;
    };
    // An id that surely differs from the running boot and is never 0: boot 1 gives 2, boot 7 gives
    // 6.
    const std::string other = std::to_string(boot == 1 ? 2 : boot - 1);
    // A position counts only if it is not past the end and any boot given is the running one;
    // otherwise the reply says reset and starts again from 0. With next at 5000, from=5 returns
    // 4995 bytes, from=5000 returns an empty text without a reset, and from=105000 returns all
    // 5000 bytes with one. The last case has a valid position but another boot, and is reset too.
    for(const Case& c : {Case{"from=" + std::to_string(next) + "&boot=" + std::to_string(boot), false, next},
            Case{"boot=" + std::to_string(boot) + "&from=5", false, 5},
            Case{"from=0", false, 0},
            Case{"from=" + std::to_string(next + 100000) + "&boot=" + std::to_string(boot), true, 0},
            Case{"from=" + std::to_string(next + 100000), true, 0},
            Case{"from=" + std::to_string(next) + "&boot=" + other, true, 0}}) {
        Json reply = get("/api/log?" + c.query);
        EXPECT_EQ(cJSON_IsTrue(json_at(reply, {"reset"})), c.reset) << c.query;
        EXPECT_EQ(json_number(reply, {"from"}), double(c.from)) << c.query;
        // The expected size uses the next read at the start, so it holds only while the log does
        // not grow. The test therefore must not step the clock between these requests.
        EXPECT_EQ(json_string(reply, {"text"}).size(), next - c.from) << c.query;
    }
}

TEST_F(PanelHttpTest, ThePageAndEveryFileItNamesAreServedAsBuilt) {
    /* The panel's own files, or those it shares with the device's web UI page (the stream's
     * decoder). */
    auto source = [](const std::string& name) {
        // The panel's folder is tried first, then the web UI's. A file found in neither gives an
        // empty string, which then differs from any content the panel serves.
        std::string path = std::string(ZOLTBAR_PANEL_WEB_DIR) + "/" + name;
        if(!std::filesystem::exists(path)) path = std::string(ZOLTBAR_WEB_UI_DIR) + "/" + name;
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    };
    HttpReply page = http_request(panel_port_, "GET", "/");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(page.body, source("index.html"));
    std::regex reference("(?:src|href)=\"/([^\"]+)\"");
    int files = 0;
    // The iterators point into page.body, so page must stay alive and unchanged during the loop.
    // For src="/panel.js" the captured name is panel.js, without the slash, as source() needs it.
    for(auto it = std::sregex_iterator(page.body.begin(), page.body.end(), reference); it != std::sregex_iterator(); ++it) {
        std::string name = (*it)[1];
        HttpReply file = http_request(panel_port_, "GET", "/" + name);
        EXPECT_EQ(file.status, 200) << name;
        EXPECT_EQ(file.body, source(name)) << name;
        // Whatever is not a script is expected to be a style sheet. A page that links to another
        // kind of file, such as an icon, needs a further case here.
        std::string want = name.ends_with(".js") ? "application/javascript; charset=utf-8" : "text/css; charset=utf-8";
        EXPECT_EQ(file.header("Content-Type"), want) << name;
        files++;
    }
    // Without this count the test would pass when the pattern matched nothing and the loop never
    // ran.
    EXPECT_GE(files, 3) << "the page names its style sheet and its two scripts";
}

TEST_F(PanelHttpTest, ATooLargeBodyIsRefusedAndTheConnectionClosedAtOnce) {
    TcpStream stream(panel_port_);
    ASSERT_TRUE(stream.connected());
    // The head announces 100 MB but only the start of an object follows, so the refusal has to
    // come from the announced length and not from a body read to its end.
    stream.send("POST /api/switch HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                "Content-Length: 100000000\r\n\r\n{\"position\":");
    /* The client goes on sending: only the server's close ends this. */
    std::string reply;
    const std::string chunk(1024, ' ');
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while(!stream.closed() && std::chrono::steady_clock::now() < deadline) {
        // Spaces are legal inside JSON, so the filler itself gives no reason for a refusal. With 1
        // KB for each 20 ms wait, 20 s send about 1 MB, far less than announced.
        stream.send(chunk);
        stream.wait(20ms);
        // The reply is gathered during the sending, because it arrives before the close that ends
        // the loop.
        reply += stream.take();
    }
    EXPECT_TRUE(stream.closed()) << "still open after 20 s of body";
    // rfind with position 0 can match only at the very start, so this asks whether the reply
    // begins with that status line.
    EXPECT_EQ(reply.rfind("HTTP/1.1 413", 0), 0u) << reply;
    EXPECT_NE(reply.find("{\"error\":\"body too large\"}"), std::string::npos) << reply;
}

TEST_F(PanelHttpTest, IdleConnectionsDoNotHoldThePanel) {
    /* Browsers keep spare connections open without a request on them. */
    std::vector<std::unique_ptr<TcpStream>> idle;
    for(int i = 0; i < 8; i++) {
        idle.push_back(std::make_unique<TcpStream>(panel_port_));
        ASSERT_TRUE(idle.back()->connected());
    }
    std::this_thread::sleep_for(50ms); /* let the server take them all to its workers first */
    HttpReply state = http_request(panel_port_, "GET", "/api/state");
    EXPECT_EQ(state.status, 200) << "no answer within 5 s beside 8 idle connections";
    /* An idle connection is given up after a short wait (2 s; 15 s allows for a loaded machine). */
    auto deadline = std::chrono::steady_clock::now() + 15s;
    // The server's wait runs in host time, as nothing here steps the simulated clock. Only the
    // first connection is watched, as a sample of the eight.
    while(!idle[0]->closed() && std::chrono::steady_clock::now() < deadline) {
        idle[0]->wait(100ms);
        idle[0]->take();
    }
    EXPECT_TRUE(idle[0]->closed());
}

} // namespace
