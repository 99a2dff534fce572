/* The BLE service against the simulated co-processor: its start-up exchange, the command table,
 * what a silent or misbehaving co-processor does to callers, the saved choice, and the
 * characteristic mirror with its sequence numbers and locks. */
#include <cstring>

#include "ble_fixture.h"
#include "device_name.h"
#include "fake_power_service.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"

namespace {

using Commands = std::vector<uint8_t>;

// Gives each test a service that has already started. The base set-up has to run first, and a
// failed start is fatal, so the test body is then skipped instead of running against a service
// that is not there.
class BleServiceTest : public BleTest {
protected:
    void SetUp() override {
        BleTest::SetUp();
        ASSERT_TRUE(start_ble());
    }
};

std::string text_of(const std::vector<uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// Checks the result of the start-up exchange on the radio's side: what it was told, in which
// order, and that no sequence number was out of step.
TEST_F(BleServiceTest, StartUpMirrorsTheFourServicesAndNamesTheDevice) {
    const SimBleStatus radio = sim_coprocessor_ble_status();
    for(bool ready : radio.services_ready) EXPECT_TRUE(ready);
    EXPECT_EQ(radio.device_name, "Zolt Bar");
    EXPECT_EQ(radio.seq_mismatches, 0u);
    /* Device information from the hardware texts; the battery from the power service. */
    EXPECT_EQ(text_of(sim_coprocessor_ble_value(0, 1)), "14");
    // This text is only required to be present, since the test has no fixed value to hold it
    // against.
    EXPECT_FALSE(sim_coprocessor_ble_value(0, 2).empty());
    EXPECT_EQ(sim_coprocessor_ble_value(1, 0), (std::vector<uint8_t>{76}));
    /* Present, on battery (discharging), level good, charging type 2. */
    const uint16_t state = 1u | 2u << 5 | 1u << 7 | 2u << 9;
    // The state word is 1 + 64 + 128 + 1024 = 1217, or 0x04C1. It travels low byte first after a
    // leading zero byte, so the expected value is 0x00, 0xC1, 0x04.
    EXPECT_EQ(sim_coprocessor_ble_value(1, 1), (std::vector<uint8_t>{0, uint8_t(state), uint8_t(state >> 8)}));
    EXPECT_EQ(system_commands_sent(), (Commands{BleSystemCommandInit, BleSystemCommandSetDeviceName}));
    /* Not enabled by default: it stays Ready. */
    mivo_test::advance(100);
    // The 100 ms before this give an unwanted enable time to show; checking at once could pass too
    // early.
    EXPECT_EQ(status(), BleServiceStatusReady);
}

TEST_F(BleServiceTest, ANewDeviceNameReachesTheRadio) {
    ASSERT_TRUE(link_test::run([] {
        auto* names = static_cast<DeviceName*>(mivo_record_open(DEVICE_NAME_RECORD));
        MivoString* name = mivo_string_alloc_set_str("Desk 7");
        EXPECT_EQ(device_name_set(names, name), DeviceNameErrorNone);
        mivo_string_free(name);
        mivo_record_close(DEVICE_NAME_RECORD);
    }));
    // The new name is sent after device_name_set has returned, so the test polls the radio for up
    // to a second instead of reading it once.
    EXPECT_TRUE(mivo_test::advance_until([] { return sim_coprocessor_ble_status().device_name == "Desk 7"; }, 1000));
    // A rename costs one more name command and no second Init, so the service does not go through
    // its start-up again.
    EXPECT_EQ(system_commands_sent(),
        (Commands{BleSystemCommandInit, BleSystemCommandSetDeviceName, BleSystemCommandSetDeviceName}));
}

// Runs each public call from a known state and checks three things together: its result, the exact
// system commands it caused, and the status it leaves. The cases share one service, so each must
// be brought back to Ready before the next begins.
TEST_F(BleServiceTest, CommandTable) {
    // One row of the table. An empty frames list is an expectation too: the call must succeed
    // without sending a system command.
    struct Case {
        const char* name;
        bool phone;          /* a paired phone linked first */
        std::function<bool(Ble*)> request;
        bool result;
        Commands frames;     /* system commands the call sent */
        BleServiceStatus after;
    };
    const Case cases[] = {
        {"start while Ready sends Enable", false, [](Ble* b) { return ble_start(b); }, true,
            {BleSystemCommandEnable}, BleServiceStatusAdvertising},
        {"start while Connected sends nothing", true, [](Ble* b) { return ble_start(b); }, true, {},
            BleServiceStatusConnected},
        {"stop while Connected", true, [](Ble* b) { return ble_stop(b); }, true, {BleSystemCommandDisable},
            BleServiceStatusReady},
        {"forget asks for the state first", false, [](Ble* b) { return ble_forget(b); }, true,
            {BleSystemCommandGetStatus, BleSystemCommandForgetPairing}, BleServiceStatusReady},
        {"state while Connected", true,
            [](Ble* b) {
                // Zeroed first, so a call that fills nothing in cannot pass by leaving an old
                // address behind. The status and the address are judged inside the request, which
                // folds them into the one result the table compares.
                BleState state = {};
                return ble_get_state(b, &state) && state.status == BleServiceStatusConnected &&
                       std::strcmp(state.remote_device_address, kSimBlePhoneAddress) == 0;
            },
            true, {BleSystemCommandGetStatus}, BleServiceStatusConnected},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if(c.phone) {
            ASSERT_TRUE(link_phone(true));
        }
        // Counted after the phone is linked, so commands sent while linking are not charged to the
        // call under test.
        const size_t before = system_commands_sent().size();
        EXPECT_EQ(call(c.request), c.result);
        const Commands all = system_commands_sent();
        // Only the tail added since the count is compared. With 2 commands before and 4 after, for
        // example, it is the third and fourth, in the order they were sent.
        EXPECT_EQ(Commands(all.begin() + before, all.end()), c.frames);
        EXPECT_EQ(status(), c.after);
        /* Back to Ready for the next case. */
        if(status() != BleServiceStatusReady) {
            // Stop is skipped when the service is already Ready, as its Disable has nothing to
            // undo there.
            ASSERT_TRUE(call([](Ble* b) { return ble_stop(b); }));
        }
        // The result is ignored because the cases without a phone have no link to drop.
        sim_coprocessor_ble_phone_disconnect();
    }
}

// Follows one enable and one disable through the three places they must show: the settings file,
// the radio and the published states.
TEST_F(BleServiceTest, EnableAndDisableKeepTheChoiceAndPublishTheStatus) {
    EXPECT_TRUE(call([](Ble* b) { return ble_start(b); }));
    // The search is for literal text, including the tab after the colon, so a change in how the
    // settings are laid out fails here even if the value is right. The file's content is printed
    // on failure.
    EXPECT_NE(settings_file().find("\"enabled\":\ttrue"), std::string::npos) << settings_file();
    EXPECT_EQ(sim_coprocessor_ble_status().status, BleServiceStatusAdvertising);
    EXPECT_TRUE(call([](Ble* b) { return ble_stop(b); }));
    EXPECT_NE(settings_file().find("\"enabled\":\tfalse"), std::string::npos) << settings_file();
    const auto states = published();
    // Exactly two states are expected, one for each call. A repeated or intermediate publication
    // would fail here, before the entries are indexed.
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].status, BleServiceStatusAdvertising);
    EXPECT_EQ(states[1].status, BleServiceStatusReady);
    // With no phone on the link, the published address is an empty string.
    EXPECT_EQ(states[1].remote_device_address[0], '\0');
}

