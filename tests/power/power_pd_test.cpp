/* The Power Delivery sink with the power service that drives it, against the simulated source:
 * what is requested, the contract that results and the charger's input current limit. */
#include <cstdio>

#include "power/pd_wire.h"
#include "power/ucpd.h"
#include "power_fixture.h"

/* For GoogleTest's messages (found by argument-dependent lookup in the type's namespace). */
void PrintTo(const SimPdRequest& r, std::ostream* os) {
    *os << "{" << int(r.position) << (r.is_pps ? " PPS " : " fixed ") << r.mv << " mV " << r.ma << " mA}";
}

namespace power_test {
namespace {

// Adds views of the simulated source's side: what it was asked, what it heard from the sink and
// the contract it holds. Tests compare these with what the service reports and with the charger's
// limit.
class PowerPdTest : public PowerTest {
protected:
    /* The service up with the cable in; the sink starts at the first reading (fast charging). */
    void start_with(const SimPdSourceProfile& source, uint8_t cc_line = 1) {
        // The source is plugged in before the service starts, so the first reading finds it. Tests
        // that need special answers from the source do these steps themselves, to set the answers
        // in between.
        plug(source, cc_line);
        start_power();
        mivo_test::advance(1100);
        ASSERT_TRUE(logged("Initializing USB PD")) << power_log();
    }

    // The simulation fills the buffer and returns the number of requests, to which the vector is
    // then cut. The tests stay far below 64.
    std::vector<SimPdRequest> requests() {
        std::vector<SimPdRequest> out(64);
        out.resize(sim_pd_source_requests(out.data(), out.size()));
        return out;
    }

    // One byte for each message of the sink: the message type, with 0x80 added for data messages,
    // so that a control and a data message with the same number differ.
    std::vector<uint8_t> sink_messages() {
        std::vector<uint8_t> out(128);
        out.resize(sim_pd_source_sink_messages(out.data(), out.size()));
        return out;
    }

    SimPdSourceStatus source() {
        SimPdSourceStatus status;
        sim_pd_source_status(&status);
        return status;
    }

