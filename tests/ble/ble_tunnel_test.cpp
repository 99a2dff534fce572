/* The HTTP tunnel through the simulated phone: a request in 237-byte pieces reaches the local
 * server and its answer comes back the same way, "Uart Cnt" numbers the connections, and only a
 * paired phone is served. */
#include <string>

#include "ble_fixture.h"
#include "ble_local_server.h"
#include "panel/panel_api.h"

namespace {

// The size given is that of the whole answer, head included: the head takes 70 bytes, so 500
// yields 430 times 's' after it. It must be at least 70, because the subtraction is unsigned and
// would wrap around to a huge length.
std::string answer_of_size(size_t body) {
    const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n";
    return head + std::string(body - head.size(), 's');
}

/* A GET long enough to need three pieces. */
std::string long_request() {
    // The fixed text is 77 bytes, so with 500 of padding the request has 577: two full pieces of
    // 237 and a last one of 103.
    return "GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nX-Padding: " + std::string(500, 'p') +
           "\r\n\r\n";
}

// Each test begins with the BLE service started and no local server. A test that wants an answer
// starts the server itself, before the phone sends anything.
class BleTunnelTest : public BleTest {
protected:
    void SetUp() override {
        BleTest::SetUp();
        // A fatal failure in SetUp makes the test framework skip the test body, so no test runs
        // against a service that did not start.
        ASSERT_TRUE(start_ble());
    }
    void TearDown() override {
        // This also runs after tests that started no server, so stopping has to work without one.
        // It comes before the base class takes down the surroundings the server runs in.
        EXPECT_TRUE(link_test::run([] { ble_test::local_server_stop(); }));
        BleTest::TearDown();
    }

    // Cuts the text into writes of at most 237 bytes and gives up at the first one refused, so
    // false can mean that earlier pieces have already gone out. An empty text sends nothing and
    // returns true.
    static bool phone_send(const std::string& text) {
        for(size_t at = 0; at < text.size(); at += 237) {
            const std::string piece = text.substr(at, 237);
            if(!sim_coprocessor_ble_phone_write(SimBleUartNordic, std::vector<uint8_t>(piece.begin(), piece.end()))) {
                return false;
            }
        }
        return true;
    }
    // The bytes of all pieces received since the inbox was last emptied, joined in order. Reading
    // here leaves the inbox as it is; the call with true is what empties it between two requests.
    static std::string phone_text() {
        const auto inbox = sim_coprocessor_ble_phone_inbox();
        return std::string(inbox.uart.begin(), inbox.uart.end());
    }
};

TEST_F(BleTunnelTest, AGetThroughThePhoneInPiecesOf237) {
    const std::string answer = answer_of_size(500);
    EXPECT_TRUE(link_test::run([&] { ble_test::local_server_start(answer); }));
    ASSERT_TRUE(link_phone(true));
    /* The tunnel connects at once: the first connection is number 1. */
    mivo_test::advance(50);
    ASSERT_TRUE(phone_send(long_request()));
    // The wait is for the session number and not for text, because the number follows the answer.
    // Waiting for the first bytes could compare a half-received answer.
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 20000));
    const auto inbox = sim_coprocessor_ble_phone_inbox();
    EXPECT_EQ(phone_text(), answer);
    // The way back uses the same piece size: 500 = 237 + 237 + 26. The last piece goes out short,
    // without filling up.
    EXPECT_EQ(inbox.uart_pieces, (std::vector<uint16_t>{237, 237, 26}));
    /* The end of the answer: "Uart Cnt" names the connection that just closed. */
    EXPECT_EQ(inbox.sessions, (std::vector<uint32_t>{1}));
    const auto requests = ble_test::local_server_requests();
    ASSERT_EQ(requests.size(), 1u);
    // The server must see one request, byte for byte, with the three pieces joined and nothing
    // added at the seams.
    EXPECT_EQ(requests[0], long_request());

    /* A second request gets the next number. */
    sim_coprocessor_ble_phone_inbox(true);
    ASSERT_TRUE(phone_send("GET /api/status HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 20000));
    // The inbox was emptied before the second request, so only the new number may be in it, and
    // the text must be one whole answer, not two in a row.
    EXPECT_EQ(sim_coprocessor_ble_phone_inbox().sessions, (std::vector<uint32_t>{2}));
    EXPECT_EQ(phone_text(), answer);
}

TEST_F(BleTunnelTest, ThePhoneRestartsTheNumbering) {
    EXPECT_TRUE(link_test::run([] { ble_test::local_server_start(answer_of_size(100)); }));
    ASSERT_TRUE(link_phone(true));
    mivo_test::advance(50);
    ASSERT_TRUE(phone_send("GET / HTTP/1.1\r\n\r\n"));
    // The first connection has to end and its number has to be cleared away before the reset.
    // Otherwise the wait for the 0 below would be satisfied at once by the old 1.
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 20000));
    sim_coprocessor_ble_phone_inbox(true);
    /* 0 resets: the open connection closes and "Uart Cnt" reads 0. */
    ASSERT_TRUE(sim_coprocessor_ble_phone_write_session(0));
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 5000));
    EXPECT_EQ(sim_coprocessor_ble_phone_inbox().sessions, (std::vector<uint32_t>{0}));
    EXPECT_NE(log().find("Session reset from remote"), std::string::npos);
    /* A value other than 0 is ignored. */
    ASSERT_TRUE(sim_coprocessor_ble_phone_write_session(5));
    mivo_test::advance(100);
    EXPECT_NE(log().find("Session not 0, ignore"), std::string::npos);
    /* The next connection takes number 1 again. */
    sim_coprocessor_ble_phone_inbox(true);
    ASSERT_TRUE(phone_send("GET / HTTP/1.1\r\n\r\n"));
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 20000));
    // Without the reset this would be 2, and had the ignored 5 been taken over, the count would go
    // on from there.
    EXPECT_EQ(sim_coprocessor_ble_phone_inbox().sessions, (std::vector<uint32_t>{1}));
}