TEST_F(BleServiceTest, ACoprocessorRestartMirrorsTheServicesAgainAndRestoresTheSavedChoice) {
    // This is the only request to enable in the test. Advertising after the restart must therefore
    // come from the choice this call saved.
    ASSERT_TRUE(call([](Ble* b) { return ble_start(b); }));
    ASSERT_TRUE(restart_coprocessor());
    // Waiting for Advertising, the last step of the recovery, lets the checks below read the
    // mirrored services without a wait of their own.
    ASSERT_TRUE(mivo_test::advance_until(
        [] { return sim_coprocessor_ble_status().status == BleServiceStatusAdvertising; }, 5000));
    const SimBleStatus radio = sim_coprocessor_ble_status();
    for(bool ready : radio.services_ready) EXPECT_TRUE(ready);
    EXPECT_EQ(radio.device_name, "Zolt Bar");
    // Both sides have to begin their numbering afresh after the restart; a side that carried on
    // with its old numbers would be counted here.
    EXPECT_EQ(radio.seq_mismatches, 0u);
    EXPECT_EQ(sim_coprocessor_ble_value(1, 0), (std::vector<uint8_t>{76}));
    EXPECT_EQ(status(), BleServiceStatusAdvertising);
    EXPECT_NE(log().find("Co-processor restarted, initializing again"), std::string::npos);
    /* A phone finds the radio and pairs as before the restart. */
    EXPECT_TRUE(sim_coprocessor_ble_phone_connect());
    EXPECT_TRUE(sim_coprocessor_ble_phone_pair());
    EXPECT_TRUE(wait_ble(BleServiceStatusConnected));
}