    size_t reports() const {
        std::string log = power_log();
        size_t n = 0;
        // The search goes on one character past the last match, or it would find the same report
        // forever.
        for(size_t at = log.find("USB PD Mode:"); at != std::string::npos; at = log.find("USB PD Mode:", at + 1)) n++;
        return n;
    }
};

// The part of a request that a test can know beforehand. Tick and answer are left out and checked
// on their own where they matter.
struct Asked {
    uint8_t position;
    bool pps;
    uint32_t mv, ma;
};

bool operator==(const SimPdRequest& r, const Asked& a) {
    return r.position == a.position && r.is_pps == a.pps && r.mv == a.mv && r.ma == a.ma;
}

// The sink takes 5 V first and then asks for 9 V if it finds a suitable offer, so a row lists one
// or two requests. With 5 V fixed and a range of 3300-21000 mV at 2500 mA, the second request is
// position 2, programmed, 9000 mV and 2500 mA. The row with only a 3300-11000 mV range stays at 5
// V, although 9 V lies inside it.
TEST_F(PowerPdTest, SourceProfilesAndTheContractsTheyGive) {
    const struct {
        const char* name;
        SimPdSourceProfile source;
        uint8_t cc_line;
        std::vector<Asked> asked;
        uint32_t contract_mv, contract_ma;
        uint8_t mode_id;
        uint32_t input_limit_ma;
    } cases[] = {
        {"5 V only stays at 5 V", profile({fixed(5000, 2000)}), 1, {{1, false, 5000, 2000}}, 5000, 2000, 1, 2000},
        {"5 V, 9 V and a 3.3-11 V range: the fixed 9 V", profile({fixed(5000, 3000), fixed(9000, 2000), pps(3300, 11000, 3000)}),
            2, {{1, false, 5000, 3000}, {2, false, 9000, 2000}}, 9000, 2000, 2, 2000},
        {"5 V and a 3.3-21 V range: 9 V programmed", profile({fixed(5000, 3000), pps(3300, 21000, 2500)}), 1,
            {{1, false, 5000, 3000}, {2, true, 9000, 2500}}, 9000, 2500, 2, 2500},
        {"a range only: 5 V programmed", profile({pps(3300, 11000, 3000)}), 1, {{1, true, 5000, 3000}}, 5000, 3000,
            1, 3000},
        {"more than 3 A offered counts as 3 A", profile({fixed(5000, 5000)}), 1, {{1, false, 5000, 3000}}, 5000, 3000,
            1, 3000},
        {"5 V and 15 V: nothing at 9 V to ask for", profile({fixed(5000, 3000), fixed(15000, 3000)}), 1,
            {{1, false, 5000, 3000}}, 5000, 3000, 1, 3000},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // GoogleTest sets up once for the whole test, so each row tears down the world before it
        // and builds its own. The last one is left for GoogleTest to tear down.
        TearDown();
        SetUp();
        start_with(c.source, c.cc_line);
        std::vector<SimPdRequest> asked = requests();
        // Stops here on a different count, as the loop below indexes both lists.
        ASSERT_EQ(asked.size(), c.asked.size());
        for(size_t i = 0; i < asked.size(); i++) EXPECT_EQ(asked[i], c.asked[i]) << i;
        SimPdSourceStatus s = source();
        EXPECT_TRUE(s.contract);
        EXPECT_EQ(s.vbus_mv, c.contract_mv);
        PowerPdInfo pd = pd_info();
        EXPECT_EQ(pd.cc_line, c.cc_line);
        EXPECT_EQ(pd.voltage_set, c.contract_mv);
        EXPECT_EQ(pd.current_max, c.contract_ma);
        // The mode is the position of the object in force, counted from 1.
        EXPECT_EQ(pd.cap_id, c.mode_id);
        EXPECT_EQ(pd.cap_number, c.source.count);
        // The Type-C current comes from the resistor the profile advertises, 3 A by default, and
        // does not follow the contract.
        EXPECT_EQ(pd.passive_mode_current, 3000u);
        EXPECT_EQ(input_current_limit_ma(), c.input_limit_ma);
        /* Every message of the source was acknowledged. */
        EXPECT_EQ(s.goodcrc_received, 1 + 2 * c.asked.size());
    }
}

TEST_F(PowerPdTest, AProgrammedContractIsKeptAliveEveryTenSecondsWithoutNewReports) {
    start_with(profile({fixed(5000, 3000), pps(3300, 21000, 3000)}));
    size_t reported = reports();
    size_t asked = requests().size();
    // The 5 V request and the programmed 9 V one; the second starts the ten seconds.
    ASSERT_EQ(asked, 2u);
    /* The request went out 100 ms before the first reading of the test. */
    mivo_test::advance(9800);
    // The 9 V request is about 9.9 s old here, just short of the renewal; the next 200 ms take it
    // past 10 s.
    EXPECT_EQ(requests().size(), asked);
    mivo_test::advance(200);
    EXPECT_EQ(requests().size(), asked + 1);
    mivo_test::advance(40000);
    std::vector<SimPdRequest> all = requests();
    // One renewal so far and four more in the 40 s since.
    ASSERT_EQ(all.size(), asked + 5);
    // Starts at the first renewal and compares it with the 9 V request before it, so the first
    // interval is checked too.
    for(size_t i = 2; i < all.size(); i++) {
        EXPECT_EQ(all[i], (Asked{2, true, 9000, 3000}));
        EXPECT_EQ(all[i].tick - all[i - 1].tick, 10000u) << i;
    }
    // A renewal brings the same contract again, which must not fill the log.
    EXPECT_EQ(reports(), reported);
    /* The source never had to give up on the sink. */
    EXPECT_EQ(source().hard_resets_received, 1u); /* the sink's own at start */
    EXPECT_TRUE(source().contract);
    EXPECT_FALSE(logged("HRST"));
}

TEST_F(PowerPdTest, ASinkThatStopsKeepingAliveLosesTheContract) {
    /* Without the keep-alive the source's 15 s run out: the check of the model itself. */
    start_with(profile({pps(3300, 11000, 3000)}));
    // Far more transmissions than the sink will try, so no renewal gets out. The 16 s then cover
    // both the renewal due at 10 s and the source's limit of 15 s.
    sim_ucpd_stall_transmissions(1000);
    mivo_test::advance(16000);
    sim_ucpd_stall_transmissions(0);
    // The escape sequence is the log's colour reset between the tag and the text; without it the
    // search would not match.
    EXPECT_TRUE(logged("[W][UsbPD] \x1b[0mHRST")) << power_log();
}

TEST_F(PowerPdTest, ThreeHardResetsFallBackToTheTypeCCurrentUntilTheCableReturns) {
    plug(profile({fixed(5000, 3000), fixed(9000, 3000)}, SimUcpdVstate1A5));
    // Set before the service starts, so that the very first request already meets a hard reset.
    sim_pd_source_answer_next_requests(SimPdAnswerHardReset, 3);
    start_power();
    mivo_test::advance(1100);
    // Each hard reset makes the source offer again and the sink ask again; after the third the
    // sink gives up, so no fourth request follows.
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_TRUE(logged("[W][UsbPD] \x1b[0mFallback to passive mode")) << power_log();
    EXPECT_EQ(source().hard_resets_received, 1u);
    EXPECT_FALSE(source().contract);
    PowerPdInfo pd = pd_info();
    EXPECT_EQ(pd.cap_number, 0);
    EXPECT_EQ(pd.voltage_set, 5000u);
    // Without a contract the limit comes from the Type-C advertisement, 1.5 A in this profile, and
    // the voltage is the plain 5 V.
    EXPECT_EQ(pd.current_max, 1500u);
    EXPECT_EQ(input_current_limit_ma(), 1500u);
    /* Deaf now: whatever the source sends goes unheard. */
    sim_pd_source_send_hard_reset();
    mivo_test::advance(5000);
    EXPECT_EQ(requests().size(), 3u);
    // The event of the hard reset is still pending, which shows that the sink no longer takes any.
    EXPECT_GT(sim_ucpd_pending(), 0u);
    EXPECT_EQ(input_current_limit_ma(), 1500u);

    // Both the removal and the return need time to be noticed, hence a wait after each. Afterwards
    // the sink negotiates as if new: two requests on top of the three.
    sim_power_unplug_usb();
    mivo_test::advance(600);
    sim_power_plug_usb(1);
    mivo_test::advance(600);
    EXPECT_EQ(requests().size(), 5u);
    EXPECT_EQ(source().vbus_mv, 9000u);
    EXPECT_EQ(input_current_limit_ma(), 3000u);
}

TEST_F(PowerPdTest, ContractsEndAHardResetRunAndTheLimitFollowsEveryReset) {
    start_with(profile({fixed(5000, 3000), fixed(9000, 2000)}, SimUcpdVstate1A5));
    ASSERT_EQ(input_current_limit_ma(), 2000u);
    // Four resets are more than the three that force the fallback in the test before. Each round
    // reaches a contract again, so the run never gets that long.
    for(int round = 0; round < 4; round++) {
        SCOPED_TRACE(round);
        sim_pd_source_send_hard_reset();
        mivo_test::advance(10);
        EXPECT_EQ(source().vbus_mv, 9000u);
        EXPECT_EQ(input_current_limit_ma(), 2000u);
    }
    EXPECT_FALSE(logged("Fallback to passive mode"));
    /* Between the reset and the new contract the Type-C current held. */
    EXPECT_TRUE(logged("USB PD Mode: 5.000V 1.500A"));
}

TEST_F(PowerPdTest, UnpluggingReturnsTo500mA) {
    start_with(profile({fixed(5000, 3000), fixed(9000, 3000)}));
    ASSERT_EQ(input_current_limit_ma(), 3000u);
    sim_power_unplug_usb();
    // Long enough for the service to notice that the cable is gone.
    mivo_test::advance(600);
    PowerPdInfo pd = pd_info();
    EXPECT_EQ(pd.cc_line, 0);
    EXPECT_EQ(pd.cap_number, 0);
    EXPECT_EQ(pd.voltage_set, 5000u);
    // With no cable the limit falls to 500 mA, so the next source is not loaded beyond that before
    // it has said what it can give.
    EXPECT_EQ(pd.current_max, 500u);
    EXPECT_EQ(input_current_limit_ma(), 500u);
}

TEST_F(PowerPdTest, ASourceThatSaysWaitIsAskedAgainAfter100ms) {
    plug(profile({fixed(5000, 3000), fixed(9000, 3000)}));
    // Just the first request is put off; the repeat and the 9 V request get the normal answer.
    sim_pd_source_answer_next_requests(SimPdAnswerWait, 1);
    start_power();
    mivo_test::advance(1300);
    std::vector<SimPdRequest> asked = requests();
    // 5 V answered with Wait, 5 V again, then 9 V. The 1300 ms leave room for the 100 ms pause
    // after the first reading.
    ASSERT_EQ(asked.size(), 3u);
    EXPECT_EQ(asked[0].answer, SimPdAnswerWait);
    EXPECT_EQ(asked[1], (Asked{1, false, 5000, 3000}));
    EXPECT_EQ(asked[1].tick - asked[0].tick, 100u);
    EXPECT_EQ(source().vbus_mv, 9000u);
}

TEST_F(PowerPdTest, ARejectedRequestLeavesTheContractInForce) {
    plug(profile({fixed(5000, 3000), fixed(9000, 2000)}));
    // Tied to the object and not to a number of requests, so the explicit request further down is
    // refused as well.
    sim_pd_source_answer_object(2, SimPdAnswerReject);
    start_power();
    mivo_test::advance(1100);
    EXPECT_TRUE(logged("[W][UsbPD] \x1b[0mRequest rejected")) << power_log();
    std::vector<SimPdRequest> asked = requests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[1].answer, SimPdAnswerReject);
    EXPECT_EQ(source().vbus_mv, 5000u);
    PowerPdInfo pd = pd_info();
    EXPECT_EQ(pd.voltage_set, 5000u);
    EXPECT_EQ(pd.cap_id, 1);
    // The limit belongs to the 5 V contract, 3000 mA. Had it followed the refused request, it
    // would be 2000.
    EXPECT_EQ(input_current_limit_ma(), 3000u);
    /* No loop of requests and refusals. */
    mivo_test::advance(20000);
    EXPECT_EQ(requests().size(), 2u);
    /* Asked for explicitly, it is refused again, and the contract still stands. */
    run([&] { power_set_pd_mode(power, 9000); });
    mivo_test::advance(10);
    // The explicit request does go out, as the count shows, so the refusal comes from the source
    // and not from the service.
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_EQ(input_current_limit_ma(), 3000u);
}

TEST_F(PowerPdTest, RequestsOfTheCommandLineNeedAStartedSinkAndAnOfferedVoltage) {
    plug(profile({fixed(5000, 3000), fixed(9000, 3000), fixed(15000, 2000)}));
    // Keeps the service from fast charging, which is what starts the sink.
    sim_power_set_battery_present(false);
    start_power();
    mivo_test::advance(1100);
    /* No battery, no fast charge: the sink is not started, and requests wait for it. */
    run([&] { power_set_pd_mode(power, 15000); });
    mivo_test::advance(10);
    EXPECT_EQ(requests().size(), 0u);
    sim_power_set_battery_present(true);
    mivo_test::advance(2000);
    // ASSERT, because the counts below build on these two requests.
    ASSERT_EQ(requests().size(), 2u);
    run([&] { power_set_pd_mode(power, 15000); });
    mivo_test::advance(10);
    EXPECT_EQ(source().vbus_mv, 15000u);
    // The 15 V object offers 2000 mA, less than the others, so the limit has to come down with the
    // higher voltage.
    EXPECT_EQ(input_current_limit_ma(), 2000u);
    run([&] { power_set_pd_mode(power, 12000); });
    mivo_test::advance(10);
    // No object offers 12 V, so nothing is sent: the count is still the two from the start and the
    // one for 15 V.
    EXPECT_EQ(requests().size(), 3u);
    EXPECT_EQ(source().vbus_mv, 15000u);
    /* 5 V asked for stays 5 V: no 9 V on top of it... */
    run([&] { power_set_pd_mode(power, 5000); });
    mivo_test::advance(10);
    EXPECT_EQ(source().vbus_mv, 5000u);
    // Several readings pass, each a chance for the service to raise the voltage again.
    mivo_test::advance(3000);
    EXPECT_EQ(source().vbus_mv, 5000u);
    /* ...until the source starts over. */
    sim_power_unplug_usb();
    mivo_test::advance(600);
    sim_power_plug_usb(1);
    mivo_test::advance(600);
    // The choice of 5 V does not outlive the connection: a new one goes to 9 V as usual.
    EXPECT_EQ(source().vbus_mv, 9000u);
}

TEST_F(PowerPdTest, MessagesThatNeedNoAnswerOrARefusal) {
    using namespace sim_pd_wire;
    start_with(profile({fixed(5000, 3000), fixed(9000, 3000)}));
    // The number of transmissions tells silence from a bare acknowledgement: 0 for messages with
    // the wrong role, 1 for Ping, whose GoodCRC is the only reply, and 2 for Get_Sink_Cap, where
    // the capabilities follow the GoodCRC. Not_Supported gets no refusal, or two partners could
    // refuse each other without end.
    const struct {
        const char* what;
        uint16_t header;
        std::vector<uint32_t> objects;
        size_t transmitted;       /* by the sink: GoodCRC and answer */
        std::vector<uint8_t> answer; /* what the source sees of the answer */
    } cases[] = {
        {"from a sink acting as UFP: ignored, not acknowledged",
            encode_header({kControlGetSinkCap, false, false, kRevision30, false, 3, 0, false}), {}, 0, {}},
        {"from a source acting as UFP", encode_header({kControlGetSinkCap, false, false, kRevision30, true, 3, 0, false}),
            {}, 0, {}},
        {"Get_Sink_Cap", sim_pd_source_header(kControlGetSinkCap, 0, false), {}, 2, {0x80 | kDataSinkCapabilities}},
        {"Ping", sim_pd_source_header(kControlPing, 0, false), {}, 1, {}},
        {"Not_Supported is not refused in turn", sim_pd_source_header(kControlNotSupported, 0, false), {}, 1, {}},
        {"an unknown control message", sim_pd_source_header(20, 0, false), {}, 2, {kControlNotSupported}},
        {"an unknown data message", sim_pd_source_header(6, 1, false), {0x12345678}, 2, {kControlNotSupported}},
        {"an extended message", sim_pd_source_header(5, 1, true), {0x00000002}, 1, {kControlNotSupported}},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One service runs through the whole table, so both counts are taken before the message
        // and the difference is compared.
        size_t sent_before = sim_ucpd_transmitted_count();
        size_t seen_before = sink_messages().size();
        sim_pd_source_send_raw(c.header, c.objects.data(), c.objects.size());
        mivo_test::advance(10);
        EXPECT_EQ(sim_ucpd_transmitted_count() - sent_before, c.transmitted);
        std::vector<uint8_t> seen = sink_messages();
        // Just the messages that came in during this row.
        EXPECT_EQ(std::vector<uint8_t>(seen.begin() + seen_before, seen.end()), c.answer);
    }
    EXPECT_TRUE(logged("Unsupported control msg 20")) << power_log();
    EXPECT_TRUE(logged("Unsupported data msg 6"));
    EXPECT_TRUE(logged("Unsupported ext msg 5"));
    // None of these messages may disturb the contract made at the start.
    EXPECT_EQ(source().vbus_mv, 9000u);
}

TEST_F(PowerPdTest, ASoftResetOfTheSourceIsAcceptedAndNegotiatedAgain) {
    start_with(profile({fixed(5000, 3000), fixed(9000, 3000)}));
    ASSERT_EQ(requests().size(), 2u);
    sim_pd_source_send_soft_reset();
    mivo_test::advance(10);
    SimPdSourceStatus s = source();
    EXPECT_EQ(s.soft_resets_accepted, 1u);
    // Two requests from the start and two more, since the sink goes through 5 V and 9 V again
    // after the reset.
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_TRUE(s.contract);
    EXPECT_EQ(s.vbus_mv, 9000u);
    std::vector<uint8_t> seen = sink_messages();
    EXPECT_EQ(std::count(seen.begin(), seen.end(), sim_pd_wire::kControlAccept), 1);
    // 13 is the type number of Soft_Reset, so this line would mean that the message had been
    // refused.
    EXPECT_FALSE(logged("Unsupported control msg 13"));
}

TEST_F(PowerPdTest, DiscardedOrStuckTransmissionsDoNotStopTheSink) {
    /* The GoodCRC of the capabilities and the first request are discarded: the request goes
     * again. */
    plug(profile({fixed(5000, 3000), fixed(9000, 3000)}));
    // Has to be set before the start, as it hits the first two transmissions.
    sim_ucpd_discard_transmissions(2);
    start_power();
    mivo_test::advance(1100);
    // A discarded request never reaches the source, so only the repeated one and the 9 V request
    // are counted.
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(source().vbus_mv, 9000u);

    /* A transmission that never ends holds the transmitter for a while only. */
    sim_ucpd_stall_transmissions(1);
    // Makes the sink transmit at once, so that it runs into the stalled transmitter.
    sim_pd_source_send_soft_reset();
    // Longer than the sink waits for the transmitter; after that it sends anyway and the
    // negotiation completes.
    mivo_test::advance(200);
    EXPECT_TRUE(logged("[W][UsbPD] \x1b[0mTX still busy, sending anyway")) << power_log();
    EXPECT_EQ(requests().size(), 4u);
    EXPECT_EQ(source().vbus_mv, 9000u);
    PowerInfo i = info(); /* the power thread answers */
    EXPECT_TRUE(i.charger_present);
}

TEST_F(PowerPdTest, AMessageReceivedWithAnErrorIsDropped) {
    plug(profile({fixed(5000, 3000), fixed(9000, 3000)}));
    // The first thing the sink receives is the source's capabilities, so these are what gets lost.
    sim_ucpd_corrupt_next_reception();
    start_power();
    mivo_test::advance(1100);
    EXPECT_TRUE(logged("[W][UsbPD] \x1b[0mRx error")) << power_log();
    // Without the capabilities there is nothing to choose from, and the sink stays silent.
    EXPECT_EQ(requests().size(), 0u);
    // The reset makes the source send its capabilities once more, and this time they arrive
    // intact.
    sim_pd_source_send_hard_reset();
    mivo_test::advance(10);
    EXPECT_EQ(requests().size(), 2u);
    EXPECT_EQ(source().vbus_mv, 9000u);
}

} // namespace
} // namespace power_test
