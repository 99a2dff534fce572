/* The Wi-Fi service against the simulated co-processor: its requests and answers, the states
 * they pass, the remembered network, the link's own reports, and what it does when the peer
 * stays silent. */
#include <atomic>
#include <fstream>
#include <cstring>

#include "access_point/access_point.h"
#include "panel/panel_api.h"
#include "board/board.h"
#include "coprocessor/coprocessor.h"
#include "heap_leak_check.h"
#include "sealed_forms.h"
#include "mivo/core/kernel.h"
#include "wifi_fixture.h"

namespace {

using States = std::vector<WifiState>;

// Fields not set here, such as security and channel, keep the defaults of SimWifiNetwork.
SimWifiNetwork network(const std::string& ssid, const std::string& passphrase, int8_t rssi = -50) {
    SimWifiNetwork net;
    net.ssid = ssid;
    net.passphrase = passphrase;
    net.rssi = rssi;
    return net;
}

class WifiServiceTest : public WifiTest {
protected:
    void SetUp() override {
        WifiTest::SetUp();
        ASSERT_TRUE(start_wifi());
    }

    // Capturing the arguments by reference works because `call` waits for the request before
    // returning.
    WifiStatus connect(const WifiCredentials& creds, const WifiIpConfig& config) {
        return call([&](Wifi* w) { return wifi_connect(w, &creds, &config); });
    }
    // A static address lets the connection complete without a DHCP exchange, so tests of other
    // behaviour do not depend on one.
    WifiStatus connect_home() {
        return connect(credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase), static_config("10.0.2.15"));
    }
};

TEST_F(WifiServiceTest, InitGivesTheInterfaceAndNoRememberedNetworkLeavesItDisconnected) {
    EXPECT_EQ(states(), (States{WifiStateDisconnected}));
    EXPECT_NE(log().find("Initializing"), std::string::npos);
    // `start_wifi` returns at the first state after Unknown, which can be before the service has
    // looked for a remembered network; these ticks let it get there.
    mivo_test::advance(10);
    EXPECT_NE(log().find("No SSID specified"), std::string::npos);
    const WifiInfo now = info();
    // The service reports -99 while no network is joined; the same value returns after a
    // disconnection.
    EXPECT_EQ(now.rssi, -99);
    EXPECT_EQ(now.ssid[0], '\0');
}

TEST_F(WifiServiceTest, RequestsAreGatedByTheState) {
    EXPECT_EQ(call([](Wifi* w) { return wifi_disconnect(w); }), WifiStatusAlreadyDisconnected);
    EXPECT_EQ(connect_home(), WifiStatusOk);
    const WifiInfo connected = info();
    EXPECT_EQ(connected.state, WifiStateConnected);
    EXPECT_STREQ(connected.ssid, kSimWifiDefaultSsid);
    EXPECT_EQ(connected.ip_config.mgmt, WifiIpManagementStatic);
    EXPECT_EQ(connected.ip_config.ip4.address.bytes[3], 15);
    EXPECT_EQ(connected.rssi, -48);
    EXPECT_EQ(connected.channel, 6);

    // The gate refuses this before anything is sent or changed. The attempt asks for address .16,
    // and the later check still finds .15.
    EXPECT_EQ(connect(credentials("Other", "x"), static_config("10.0.2.16")), WifiStatusAlreadyConnected);
    WifiScanResult results[4];
    uint8_t count = 0;
    EXPECT_EQ(call([&](Wifi* w) { return wifi_scan(w, results, &count, 4); }), WifiStatusScanNotPossible);
    EXPECT_EQ(call([](Wifi* w) { return wifi_forget(w); }), WifiStatusError);
    EXPECT_EQ(info().ip_config.ip4.address.bytes[3], 15);

    EXPECT_EQ(call([](Wifi* w) { return wifi_disconnect(w); }), WifiStatusOk);
    EXPECT_FALSE(sim_coprocessor_wifi_status().associated);
    // The refused requests leave no entry: the list holds the start, one connection and one
    // disconnection.
    EXPECT_EQ(states(), (States{WifiStateDisconnected, WifiStateConnecting, WifiStateConnected,
                            WifiStateDisconnecting, WifiStateDisconnected}));
    EXPECT_EQ(info().rssi, -99);
}