// The counterpart of the restart with a saved enable: the services come back but the radio stays
// off, since nobody enabled it.
TEST_F(BleServiceTest, ACoprocessorRestartLeavesADisabledRadioReady) {
    ASSERT_TRUE(restart_coprocessor());
    // Ready alone cannot show that the recovery is over, because the service was Ready before the
    // restart as well. The four service flags on the radio are polled instead.
    ASSERT_TRUE(mivo_test::advance_until(
        [] {
            const SimBleStatus radio = sim_coprocessor_ble_status();
            return radio.services_ready[0] && radio.services_ready[1] && radio.services_ready[2] &&
                   radio.services_ready[3];
        },
        5000));
    // Leaves time after the last service for a wrong enable to be sent before the status is read.
    mivo_test::advance(100);
    EXPECT_EQ(status(), BleServiceStatusReady);
    EXPECT_EQ(sim_coprocessor_ble_status().status, BleServiceStatusReady);
}

TEST_F(BleServiceTest, LinkReportsFollowThePhoneAndItsPairing) {
    // Linked without pairing, so the service stops at Connectable and does not go on to Connected.
    ASSERT_TRUE(link_phone(false));
    auto states = published();
    ASSERT_FALSE(states.empty());
    EXPECT_EQ(states.back().status, BleServiceStatusConnectable);
    EXPECT_STREQ(states.back().remote_device_address, kSimBlePhoneAddress);
    ASSERT_TRUE(sim_coprocessor_ble_phone_pair());
    ASSERT_TRUE(wait_ble(BleServiceStatusConnected));
    /* Forgetting the bond drops the link back to unencrypted. */
    EXPECT_TRUE(call([](Ble* b) { return ble_forget(b); }));
    // The phone stays linked when its bond is removed, so the status falls back one step to
    // Connectable; Advertising follows only after the disconnect below.
    EXPECT_TRUE(wait_ble(BleServiceStatusConnectable));
    EXPECT_TRUE(sim_coprocessor_ble_status().bonds.empty());
    ASSERT_TRUE(sim_coprocessor_ble_phone_disconnect());
    EXPECT_TRUE(wait_ble(BleServiceStatusAdvertising));
    EXPECT_EQ(published().back().remote_device_address[0], '\0');
}

// A status report is 19 bytes: one for the status and 18 for the address. Here all 18 address
// bytes are letters, with no terminator among them, so the service must keep 17 and put the
// terminator in the last place.
TEST_F(BleServiceTest, AnOverlongAddressIsCutAndTerminated) {
    BleFrameHeader header = {1, BleSystemCommandSetStatus, 0, 0, BleIntercomFrameSourceSystem,
        BleIntercomFrameTypeRequest, 19};
    std::vector<uint8_t> data(19, 'A');
    data[0] = BleServiceStatusConnectable;
    ASSERT_TRUE(inject(header, data));
    ASSERT_TRUE(mivo_test::advance_until([&] { return !published().empty(); }, 1000));
    EXPECT_EQ(std::string(published().back().remote_device_address), std::string(17, 'A'));
}

/* Reports arriving faster than the service takes them never leave the hand-over stuck: the
 * last one is applied and the next exchange works. */