TEST_F(BleTunnelTest, AnUnpairedPhoneGetsNothing) {
    EXPECT_TRUE(link_test::run([] { ble_test::local_server_start(answer_of_size(100)); }));
    ASSERT_TRUE(link_phone(false));
    /* The radio refuses its writes... */
    EXPECT_FALSE(sim_coprocessor_ble_phone_write(SimBleUartNordic, {'G', 'E', 'T'}));
    /* ...and should a write reach this side on an unencrypted link anyway, it goes nowhere. */
    const std::string request = "GET /api/status HTTP/1.1\r\n\r\n";
    // The data size stays 0 at first because it is known only once the payload is packed; it is
    // filled in before the frame is injected.
    BleFrameHeader header = {1, BleServiceCommandUpdate, BleServiceIndexNordicUart, 0, BleIntercomFrameSourceService,
        BleIntercomFrameTypeRequest, 0};
    // The entry points into the request string instead of holding a copy, so the string has to
    // stay alive and unchanged until packing is done.
    const auto data = pack({{0, uint16_t(request.size()), BleIntercomFrameTypeRequest, 1,
        reinterpret_cast<const uint8_t*>(request.data())}});
    header.data_size = uint32_t(data.size());
    ASSERT_TRUE(inject(header, data));
    mivo_test::advance(2000);
    EXPECT_TRUE(ble_test::local_server_requests().empty());
    EXPECT_TRUE(sim_coprocessor_ble_phone_inbox().uart.empty());
    // An empty inbox alone could also mean that the frame got lost on the way. The log line proves
    // that it arrived and was turned down.
    EXPECT_NE(log().find("Request from an unpaired link refused"), std::string::npos);
}

TEST_F(BleTunnelTest, ADeadLocalServerNeverStallsTheService) {
    ASSERT_TRUE(link_phone(true));
    mivo_test::advance(50);
    // The clock starts before the phone writes, so the limit of 2500 ticks covers the three writes
    // and the state query together. A service waiting for a connection inside its own thread would
    // exceed it.
    const KernelTick start = kernel_tick();
    ASSERT_TRUE(phone_send(long_request()));
    /* The BLE thread goes on answering while the request finds no server. */
    BleState state = {};
    EXPECT_TRUE(call([&](Ble* b) { return ble_get_state(b, &state); }, 3000));
    EXPECT_EQ(state.status, BleServiceStatusConnected);
    EXPECT_LE(kernel_tick() - start, 2500u);
    mivo_test::advance(3000);
    EXPECT_TRUE(sim_coprocessor_ble_phone_inbox().uart.empty());
    /* The dropped request is reported as a reset, never as a finished answer. */
    EXPECT_EQ(sim_coprocessor_ble_phone_inbox().sessions, (std::vector<uint32_t>{0}));
    EXPECT_NE(log().find("Session reset due to error"), std::string::npos);
}