TEST_F(WifiServiceTest, RefusalsFromTheCoprocessorEndDisconnected) {
    struct Case {
        const char* name;
        WifiCredentials creds;
        bool auth_fault;
        WifiStatus expected;
    };
    // The third case has the right passphrase with the wrong security mode, and the fourth has
    // entirely correct credentials with the refusal forced by the fault. Both have to look to the
    // caller like a wrong passphrase.
    const Case cases[] = {
        {"unknown network", credentials("Nowhere", "x"), false, WifiStatusAccessPointNotFound},
        {"wrong passphrase", credentials(kSimWifiDefaultSsid, "wrong"), false, WifiStatusAuthenticationFailed},
        {"wrong security", credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase, WifiSecurityModeOpen), false,
            WifiStatusAuthenticationFailed},
        {"authentication fault", credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase), true,
            WifiStatusAuthenticationFailed},
    };
    // Taken before the first attempt, since a refused network must not replace what is remembered.
    const std::string file = settings_file();
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The fault is written in each round, also as false, so no case inherits the setting of
        // the one before.
        sim_coprocessor_wifi_set_fault(SimWifiFaultAuthFailure, c.auth_fault);
        clear_states();
        EXPECT_EQ(connect(c.creds, static_config("10.0.2.15")), c.expected);
        // No Disconnecting appears, because the co-processor refused the network and there was no
        // association to undo.
        EXPECT_EQ(states(), (States{WifiStateConnecting, WifiStateDisconnected}));
        EXPECT_EQ(settings_file(), file);
    }
}

TEST_F(WifiServiceTest, AConnectionIsRememberedWithThePassphraseSealedAndForgetClearsIt) {
    ASSERT_EQ(connect_home(), WifiStatusOk);
    const std::string file = settings_file();
    // The searched text includes the tab after the colon, so these checks depend on how the
    // settings writer lays out its JSON.
    EXPECT_NE(file.find("\"ssid\":\t\"ZoltNet\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"passphrase\":\t\"enc2:"), std::string::npos) << file;
    // The whole file is searched, so the plain passphrase may not turn up under some other key
    // either.
    EXPECT_EQ(file.find(kSimWifiDefaultPassphrase), std::string::npos) << file;
    EXPECT_NE(file.find("\"management\":\t\"static\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"address\":\t\"10.0.2.15\""), std::string::npos) << file;
    EXPECT_NE(file.find("\"local\":\t\"not implemented\""), std::string::npos) << file;

    // Forget is accepted only in Disconnected, so the link has to go first.
    ASSERT_EQ(call([](Wifi* w) { return wifi_disconnect(w); }), WifiStatusOk);
    EXPECT_EQ(call([](Wifi* w) { return wifi_forget(w); }), WifiStatusOk);
    // Forgetting leaves the key in place with an empty text, which is what marks that no network
    // is remembered.
    EXPECT_NE(settings_file().find("\"ssid\":\t\"\""), std::string::npos) << settings_file();
    EXPECT_NE(log().find("Forgetting saved network"), std::string::npos);
}

TEST_F(WifiServiceTest, ConnectAgainstASilentDhcpFailsAndLetsTheNetworkGo) {
    sim_coprocessor_wifi_set_fault(SimWifiFaultSilentDhcp, true);
    const std::string file = settings_file();
    const uint32_t before = mivo_get_tick();
    EXPECT_EQ(connect(credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase), dhcp_config()),
        WifiStatusConfigurationFailed);
    // The DHCP wait lasts at least 30000 ticks. `call` allows 60000 by default, which leaves room
    // for the disconnection that follows.
    EXPECT_GE(mivo_get_tick() - before, 30000u);
    // Unlike a refusal, this failure comes after the association, so the service has to pass
    // Disconnecting to release the network.
    EXPECT_EQ(states(), (States{WifiStateDisconnected, WifiStateConnecting, WifiStateDisconnecting,
                            WifiStateDisconnected}));
    EXPECT_FALSE(sim_coprocessor_wifi_status().associated);
    EXPECT_EQ(settings_file(), file);
    EXPECT_NE(log().find("Failed to receive IP configuration"), std::string::npos);
}