TEST_F(BleServiceTest, AFloodOfReportsNeverLocksTheHandOver) {
    // The reports alternate and i runs from 0 to 11. The last one is odd and so says Connectable,
    // which tells it apart from the one before it.
    for(int i = 0; i < 12; i++) {
        std::vector<uint8_t> data(19, 0);
        data[0] = (i % 2) ? BleServiceStatusConnectable : BleServiceStatusAdvertising;
        ASSERT_TRUE(inject({1, BleSystemCommandSetStatus, 0, 0, BleIntercomFrameSourceSystem,
                               BleIntercomFrameTypeRequest, 19},
            data));
    }
    // Intermediate reports may be overtaken, so only the final status is waited for.
    EXPECT_TRUE(mivo_test::advance_until([&] { return status() == BleServiceStatusConnectable; }, 2000));
    BleState state = {};
    // A full exchange after the flood shows that the hand-over is free again, which the status
    // alone would not prove.
    EXPECT_TRUE(call([&](Ble* b) { return ble_get_state(b, &state); }, kBleApiWaitMs));
}

/* Every wait on the co-processor ends: each call gives up within the API limit. */
TEST_F(BleServiceTest, FaultSwitchesNeverHoldACallerOrConfuseTheNextOne) {
    struct Case {
        const char* name;
        SimBleFault fault;
        bool result;
    };
    // A duplicate answer is the one fault that still succeeds: the first copy completes the call
    // and the second must be dropped.
    const Case cases[] = {
        {"silent", SimBleFaultSilent, false},
        {"late", SimBleFaultLateAnswer, false},
        {"wrong size", SimBleFaultWrongSize, false},
        {"duplicate", SimBleFaultDuplicateAnswer, true},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim_coprocessor_ble_set_fault(c.fault, true);
        const KernelTick start = kernel_tick();
        BleState state = {};
        // The outer wait is 500 ms longer than the API limit, so it is the service's own limit
        // that ends the call and not the test's.
        EXPECT_EQ(call([&](Ble* b) { return ble_get_state(b, &state); }, kBleApiWaitMs + 500), c.result);
        // Allows 100 ms above the limit for scheduling, which is well short of the outer wait.
        EXPECT_LE(kernel_tick() - start, kBleApiWaitMs + 100);
        sim_coprocessor_ble_set_fault(c.fault, false);
        /* A late answer arriving now completes nothing: the next call gets its own. */
        sim_coprocessor_ble_release_held();
        mivo_test::advance(10);
        // Start and stop each need an answer of their own. If the stale one were taken for either,
        // the status after it would be wrong. The pair also returns the service to Ready for the
        // next fault.
        EXPECT_TRUE(call([](Ble* b) { return ble_start(b); }));
        EXPECT_EQ(status(), BleServiceStatusAdvertising);
        EXPECT_TRUE(call([](Ble* b) { return ble_stop(b); }));
        EXPECT_EQ(status(), BleServiceStatusReady);
    }
}

TEST_F(BleServiceTest, AFailedDisableKeepsTheSavedChoice) {
    ASSERT_TRUE(call([](Ble* b) { return ble_start(b); }));
    sim_coprocessor_ble_set_fault(SimBleFaultSilent, true);
    // Spawned rather than called, because the stop blocks until an answer comes and this thread
    // has to supply that answer.
    auto stop = link_test::spawn([this] { EXPECT_FALSE(ble_stop(ble)); });
    /* The co-processor refuses the Disable. */
    mivo_test::advance(50);
    // Built as the response to the pending Disable. The leading 0 marks the refusal, where the
    // injected reports in the other tests carry 1, and there is no data after the header.
    BleFrameHeader refusal = {0, BleSystemCommandDisable, 0, 0, BleIntercomFrameSourceSystem,
        BleIntercomFrameTypeResponse, 0};
    ASSERT_TRUE(inject(refusal, {}));
    ASSERT_TRUE(stop.wait(kBleApiWaitMs + 500));
    EXPECT_EQ(status(), BleServiceStatusError);
    // The choice saved by the earlier start must survive: a disable is written to the settings
    // only once the co-processor has accepted it.
    EXPECT_NE(settings_file().find("\"enabled\":\ttrue"), std::string::npos) << settings_file();
    /* Error is final until the device restarts. */
    sim_coprocessor_ble_set_fault(SimBleFaultSilent, false);
    // The co-processor answers again by this point, so the refusal comes from the service's own
    // Error state and not from silence.
    EXPECT_FALSE(call([](Ble* b) { return ble_start(b); }));
    EXPECT_NE(log().find("No enable, error occurred"), std::string::npos);
}