TEST_F(BleTunnelTest, AnAnswerThePhoneDoesNotTakeIsReportedAsCut) {
    // At 700 bytes the answer needs three pieces (237, 237 and 226), so there is still something
    // left to send when the acknowledgements stop.
    EXPECT_TRUE(link_test::run([] { ble_test::local_server_start(answer_of_size(700)); }));
    ASSERT_TRUE(link_phone(true));
    mivo_test::advance(50);
    /* The co-processor stops acknowledging "Uart Tx" after the request went in. */
    ASSERT_TRUE(phone_send("GET /api/status HTTP/1.1\r\n\r\n"));
    // The request must be at the server before the fault goes on; set earlier, the fault could
    // disturb the request instead of the answer.
    ASSERT_TRUE(mivo_test::advance_until([] { return !ble_test::local_server_requests().empty(); }, 5000));
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, true);
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return log().find("Session reset by timeout") != std::string::npos; }, 10000));
    // The fault goes off before the held answers are released, and only then does the test look
    // for the 0 on the phone's side.
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, false);
    sim_coprocessor_ble_release_held();
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 5000));
    EXPECT_EQ(sim_coprocessor_ble_phone_inbox().sessions, (std::vector<uint32_t>{0}));
    EXPECT_LT(sim_coprocessor_ble_phone_inbox().uart.size(), 700u);
}

TEST_F(BleTunnelTest, DisableStopsTheTunnel) {
    ASSERT_TRUE(link_phone(true));
    // No time is advanced after this call, so the tunnel must be stopped and the link gone by the
    // time it returns.
    EXPECT_TRUE(call([](Ble* b) { return ble_stop(b); }));
    EXPECT_NE(log().find("Ble repeater stopped"), std::string::npos);
    EXPECT_FALSE(sim_coprocessor_ble_status().linked);
}

} // namespace

namespace {

/* The person at the panel plays the phone: connect, pair, send the request, read the answer. */
TEST_F(BleTunnelTest, FromThePanel) {
    const std::string answer = answer_of_size(300);
    EXPECT_TRUE(link_test::run([&] { ble_test::local_server_start(answer); }));
    ASSERT_TRUE(call([](Ble* b) { return ble_start(b); }));
    const auto post = [](const std::string& body) { return panel::api_handle("POST", "/api/phone/action", "", body); };
    EXPECT_EQ(post("{\"action\":\"connect\"}").status, 200);
    // The request is well formed but comes at the wrong moment, hence 409; the malformed bodies
    // further down get 400.
    EXPECT_EQ(post("{\"action\":\"request\",\"text\":\"GET / HTTP/1.1\\r\\n\\r\\n\"}").status, 409); /* not paired */
    EXPECT_EQ(post("{\"action\":\"pair\"}").status, 200);
    ASSERT_TRUE(wait_ble(BleServiceStatusConnected));
    mivo_test::advance(50);
    EXPECT_EQ(post("{\"action\":\"request\",\"text\":\"GET /api/status HTTP/1.1\\r\\n\\r\\n\"}").status, 200);
    ASSERT_TRUE(mivo_test::advance_until([] { return !sim_coprocessor_ble_phone_inbox().sessions.empty(); }, 20000));
    const panel::Reply shown = panel::api_handle("GET", "/api/phone", "", "");
    ASSERT_EQ(shown.status, 200);
    EXPECT_NE(shown.json.find("\"paired\":true"), std::string::npos) << shown.json;
    // The number is 1 because the request refused before pairing opened no connection and used up
    // no number.
    EXPECT_NE(shown.json.find("\"sessions\":[1]"), std::string::npos) << shown.json;
    EXPECT_NE(shown.json.find("HTTP/1.1 200 OK"), std::string::npos) << shown.json;

    struct Refusal {
        const char* body;
        int status;
    };
    // One body for each kind of mistake: an unknown action, an empty text, a negative and a
    // fractional session value, and JSON that is not an object.
    const Refusal refusals[] = {
        {"{\"action\":\"fly\"}", 400},
        {"{\"action\":\"request\",\"text\":\"\"}", 400},
        {"{\"action\":\"session\",\"value\":-1}", 400},
        {"{\"action\":\"session\",\"value\":1.5}", 400},
        {"[]", 400},
    };
    for(const auto& r : refusals) {
        SCOPED_TRACE(r.body);
        EXPECT_EQ(post(r.body).status, r.status);
    }
    const std::string too_long = "{\"action\":\"request\",\"text\":\"" + std::string(4097, 'x') + "\"}";
    EXPECT_EQ(post(too_long).status, 400);
    EXPECT_EQ(panel::api_handle("POST", "/api/ble_fault", "", "{\"name\":\"late\",\"on\":true}").status, 200);
    // The switch is read from the simulation itself, so a reply of 200 that changed nothing would
    // be noticed.
    EXPECT_TRUE(sim_coprocessor_ble_fault(SimBleFaultLateAnswer));
    EXPECT_EQ(panel::api_handle("POST", "/api/ble_fault", "", "{\"name\":\"late\",\"on\":false}").status, 200);
    EXPECT_EQ(panel::api_handle("POST", "/api/ble_fault", "", "{\"name\":\"release\"}").status, 200);
    EXPECT_EQ(panel::api_handle("POST", "/api/ble_fault", "", "{\"name\":\"gone\",\"on\":true}").status, 400);
}

} // namespace