TEST_F(WifiServiceTest, ABurstOfReportsDuringTheDhcpWaitNeverStallsTheLinksReceiver) {
    /* Another channel's messages share the receive thread with Wi-Fi's. */
    static std::atomic<int> other_channel{0};
    ASSERT_TRUE(link_test::run([this] {
        intercom_channel_open(
            intercom, IntercomChannelIdDebug, [](const void*, size_t, void*) { other_channel++; }, nullptr);
    }));
    sim_coprocessor_wifi_set_fault(SimWifiFaultSilentDhcp, true);
    // The connection runs on its own task because the test has to send reports while that request
    // is still blocked.
    auto connecting = link_test::spawn([this] {
        const WifiCredentials creds = credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase);
        const WifiIpConfig config = dhcp_config();
        EXPECT_EQ(wifi_connect(wifi, &creds, &config), WifiStatusConfigurationFailed);
    });
    // Once associated, only the DHCP answer is outstanding; the 100 ticks after it let the service
    // thread settle into that wait.
    ASSERT_TRUE(mivo_test::advance_until([] { return sim_coprocessor_wifi_status().associated; }, 1000));
    mivo_test::advance(100);
    /* Far more reports than the response queue holds, while the service thread waits. */
    for(int8_t rssi = -40; rssi > -50; rssi--) {
        // Ten different strengths, -40 down to -49, are sent 20 ticks apart. That takes 200 ticks,
        // far inside the 30000-tick wait, so the service thread does not come back to drain its
        // queue meanwhile.
        sim_coprocessor_wifi_set_signal(rssi);
        mivo_test::advance(20);
    }
    const uint8_t hello[4] = {1, 2, 3, 4};
    ASSERT_TRUE(sim_coprocessor_send_raw(IntercomChannelIdDebug, hello, sizeof(hello)));
    // The message has to pass within 100 ticks, long before the DHCP wait ends. A receive thread
    // blocked on Wi-Fi's full queue would leave the counter at 0.
    EXPECT_TRUE(mivo_test::advance_until([] { return other_channel.load() == 1; }, 100))
        << "the receive thread waits for the Wi-Fi thread";
    // The limit is above the 30000 ticks of the DHCP wait, since the request cannot return
    // earlier.
    ASSERT_TRUE(connecting.wait(40000));
    EXPECT_EQ(status(), IntercomStatusOk);
    /* The last report coalesced in the overflow slot arrives before the disconnection resets. */
    EXPECT_EQ(info().state, WifiStateDisconnected);
}