TEST_F(BleServiceTest, ALinkErrorEndsAWaitingCallAndStopsTheService) {
    // Silence keeps the state request waiting, so the link error below finds a caller to release.
    sim_coprocessor_ble_set_fault(SimBleFaultSilent, true);
    auto waiting = link_test::spawn([this] {
        BleState state = {};
        EXPECT_FALSE(ble_get_state(ble, &state));
    });
    // Gives the spawned call time to send its request and begin waiting before the link is
    // disturbed.
    mivo_test::advance(20);
    sim_coprocessor_set_fault(SimCoprocessorFaultCorruptNextFrame, true);
    sim_coprocessor_ble_set_fault(SimBleFaultSilent, false);
    ASSERT_TRUE(sim_coprocessor_ble_phone_connect() || true);
    // Sends a byte on a channel that is not BLE's, so a frame travels while the corruption is
    // armed. The damage belongs to the shared link, yet the BLE service has to react to it.
    sim_coprocessor_send_raw(IntercomChannelIdInput, "x", 1);
    // The call has to end with false within the API limit, and the service then goes to Error.
    ASSERT_TRUE(waiting.wait(kBleApiWaitMs));
    EXPECT_TRUE(wait_ble(BleServiceStatusError, 100));
    EXPECT_NE(log().find("Intercom error"), std::string::npos);
}

// Feeds one malformed frame after another to a connected service. None may change the status or
// reach the receive callback, and the service must still be usable at the end.
TEST_F(BleServiceTest, ProtocolViolationsAreNotApplied) {
    ASSERT_TRUE(link_phone(true));
    struct Case {
        const char* name;
        BleFrameHeader header;
        std::vector<uint8_t> data;
    };
    std::vector<uint8_t> oversize(300, 'x');
    // Each row breaks one rule. A data_size of 0 is a mark for the loop to fill in the real
    // length; a size given here is sent as it stands, so one row can claim 40 bytes while carrying
    // 19.
    const Case cases[] = {
        {"unknown source", {1, BleSystemCommandSetStatus, 0, 0, 7, BleIntercomFrameTypeRequest, 19},
            std::vector<uint8_t>(19, 0)},
        {"unknown command", {1, 9, 0, 0, BleIntercomFrameSourceSystem, BleIntercomFrameTypeRequest, 19},
            std::vector<uint8_t>(19, 0)},
        {"service index above 3", {1, BleServiceCommandUpdate, 4, 0, BleIntercomFrameSourceService,
            BleIntercomFrameTypeRequest, 0}, pack({{0, 1, BleIntercomFrameTypeRequest, 2, oversize.data()}})},
        {"size beyond the frame", {1, BleSystemCommandSetStatus, 0, 0, BleIntercomFrameSourceSystem,
            BleIntercomFrameTypeRequest, 40}, std::vector<uint8_t>(19, 0)},
        {"value larger than its characteristic", {1, BleServiceCommandUpdate, BleServiceIndexHm10Uart, 0,
            BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, 0},
            pack({{0, 300, BleIntercomFrameTypeRequest, 1, oversize.data()}})},
        {"characteristic out of range", {1, BleServiceCommandUpdate, BleServiceIndexHm10Uart, 0,
            BleIntercomFrameSourceService, BleIntercomFrameTypeRequest, 0},
            pack({{5, 1, BleIntercomFrameTypeRequest, 1, oversize.data()}})},
    };
    int calls = 0;
    EXPECT_TRUE(link_test::run([&] {
        // Registered before the frames go in, so a value wrongly let through would raise the
        // counter.
        ble_uart_set_rx_callback(
            ble, BleUartChannelHm10, [](size_t, const uint8_t*, void* n) { ++*static_cast<int*>(n); }, &calls);
    }));
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        BleFrameHeader header = c.header;
        // The rows built with pack get their length here, so they fail for the fault they are
        // named after and not for a wrong size.
        if(header.data_size == 0) header.data_size = uint32_t(c.data.size());
        ASSERT_TRUE(inject(header, c.data));
        mivo_test::advance(20);
        EXPECT_EQ(status(), BleServiceStatusConnected);
        // Checked after every row, so the trace names the frame that got through.
        EXPECT_EQ(calls, 0);
    }
    /* The link and the mirror still work. */
    ASSERT_TRUE(sim_coprocessor_ble_phone_write(SimBleUartHm10, {1, 2, 3}));
    // The count goes from 0 to exactly 1: the good write is delivered once, and nothing held back
    // from the bad frames comes with it.
    EXPECT_TRUE(mivo_test::advance_until([&] { return calls == 1; }, 1000));
}

/* ---- The characteristic mirror ---- */

struct Received {
    // Filled by callbacks from the service and read by the test, so an object of this type must
    // outlive the callbacks registered with it.
    std::vector<std::vector<uint8_t>> values;
    int tx_done = 0;
};

// Follows phone writes to the receive callback, then takes the last acknowledgement apart to check
// that it names the characteristic and number but carries no value.
TEST_F(BleServiceTest, APhoneWriteReachesItsCallbackAndIsAcknowledgedWithoutData) {
    ASSERT_TRUE(link_phone(true));
    Received got;
    EXPECT_TRUE(link_test::run([&] {
        ble_uart_set_rx_callback(
            ble, BleUartChannelHm10,
            [](size_t size, const uint8_t* data, void* r) {
                // The bytes are copied out, because the test looks at them long after the callback
                // has returned.
                static_cast<Received*>(r)->values.emplace_back(data, data + size);
            },
            &got);
    }));
    for(uint8_t round = 0; round < 3; round++) {
        // The round number is the third byte, so the three writes differ and a lost or repeated
        // one is visible in the values received.
        ASSERT_TRUE(sim_coprocessor_ble_phone_write(SimBleUartHm10, {'h', 'i', round}));
    }
    ASSERT_TRUE(mivo_test::advance_until([&] { return got.values.size() == 3; }, 2000));
    EXPECT_EQ(got.values[2], (std::vector<uint8_t>{'h', 'i', 2}));
    /* The acknowledgement leaves after the callback. */
    mivo_test::advance(20);
    // After the pause the newest frame is the acknowledgement of the third write, as nothing else
    // is being sent.
    const SentFrame last = sent().back();
    EXPECT_EQ(last.header.source, BleIntercomFrameSourceService);
    EXPECT_EQ(last.header.service_index, BleServiceIndexHm10Uart);
    EXPECT_EQ(last.header.command, BleServiceCommandUpdate);
    EXPECT_EQ(last.header.frame_type, BleIntercomFrameTypeResponse);
    BleCharPackReader reader;
    ble_char_pack_reader_init(&reader, last.data.data(), last.data.size());
    BleCharRecord record;
    ASSERT_TRUE(ble_char_pack_next(&reader, &record));
    EXPECT_EQ(record.index, 0);
    EXPECT_EQ(record.frame_type, BleIntercomFrameTypeResponse);
    // The record repeats the index and sequence number only. Sending the value back would not tell
    // the phone's side anything new.
    EXPECT_EQ(record.data_size, 0);
    EXPECT_EQ(record.seq_num, 3u); /* Init, then two writes before this one */
    EXPECT_EQ(sim_coprocessor_ble_status().seq_mismatches, 0u);
}