TEST_F(WifiServiceTest, ScanCopiesAtMostWhatWasAskedAndWhatTheMessageHolds) {
    std::vector<SimWifiNetwork> many;
    // Net0 to Net29 have strengths from -30 down to -59, so both name and strength identify an
    // entry. Two networks more than the 28 a message holds are offered.
    for(int i = 0; i < 30; i++) many.push_back(network("Net" + std::to_string(i), "pass", int8_t(-30 - i)));
    sim_coprocessor_wifi_set_networks(many);
    struct Case {
        const char* name;
        bool overflow;
        uint8_t max_count;
        uint8_t expected;
    };
    const Case cases[] = {
        {"5 of 28", false, 5, 5},
        {"all 28 the message holds", false, 40, 28},
        {"a claimed count above 28", true, 40, 28},
        {"one", true, 1, 1},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_coprocessor_wifi_set_fault(SimWifiFaultScanOverflow, c.overflow);
        // The largest request is for 40 entries; the extra one is there to catch a write past the
        // end.
        std::vector<WifiScanResult> results(41);
        // The filler marks untouched entries. With 28 copied, entry 28 still has to begin with
        // 0xEE.
        std::memset(results.data(), 0xEE, results.size() * sizeof(WifiScanResult));
        uint8_t count = 0;
        EXPECT_EQ(call([&](Wifi* w) { return wifi_scan(w, results.data(), &count, c.max_count); }), WifiStatusOk);
        EXPECT_EQ(count, c.expected);
        EXPECT_STREQ(results[0].ssid, "Net0");
        EXPECT_EQ(int8_t(results[0].rssi), -30);
        // The last copied entry is checked by name: for a count of 5 it is Net4, for 28 it is
        // Net27. With a count of one it is the same entry as the first.
        EXPECT_STREQ(results[c.expected - 1].ssid, ("Net" + std::to_string(c.expected - 1)).c_str());
        EXPECT_EQ(results[c.expected].ssid[0], char(0xEE)) << "written past the count";
    }
}

TEST_F(WifiServiceTest, AnIntercomTimeoutDuringAScanAbandonsItAndTheServiceStaysDown) {
    sim_coprocessor_wifi_set_fault(SimWifiFaultNoAnswer, true);
    WifiScanResult results[4];
    uint8_t count = 0;
    // The scan blocks without an answer, so it runs on a separate task while the test breaks the
    // link.
    auto scanning = link_test::spawn([&] { EXPECT_EQ(wifi_scan(wifi, results, &count, 4), WifiStatusError); });
    // The request gets time to leave before the line is held; otherwise the scan itself would be
    // the frame that is stuck.
    mivo_test::advance(100);
    /* The device's next frame cannot leave: the link ends in ErrorTimeout. */
    sim_coprocessor_set_fault(SimCoprocessorFaultHoldCts, true);
    ASSERT_TRUE(scanning.wait(30000));
    EXPECT_EQ(status(), IntercomStatusErrorTimeout);
    EXPECT_TRUE(wait_state(WifiStateUnknown));
    EXPECT_NE(log().find("Deinitializing due to error"), std::string::npos);
    // These are the gate's answers for Unknown: a scan is not possible, and a connection is
    // refused as AlreadyConnected although no network is joined.
    EXPECT_EQ(call([&](Wifi* w) { return wifi_scan(w, results, &count, 4); }), WifiStatusScanNotPossible);
    EXPECT_EQ(connect_home(), WifiStatusAlreadyConnected);
}

TEST_F(WifiServiceTest, ASecondCallGivesUpAfterFiveSecondsWhileTheFirstWaitsForItsAnswer) {
    sim_coprocessor_wifi_set_fault(SimWifiFaultLateAnswer, true);
    WifiScanResult results[2];
    uint8_t count = 0;
    auto first = link_test::spawn([&] { EXPECT_EQ(wifi_scan(wifi, results, &count, 2), WifiStatusOk); });
    // Waiting for the held answer makes sure the first request occupies the service before the
    // second is made; the other order would not test the timeout.
    ASSERT_TRUE(mivo_test::advance_until([] { return sim_coprocessor_wifi_status().held == 1; }, 1000));
    const uint32_t before = mivo_get_tick();
    // The second caller gives up by itself. The first request is untouched by this: it is still
    // pending afterwards and finishes normally once its answer is released.
    EXPECT_EQ(call([](Wifi* w) { return wifi_disconnect(w); }), WifiStatusTimeout);
    EXPECT_GE(mivo_get_tick() - before, 5000u);
    EXPECT_NE(log().find("Request timed out"), std::string::npos);
    EXPECT_FALSE(first.done());
    sim_coprocessor_wifi_release_held();
    ASSERT_TRUE(first.wait(1000));
    // Only the simulated radio's single default network is in range.
    EXPECT_EQ(count, 1);
}