// A characteristic has room for one change in flight. The second send has to wait for the lock,
// give up and leave the first value alone; once the acknowledgement arrives the same data is
// accepted.
TEST_F(BleServiceTest, AValueStaysLockedUntilAcknowledged) {
    ASSERT_TRUE(link_phone(true));
    Received got;
    EXPECT_TRUE(link_test::run([&] {
        ble_uart_set_tx_done_callback(ble, BleUartChannelHm10, [](void* r) { static_cast<Received*>(r)->tx_done++; },
            &got);
    }));
    // Holds the co-processor's answers back, which keeps the characteristic locked for as long as
    // the test needs.
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, true);
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {4, 5, 6};
    EXPECT_TRUE(call([&](Ble* b) { return ble_uart_tx_data(b, BleUartChannelHm10, first, sizeof(first)); }));
    mivo_test::advance(20);
    const KernelTick start = kernel_tick();
    EXPECT_FALSE(call([&](Ble* b) { return ble_uart_tx_data(b, BleUartChannelHm10, second, sizeof(second)); }));
    // The refusal must not be immediate: the caller waits out the whole lock time first, in case
    // the acknowledgement comes.
    EXPECT_GE(kernel_tick() - start, kBleCharLockWaitMs);
    EXPECT_NE(log().find("HM10 Tx - Unable to set, char is locked!"), std::string::npos);
    // Done means acknowledged and not merely sent, so the count is still 0 although the first call
    // returned true.
    EXPECT_EQ(got.tx_done, 0);
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, false);
    sim_coprocessor_ble_release_held();
    ASSERT_TRUE(mivo_test::advance_until([&] { return got.tx_done == 1; }, 1000));
    // The radio still has 1, 2, 3, so no part of the refused value overwrote it.
    EXPECT_EQ(sim_coprocessor_ble_value(3, 1), (std::vector<uint8_t>{1, 2, 3}));
    /* Free again. */
    EXPECT_TRUE(call([&](Ble* b) { return ble_uart_tx_data(b, BleUartChannelHm10, second, sizeof(second)); }));
    EXPECT_TRUE(mivo_test::advance_until([&] { return got.tx_done == 2; }, 1000));
}

TEST_F(BleServiceTest, ARequestWhileNotIdleIsADecodeError) {
    ASSERT_TRUE(link_phone(true));
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, true);
    const uint8_t value[] = {9};
    // Leaves characteristic 1 of the HM10 service waiting for its acknowledgement, which is the
    // state the injected request has to collide with.
    EXPECT_TRUE(call([&](Ble* b) { return ble_uart_tx_data(b, BleUartChannelHm10, value, 1); }));
    mivo_test::advance(20);
    /* The co-processor writes the same characteristic while this side's change is in flight. */
    const uint8_t theirs[] = {7, 7};
    BleFrameHeader header = {1, BleServiceCommandUpdate, BleServiceIndexHm10Uart, 0, BleIntercomFrameSourceService,
        BleIntercomFrameTypeRequest, 0};
    // Characteristic index 1 with two bytes. The record is well formed, so only the change already
    // in flight can be the reason for rejecting it.
    const auto data = pack({{1, 2, BleIntercomFrameTypeRequest, 1, theirs}});
    header.data_size = uint32_t(data.size());
    ASSERT_TRUE(inject(header, data));
    ASSERT_TRUE(mivo_test::advance_until([&] { return log().find("DECODE_ERROR!") != std::string::npos; }, 500));
    EXPECT_NE(log().find("update decode error"), std::string::npos);
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, false);
}

// Changes the power information and publishes one event. Both the level and the state
// characteristic must follow, without a restart or a new connection.
TEST_F(BleServiceTest, BatteryChangesAreSentAsTheyHappen) {
    PowerInfo info = {};
    info.charge = 42;
    info.is_charging = true;
    info.charger_present = true;
    // The information is set before the event is published, since the event carries no values
    // itself.
    fake_power_service::set_info(info);
    EXPECT_TRUE(link_test::run([] { fake_power_service::publish(PowerEventChargeAmountUpdate); }));
    ASSERT_TRUE(mivo_test::advance_until(
        [] { return sim_coprocessor_ble_value(1, 0) == std::vector<uint8_t>{42}; }, 1000));
    const uint16_t state = 1u | 1u << 1 | 1u << 5 | 1u << 7 | 2u << 9;
    // Compared with the start-up value, charging replaces discharging (1 instead of 2 at bit 5)
    // and the charger bit is set. The word is 1 + 2 + 32 + 128 + 1024 = 1187, or 0x04A3, sent as
    // 0xA3, 0x04.
    EXPECT_EQ(sim_coprocessor_ble_value(1, 1), (std::vector<uint8_t>{0, uint8_t(state), uint8_t(state >> 8)}));
}

/* A change that finds the previous one still unacknowledged is not lost: it goes out once the
 * co-processor has taken the first. */
TEST_F(BleServiceTest, ABatteryChangeWhileTheLastIsInFlightFollowsItsAcknowledgement) {
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, true);
    PowerInfo info = {};
    info.charge = 42;
    fake_power_service::set_info(info);
    EXPECT_TRUE(link_test::run([] { fake_power_service::publish(PowerEventChargeAmountUpdate); }));
    // The radio stores a value on arrival and only its answer is held. The 42 is therefore visible
    // while the characteristic is still locked on the service's side.
    ASSERT_TRUE(mivo_test::advance_until(
        [] { return sim_coprocessor_ble_value(1, 0) == std::vector<uint8_t>{42}; }, 1000));
    info.charge = 43;
    fake_power_service::set_info(info);
    EXPECT_TRUE(link_test::run([] { fake_power_service::publish(PowerEventChargeAmountUpdate); }));
    // Waiting for the log line proves that the 43 really met the lock. Without it the answer could
    // be released too early and the test would pass by the ordinary path.
    ASSERT_TRUE(mivo_test::advance_until(
        [&] { return log().find("Battery Level - Unable to set, char is locked!") != std::string::npos; }, 1000));
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, false);
    sim_coprocessor_ble_release_held();
    // No further event is published after the release, so 43 can arrive only if the service
    // remembered the change itself.
    EXPECT_TRUE(mivo_test::advance_until(
        [] { return sim_coprocessor_ble_value(1, 0) == std::vector<uint8_t>{43}; }, 1000))
        << "the phone keeps reading 42";
}

/* ---- Start-up variants ---- */

class BleStartTest : public BleTest {};

TEST_F(BleStartTest, ASavedEnableAdvertisesAgainAfterStart) {
    // The settings are written from the hook given to start_ble, as they have to be in place when
    // the service reads them.
    ASSERT_TRUE(start_ble([this] { put_settings_file("{\"version\":1,\"values\":{\"enabled\":true}}"); }, false));
    // Nothing here calls ble_start, so Advertising can come only from the saved value.
    EXPECT_TRUE(wait_ble(BleServiceStatusAdvertising, 10000));
    EXPECT_EQ(sim_coprocessor_ble_status().status, BleServiceStatusAdvertising);
}

TEST_F(BleStartTest, CallsBeforeTheEndOfTheInitialisation) {
    // The held answers stall the start-up exchange, which keeps the service in Reset while calls
    // are made on it.
    ASSERT_TRUE(start_ble([] { sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, true); }, false));
    mivo_test::advance(50);
    EXPECT_EQ(status(), BleServiceStatusReset);
    /* Forget refuses a co-processor that reports Reset, without asking it to forget. */
    auto forget = link_test::spawn([this] { EXPECT_FALSE(ble_forget(ble)); });
    mivo_test::advance(20);
    // The first of the 19 bytes is the status, and 0 there is Reset. The rest is an empty address.
    std::vector<uint8_t> reset_state(19, 0);
    ASSERT_TRUE(inject({1, BleSystemCommandGetStatus, 0, 0, BleIntercomFrameSourceSystem, BleIntercomFrameTypeResponse,
                           19},
        reset_state));
    ASSERT_TRUE(forget.wait(500));
    const auto commands = system_commands_sent();
    // The call returned false; this also shows that it stopped after the state request and never
    // sent the forget command.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), uint8_t(BleSystemCommandForgetPairing)), 0);
    /* An enable asked for before Ready waits for the initialisation, then for its own answer. */
    auto start = link_test::spawn([this] { EXPECT_TRUE(ble_start(ble)); });
    // Each release frees only the answers held at that moment. The service then sends its next
    // request, which is held in turn, so the start-up moves on step by step. The loop is bounded
    // at 50 rounds of 20 ms, one second in all.
    for(int i = 0; i < 50 && !start.done(); i++) {
        mivo_test::advance(20);
        sim_coprocessor_ble_release_held();
    }
    ASSERT_TRUE(start.wait(kBleApiWaitMs));
    sim_coprocessor_ble_set_fault(SimBleFaultLateAnswer, false);
    sim_coprocessor_ble_release_held();
    EXPECT_EQ(status(), BleServiceStatusAdvertising);
    EXPECT_EQ(sim_coprocessor_ble_status().status, BleServiceStatusAdvertising);
}

} // namespace