TEST_F(WifiServiceTest, MalformedAndUnaskedAnswersLeaveTheStateAlone) {
    struct Case {
        const char* name;
        SimWifiFault fault;
        const char* logged;
    };
    // The first answer has a valid length and the type of another request; the second is one byte
    // short of the 1016 a control message has. Each is recognised by its own log text, as the log
    // is not cleared between rounds.
    const Case cases[] = {
        {"wrong type", SimWifiFaultWrongType, "Unexpected response type 3 dropped"},
        {"wrong length", SimWifiFaultWrongLength, "Control message of 1015 bytes dropped"},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim_coprocessor_wifi_set_fault(c.fault, true);
        auto connecting = link_test::spawn([this] {
            const WifiCredentials creds = credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase);
            const WifiIpConfig config = static_config("10.0.2.15");
            EXPECT_EQ(wifi_connect(wifi, &creds, &config), WifiStatusOk);
        });
        // A dropped answer must neither complete nor fail the request, so after 500 ticks the
        // caller is still waiting in Connecting.
        mivo_test::advance(500);
        EXPECT_EQ(info().state, WifiStateConnecting);
        EXPECT_FALSE(connecting.done());
        EXPECT_NE(log().find(c.logged), std::string::npos);
        sim_coprocessor_wifi_set_fault(c.fault, false);
        /* The answer it waits for, at last. */
        uint8_t answer[1016] = {WifiRequestTypeConnect, WifiStatusOk};
        // The answer is sent at its full 1016 bytes, zeroes included, because a shorter one would
        // be dropped for its length.
        ASSERT_TRUE(sim_coprocessor_send_raw(1, answer, sizeof(answer)));
        ASSERT_TRUE(connecting.wait(1000));
        EXPECT_EQ(info().state, WifiStateConnected);
        // The next round has to start from Disconnected, and the fault is already off, so this
        // request gets a proper answer.
        ASSERT_EQ(call([](Wifi* w) { return wifi_disconnect(w); }), WifiStatusOk);
    }
    /* An answer nobody asked for. */
    uint8_t stray[1016] = {WifiRequestTypeScan, WifiStatusOk};
    stray[1012] = 3;
    // No request is pending, so even a well-formed scan answer has to be dropped without moving
    // the state.
    ASSERT_TRUE(sim_coprocessor_send_raw(1, stray, sizeof(stray)));
    mivo_test::advance(50);
    EXPECT_NE(log().find("Unexpected response type 1 dropped"), std::string::npos);
    EXPECT_EQ(info().state, WifiStateDisconnected);
}

TEST_F(WifiServiceTest, BackendReportsFollowTheLink) {
    ASSERT_EQ(connect_home(), WifiStatusOk);
    // With the list empty, the signal report below records Connected once more, which is why the
    // expected path starts with it.
    clear_states();
    sim_coprocessor_wifi_set_signal(-70);
    mivo_test::advance(50);
    EXPECT_EQ(info().rssi, -70);
    EXPECT_EQ(info().state, WifiStateConnected);
    // Six pairs of digits and five colons make 17 characters, plus the terminator.
    char bssid[18];
    const WifiInfo now = info();
    wifi_format_bssid(now.bssid, bssid, sizeof(bssid));
    EXPECT_STREQ(bssid, "02:00:5E:10:00:01");

    sim_coprocessor_wifi_lose_link();
    ASSERT_TRUE(wait_state(WifiStateReconnecting));
    EXPECT_NE(log().find("Disconnected from \"ZoltNet\", trying to reconnect"), std::string::npos);
    sim_coprocessor_wifi_regain_link();
    ASSERT_TRUE(wait_state(WifiStateConnected));
    EXPECT_NE(log().find("Reconnected to \"ZoltNet\""), std::string::npos);
    // The configured address is still there after the link returns, without a new connect request.
    EXPECT_EQ(info().ip_config.ip4.address.bytes[3], 15);

    sim_coprocessor_wifi_lose_link();
    ASSERT_TRUE(wait_state(WifiStateReconnecting));
    // When the co-processor gives up during a reconnection, the state goes straight to
    // Disconnected; Disconnecting belongs to requests from the device's side.
    sim_coprocessor_wifi_drop_link();
    ASSERT_TRUE(wait_state(WifiStateDisconnected));
    EXPECT_EQ(states(), (States{WifiStateConnected, WifiStateReconnecting, WifiStateConnected,
                            WifiStateReconnecting, WifiStateDisconnected}));
}

TEST_F(WifiServiceTest, ShutdownWaitsForTheDisconnection) {
    ASSERT_EQ(connect_home(), WifiStatusOk);
    auto shutdown = publish_shutdown();
    // The publication returns only once the service has let go of the network, so the state can be
    // checked right after it without stepping further.
    ASSERT_TRUE(shutdown.wait(1000));
    EXPECT_EQ(info().state, WifiStateDisconnected);
    EXPECT_FALSE(sim_coprocessor_wifi_status().associated);
}

TEST_F(WifiServiceTest, ShutdownGoesOnWhenTheCoprocessorNeverAnswers) {
    ASSERT_EQ(connect_home(), WifiStatusOk);
    sim_coprocessor_wifi_set_fault(SimWifiFaultNoAnswer, true);
    const uint32_t before = mivo_get_tick();
    auto shutdown = publish_shutdown();
    // The 12000 ticks only keep a hang from lasting; the real bounds follow: the service waits
    // 5000 ticks for the answer and may exceed that by at most 100.
    ASSERT_TRUE(shutdown.wait(12000));
    EXPECT_GE(mivo_get_tick() - before, 5000u);
    EXPECT_LE(mivo_get_tick() - before, 5100u);
    EXPECT_NE(log().find("No answer to the disconnection at shutdown"), std::string::npos);
    // Without an answer the move is never completed, so the state stays where the request left it.
    EXPECT_EQ(info().state, WifiStateDisconnecting);
}

class WifiRememberedTest : public WifiTest {
protected:
    /* A settings file as an older firmware or a person would have written it. */
    std::string remembered(const std::string& passphrase, const std::string& ip_config) {
        // `ip_config` is inserted after the credentials object and has to bring its own leading
        // comma, or be empty to leave the section out. The passphrase is inserted unescaped, so it
        // may not contain a quote or a backslash.
        return R"({"version": 1, "values": {"credentials": {"ssid": "ZoltNet", "passphrase": ")" + passphrase +
               R"(", "security": "wpa2"})" + ip_config + "}}";
    }

    /* The remembered network is joined with `stored`, and the file then holds the passphrase
     * only in this device's form. */
    void expect_used_and_sealed_anew(const std::string& stored) {
        // The file has to be on the card before the service starts, because the remembered network
        // is read during its start.
        ASSERT_TRUE(start_wifi([this, stored] {
            put_settings_file(remembered(stored,
                R"(, "ip_config": {"management": "static", "type": "v4", "ipv4": {"address": "10.0.2.30", )"
                R"("mask": "255.255.255.0", "gateway": "10.0.2.2"}})"));
        }));
        ASSERT_TRUE(wait_state(WifiStateConnected));
        // Address .30 occurs only in this file, so it shows that the connection took the stored IP
        // settings as well as the credentials.
        EXPECT_EQ(info().ip_config.ip4.address.bytes[3], 30);
        const std::string file = settings_file();
        EXPECT_EQ(file.find(kSimWifiDefaultPassphrase), std::string::npos) << file;
        // The older sealed form has to be gone too: joining with it is not enough, the file must
        // be rewritten.
        EXPECT_EQ(file.find("enc1:"), std::string::npos) << file;
        EXPECT_NE(file.find("\"passphrase\":\t\"enc2:"), std::string::npos) << file;
        EXPECT_NE(log().find("Connecting to \"ZoltNet\""), std::string::npos);
    }
};

TEST_F(WifiRememberedTest, APlainPassphraseInTheFileIsUsedAndRewrittenSealed) {
    expect_used_and_sealed_anew(kSimWifiDefaultPassphrase);
}

TEST_F(WifiRememberedTest, APassphraseSealedWithTheChipIdIsUsedAndSealedAnewWithTheDeviceKey) {
    // The label has to be the one the service uses when it opens the passphrase, or the sealed
    // text would not open.
    expect_used_and_sealed_anew(sealed_forms::chip_id_seal("wifi passphrase v1", kSimWifiDefaultPassphrase));
}

TEST_F(WifiRememberedTest, APassphraseSealedOnAnotherDeviceIsNotUsedAndTheDeviceRunsOn) {
    ASSERT_TRUE(start_wifi([this] {
        put_settings_file(remembered(sealed_forms::foreign_seal(kSimWifiDefaultPassphrase), ""));
    }));
    // The clock runs on for 10000 ticks to give an unwanted connection time to show, since its
    // absence cannot be waited for.
    mivo_test::advance(10000);
    EXPECT_NE(info().state, WifiStateConnected);
    EXPECT_FALSE(sim_coprocessor_wifi_status().associated);
    EXPECT_NE(log().find("Sealed wifi passphrase v1 does not open on this device"), std::string::npos) << log();
}

TEST_F(WifiRememberedTest, AnAutoConnectWithoutDhcpAnswerEndsDisconnected) {
    ASSERT_TRUE(start_wifi([this] {
        put_settings_file(remembered(kSimWifiDefaultPassphrase, ""));
        // The fault is set before the service starts because the automatic connection may begin as
        // soon as Init is done.
        sim_coprocessor_wifi_set_fault(SimWifiFaultSilentDhcp, true);
    }));
    // Connecting has to be awaited first: the service starts in Disconnected, so waiting for that
    // state alone could succeed before the attempt began.
    ASSERT_TRUE(wait_state(WifiStateConnecting));
    // The default of 5000 ticks would be too short here, as the attempt first waits at least 30000
    // for DHCP.
    ASSERT_TRUE(wait_state(WifiStateDisconnected, 40000));
    EXPECT_EQ(states(), (States{WifiStateDisconnected, WifiStateConnecting, WifiStateDisconnecting,
                            WifiStateDisconnected}));
    EXPECT_FALSE(sim_coprocessor_wifi_status().associated);
    EXPECT_NE(log().find("Failed to receive IP configuration"), std::string::npos);
}

// It has no SetUp of its own that starts the service, so the test can write the radio's
// configuration file first.
class WifiRadioConfigTest : public WifiTest {};

TEST_F(WifiRadioConfigTest, TheRadioSeesTheNetworksOfItsConfigurationFile) {
    {
        // The inner block closes the stream, which flushes the file before the radio reads it.
        std::ofstream file(sim_board_state_path(kSimWifiConfigFile));
        // Fields are separated by tabs, and an open network leaves its passphrase empty. The
        // comment line and the line with an empty name give no network, so four lines yield two
        // results, in file order.
        file << "# ssid, security, passphrase, dBm, channel\n"
             << "Office\twpa3\tcorrect horse\t-61\t11\n"
             << "Cafe\topen\t\t-80\t1\n"
             << "\tignored\n";
    }
    ASSERT_TRUE(start_wifi());
    WifiScanResult results[4] = {};
    uint8_t count = 0;
    ASSERT_EQ(call([&](Wifi* w) { return wifi_scan(w, results, &count, 4); }), WifiStatusOk);
    ASSERT_EQ(count, 2);
    EXPECT_STREQ(results[0].ssid, "Office");
    EXPECT_EQ(results[0].security_mode, WifiSecurityModeWpa3);
    EXPECT_EQ(int8_t(results[0].rssi), -61);
    EXPECT_STREQ(results[1].ssid, "Cafe");
    EXPECT_EQ(results[1].security_mode, WifiSecurityModeOpen);

    const WifiCredentials office = credentials("Office", "correct horse", WifiSecurityModeWpa3);
    const WifiIpConfig config = static_config("10.0.2.15");
    EXPECT_EQ(call([&](Wifi* w) { return wifi_connect(w, &office, &config); }), WifiStatusOk);
    EXPECT_EQ(info().channel, 11);
    // A second connection is accepted only from Disconnected.
    ASSERT_EQ(call([](Wifi* w) { return wifi_disconnect(w); }), WifiStatusOk);
    const WifiCredentials cafe = credentials("Cafe", "", WifiSecurityModeOpen);
    EXPECT_EQ(call([&](Wifi* w) { return wifi_connect(w, &cafe, &config); }), WifiStatusOk);
}

/* The radio's frames reach a DHCP server and this machine through the access point. */
class WifiAccessPointTest : public WifiTest {
protected:
    // The access point is up before the service starts, and TearDown stops it before the fixture
    // is taken down.
    void SetUp() override {
        WifiTest::SetUp();
        ASSERT_TRUE(start_wifi([] { sim_access_point_start(false); }));
    }
    void TearDown() override {
        sim_access_point_stop();
        WifiTest::TearDown();
    }
};

TEST_F(WifiAccessPointTest, ADhcpConnectionGetsItsLeaseAndFollowsTheAccessPointAwayAndBack) {
    const WifiCredentials creds = credentials(kSimWifiDefaultSsid, kSimWifiDefaultPassphrase);
    const WifiIpConfig config = dhcp_config();
    ASSERT_EQ(call([&](Wifi* w) { return wifi_connect(w, &creds, &config); }), WifiStatusOk);
    const WifiInfo leased = info();
    char address[16];
    char gateway[16];
    wifi_format_ipv4(&leased.ip_config.ip4.address, address, sizeof(address));
    wifi_format_ipv4(&leased.ip_config.ip4.gateway, gateway, sizeof(gateway));
    // The access point starts anew for each test, so the first client gets the first lease.
    EXPECT_STREQ(address, kAccessPointFirstLease);
    EXPECT_STREQ(gateway, kAccessPointAddress);
    EXPECT_EQ(leased.ip_config.mgmt, WifiIpManagementDynamic);
    EXPECT_GT(sim_access_point_status().frames_to_device, 0u);
    // The file writes "dhcp" for what the API calls WifiIpManagementDynamic.
    EXPECT_NE(settings_file().find("\"management\":\t\"dhcp\""), std::string::npos) << settings_file();

    /* The panel's switch takes it away and brings it back. */
    const panel::Reply shown = panel::api_handle("GET", "/api/access_point", "", "");
    EXPECT_EQ(shown.status, 200);
    // The reply is compared as text, so the order of the keys and the lack of spaces are part of
    // what is checked.
    EXPECT_NE(shown.json.find("\"present\":true,\"associated\":true,\"ssid\":\"ZoltNet\""), std::string::npos)
        << shown.json;
    EXPECT_NE(shown.json.find("{\"ssid\":\"ZoltNet\",\"security\":\"wpa2\",\"rssi\":-48,\"channel\":6}"),
        std::string::npos)
        << shown.json;
    clear_states();
    EXPECT_EQ(panel::api_handle("POST", "/api/access_point/present", "", "{\"present\":false}").status, 200);
    ASSERT_TRUE(wait_state(WifiStateReconnecting));
    EXPECT_EQ(panel::api_handle("POST", "/api/access_point/present", "", "{\"present\":true}").status, 200);
    // The return is allowed 35000 ticks instead of the default 5000.
    ASSERT_TRUE(wait_state(WifiStateConnected, 35000));
    // The list was cleared just before the switch, so the path shows that the service reconnected
    // by itself, without passing Disconnected or Connecting.
    EXPECT_EQ(states(), (States{WifiStateReconnecting, WifiStateConnected}));
    const WifiInfo again = info();
    wifi_format_ipv4(&again.ip_config.ip4.address, address, sizeof(address));
    // `address` is formatted anew from fresh info, so this shows that the device holds the same
    // lease after the access point's return.
    EXPECT_STREQ(address, kAccessPointFirstLease);
}

} // namespace
