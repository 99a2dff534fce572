/* The Matter service against the simulated co-processor's Matter node and its controller. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_power_service.h"
#include "matter_cd.h"
#include "matter_fixture.h"
#include "command_run.h"
#include "storage_fixture.h"

namespace {

using link_test::run;
using mivo_test::advance;
using mivo_test::advance_until;

// Type bytes for the frames that tests build by hand; node_frame() puts them into byte 0.
constexpr uint8_t kSwitchState = 2, kPairingCodes = 6, kCommissionStatus = 7, kFabricCount = 8;

// What the node received is read back from the simulation, which shows that the version and the
// declaration crossed the link. The switch is waited for separately, because the node's report may
// come after the API has opened.
TEST_F(MatterTest, InitialisationHandsOverTheVersionAndTheDeclarationThenTheNodeReports) {
    ASSERT_TRUE(start_matter());
    SimMatterStatus node = sim_coprocessor_matter_status();
    EXPECT_TRUE(node.backend_ready);
    /* A test board's OTP block holds no hardware version. */
    EXPECT_EQ(node.hw_version, 4);
    EXPECT_EQ(node.hw_version_str, "4.R15.B7.C2");
    EXPECT_EQ(node.cd_size, development_only()[0].second.size());
    EXPECT_TRUE(wait_switch(MatterSwitchStateOff));
}

// An empty file list leaves the card without a declaration. The start must still succeed, which
// includes a first answered call, although the service sends the node no frame at all.
TEST_F(MatterTest, WithoutADeclarationTheApiOpensAndTheNodeStaysUninitialised) {
    ASSERT_TRUE(start_matter({}));
    EXPECT_FALSE(sim_coprocessor_matter_status().backend_ready);
    EXPECT_EQ(sim_coprocessor_matter_status().frames, 0u);
    EXPECT_NE(log().find("No certification data available"), std::string::npos);
    MatterCertificationConfig config = {};
    ASSERT_TRUE(run([&] { config = matter_get_certification_config(matter); }));
    // MatterCertificationTypeMax stands for no type, both for the selection and for the type in
    // use.
    EXPECT_EQ(config.wanted, MatterCertificationTypeMax);
    EXPECT_EQ(config.actual, MatterCertificationTypeMax);
}

// The service is started for its storage; the cases then call matter_cd_load_config() directly,
// which reads the card again each time without a new start.
TEST_F(MatterTest, TheSelectionFileAndTheDeclarationsPickTheTypeInUse) {
    ASSERT_TRUE(start_matter());
    const char* kSelection = "/ext/apps_data/matter/cd_selection.txt";
    const char* kProduction = "/ext/apps_assets/matter/cd-production.der";
    const char* kDev = "/ext/apps_assets/matter/cd-dev.der";
    const char* kCertification = "/ext/apps_assets/matter/cd-certification.der";
    struct Case {
        const char* selection; /* nullptr: no file */
        const char* production;
        const char* dev;
        const char* certification;
        MatterCertificationType wanted, actual;
    };
    const MatterCertificationType None = MatterCertificationTypeMax;
    // A selection counts when it matches a name exactly, so "production\n" and "Dev" leave wanted
    // at None and the type is picked from the declarations present. With all three on the card,
    // production is picked. A selected type without its declaration is not replaced by just any
    // other: development falls back to provisional, but provisional finds nothing even with
    // production and development on the card.
    const Case cases[] = {
        {nullptr, "p", "d", "c", None, MatterCertificationTypeProduction},
        {"dev", nullptr, nullptr, "c", MatterCertificationTypeDevelopment, MatterCertificationTypeProvisional},
        {"dev", "p", "d", nullptr, MatterCertificationTypeDevelopment, MatterCertificationTypeDevelopment},
        {"production\n", "p", nullptr, nullptr, None, MatterCertificationTypeProduction},
        {"certification", "p", "d", nullptr, MatterCertificationTypeProvisional, None},
        {"Dev", nullptr, "d", nullptr, None, MatterCertificationTypeDevelopment},
        /* An empty declaration counts as none. */
        {nullptr, "", "d", nullptr, None, MatterCertificationTypeDevelopment},
        {"production", nullptr, nullptr, nullptr, MatterCertificationTypeProduction, None},
    };
    for(const Case& c : cases) {
        MatterCertificationConfig config = {};
        ASSERT_TRUE(run([&] {
            // The start wrote a development declaration and each row leaves its own files behind,
            // so all four paths are cleared before a row writes its files.
            for(const char* path : {kSelection, kProduction, kDev, kCertification}) storage_simply_remove(storage, path);
            auto put = [&](const char* path, const char* content) {
                // A null pointer writes no file, while an empty string writes an empty one; the
                // row with the empty production declaration depends on this difference.
                if(content) storage_test::write_file(storage, path, content);
            };
            put(kSelection, c.selection);
            put(kProduction, c.production);
            put(kDev, c.dev);
            put(kCertification, c.certification);
            config = matter_cd_load_config();
        }));
        EXPECT_EQ(config.wanted, c.wanted) << (c.selection ? c.selection : "(no file)");
        EXPECT_EQ(config.actual, c.actual) << (c.selection ? c.selection : "(no file)");
    }
}

TEST_F(MatterTest, SettingTheTypeWritesItsNameAloneForTheNextStart) {
    ASSERT_TRUE(start_matter());
    // The order matters: the short name of the development type is written over the longer
    // "certification", so a write that left the old tail in the file would fail the comparison.
    for(MatterCertificationType type :
        {MatterCertificationTypeProvisional, MatterCertificationTypeDevelopment, MatterCertificationTypeProduction}) {
        EXPECT_EQ(call([&](Matter* m) { return matter_set_certification_config(m, type); }), MatterStatusOk);
        std::string content;
        MatterCertificationConfig loaded = {};
        ASSERT_TRUE(run([&] {
            content = storage_test::read_file(storage, "/ext/apps_data/matter/cd_selection.txt");
            loaded = matter_cd_load_config();
        }));
        // The name must stand alone, without a line end, because the loader does not recognise
        // "production\n" as a selection.
        EXPECT_EQ(content, kMatterCertificationTable[type].file_name);
        EXPECT_EQ(loaded.wanted, type);
    }
    /* What is in use changes only at the next start. */
    MatterCertificationConfig config = {};
    ASSERT_TRUE(run([&] { config = matter_get_certification_config(matter); }));
    EXPECT_EQ(config.wanted, MatterCertificationTypeMax);
    EXPECT_EQ(config.actual, MatterCertificationTypeDevelopment);
}

TEST_F(MatterTest, SwitchAndStartUpModeReachTheNodeAndAnUnchangedSwitchSendsNothing) {
    ASSERT_TRUE(start_matter());
    // The node's own report has to be in first. It would otherwise arrive during the cases and
    // could change the state that decides whether a frame is sent.
    ASSERT_TRUE(wait_switch(MatterSwitchStateOff));
    struct Case {
        MatterSwitchState state;
        bool sends;
    };
    // Each state is set twice in a row: the first call changes the switch and costs one frame, the
    // second finds it already set and must succeed without one.
    for(Case c : {Case{MatterSwitchStateOn, true}, Case{MatterSwitchStateOn, false}, Case{MatterSwitchStateOff, true},
            Case{MatterSwitchStateOff, false}}) {
        uint32_t before = sim_coprocessor_matter_status().frames;
        EXPECT_EQ(call([&](Matter* m) { return matter_set_switch_state(m, c.state); }), MatterStatusOk);
        // That no frame was sent cannot be waited for, so a fixed time passes in which a surplus
        // frame would arrive and be counted.
        advance(50);
        EXPECT_EQ(sim_coprocessor_matter_status().frames, before + (c.sends ? 1 : 0)) << int(c.state);
        EXPECT_EQ(sim_coprocessor_matter_status().switch_state, c.state);
        EXPECT_EQ(switch_state(), c.state);
    }
    // The start-up mode is expected to send a frame for each call. The count is read before the
    // call, and one more frame means that the node has taken this mode.
    for(MatterSwitchStartupMode mode : {MatterSwitchStartupModeOn, MatterSwitchStartupModeToggle,
            MatterSwitchStartupModeLast, MatterSwitchStartupModeOff}) {
        uint32_t before = sim_coprocessor_matter_status().frames;
        EXPECT_EQ(call([&](Matter* m) { return matter_set_switch_startup_mode(m, mode); }), MatterStatusOk);
        ASSERT_TRUE(wait_node_frames(before + 1));
        EXPECT_EQ(sim_coprocessor_matter_status().startup_mode, mode);
    }
}

TEST_F(MatterTest, TheControllersSwitchReachesSubscribers) {
    ASSERT_TRUE(start_matter());
    MatterCommissioningInfo info = {};
    ASSERT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
    // The controller has to be commissioned through an open window before its switch commands are
    // used.
    ASSERT_EQ(sim_coprocessor_matter_commission(info.manual_code), SimMatterCommissionOk);
    // Each value differs from the one before it, and the first differs from the node's initial
    // off, so wait_switch() cannot succeed on a state left from an earlier step.
    for(bool on : {true, false, true}) {
        ASSERT_TRUE(sim_coprocessor_matter_controller_switch(on));
        EXPECT_TRUE(wait_switch(on ? MatterSwitchStateOn : MatterSwitchStateOff)) << on;
    }
    EXPECT_NE(log().find("Switch state: ON"), std::string::npos);
}

TEST_F(MatterTest, CommissioningReturnsTheCodesAndCountsTheNewFabric) {
    ASSERT_TRUE(start_matter());
    MatterCommissioningInfo info = {};
    ASSERT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
    SimMatterStatus node = sim_coprocessor_matter_status();
    // The codes handed to the caller are compared with the node's own, so codes that are well
    // formed but stale would fail as well.
    EXPECT_EQ(info.qr_code, node.qr_code);
    EXPECT_EQ(info.manual_code, node.manual_code);
    EXPECT_EQ(strlen(info.manual_code), 11u);
    EXPECT_EQ(info.window_duration_s, 900u);

    // A wrong code must not use up the window: the right code is accepted straight after it.
    EXPECT_EQ(sim_coprocessor_matter_commission("00000000000"), SimMatterCommissionWrongCode);
    ASSERT_EQ(sim_coprocessor_matter_commission(info.manual_code), SimMatterCommissionOk);
    ASSERT_TRUE(advance_until([&] { return events().size() >= 3; }, 1000));
    std::vector<MatterEvent> seen = events();
    // The wait ends at three or more events; this check makes it exactly three before they are
    // read by index.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, MatterEventTypeCommissioning);
    EXPECT_EQ(seen[0].commissioning.status, MatterCommissioningStatusStarted);
    EXPECT_EQ(seen[1].type, MatterEventTypeCommissioning);
    EXPECT_EQ(seen[1].commissioning.status, MatterCommissioningStatusComplete);
    /* The new count is announced, not only kept. */
    EXPECT_EQ(seen[2].type, MatterEventTypeFabricCountChanged);
    EXPECT_EQ(seen[2].fabric_count, 1);

    MatterCommissionedFabrics fabrics = {};
    ASSERT_EQ(call([&](Matter* m) { return matter_get_commissioned_fabrics(m, &fabrics); }), MatterStatusOk);
    EXPECT_EQ(fabrics.count, 1u);
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusComplete);
    /* The window closed with the commissioning. */
    EXPECT_EQ(sim_coprocessor_matter_commission(info.manual_code), SimMatterCommissionNoWindow);
}

TEST_F(MatterTest, AFailedCommissioningIsReportedAndCountsNoFabric) {
    ASSERT_TRUE(start_matter());
    // The fault is set after the start, so the initialisation runs normally and the commissioning
    // alone fails.
    sim_coprocessor_matter_set_fault(SimMatterFaultCommissioningFails, true);
    MatterCommissioningInfo info = {};
    ASSERT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
    ASSERT_EQ(sim_coprocessor_matter_commission(info.manual_code), SimMatterCommissionFailed);
    ASSERT_TRUE(advance_until([&] { return events().size() >= 2; }, 1000));
    // A success would bring a third event for the new fabric count. The extra time gives such an
    // event the chance to appear before the events are counted.
    advance(50);
    std::vector<MatterEvent> seen = events();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].commissioning.status, MatterCommissioningStatusStarted);
    EXPECT_EQ(seen[1].commissioning.status, MatterCommissioningStatusFailed);
    MatterCommissionedFabrics fabrics = {};
    ASSERT_EQ(call([&](Matter* m) { return matter_get_commissioned_fabrics(m, &fabrics); }), MatterStatusOk);
    EXPECT_EQ(fabrics.count, 0u);
    // The last status is kept even though no fabric was added, so a caller can tell a failed
    // attempt from a count of zero alone.
    EXPECT_EQ(fabrics.last_status, MatterCommissioningStatusFailed);
}

TEST_F(MatterTest, AnUnprovisionedNodeGivesNoCodes) {
    ASSERT_TRUE(start_matter());
    // The node is initialised by now, so the refusal comes from the request for codes and not from
    // a backend that is not ready.
    sim_coprocessor_matter_set_fault(SimMatterFaultUnprovisioned, true);
    MatterCommissioningInfo info = {};
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusUnprovisioned);
}

TEST_F(MatterTest, PairingCodesThatFillTheirFieldsAreCutAndTerminated) {
    ASSERT_TRUE(start_matter());
    /* The node's own answer is held back; the test's frame answers in its place. */
    sim_coprocessor_matter_set_fault(SimMatterFaultLateAnswer, true);
    MatterCommissioningInfo info;
    // Filled with a visible character, so the terminators found later must have been written by
    // the service and are not left over from a zeroed structure.
    std::memset(&info, 'x', sizeof(info));
    MatterStatus status = MatterStatus(99);
    // The request blocks until an answer comes, and here the test has to supply that answer, so
    // the request runs on its own task while the test goes on.
    link_test::Task caller = link_test::spawn([&] { status = matter_enable_commissioning(matter, &info); });
    // A held answer proves that the request has reached the node and the service is waiting.
    // Pairing codes sent before that would count as codes nobody asked for and be dropped.
    ASSERT_TRUE(advance_until([] { return sim_coprocessor_matter_status().held == 1; }, 1000));
    std::vector<uint8_t> frame = node_frame(kPairingCodes, 1);
    // Together the two fills cover bytes 3 to 285 without a NUL, so neither text ends within its
    // field. The caller gets 255 and 26 characters, one less than each field holds.
    std::memset(&frame[3], 'Q', 256);
    std::memset(&frame[259], '7', 27);
    ASSERT_TRUE(sim_coprocessor_send_raw(8, frame.data(), frame.size()));
    ASSERT_TRUE(caller.wait(1000));
    EXPECT_EQ(status, MatterStatusOk);
    EXPECT_EQ(std::string(info.qr_code), std::string(255, 'Q'));
    EXPECT_EQ(std::string(info.manual_code), std::string(26, '7'));
}

TEST_F(MatterTest, ASilentNodeTimesTheRequestOutAndALateAnswerIsIgnored) {
    ASSERT_TRUE(start_matter());
    sim_coprocessor_matter_set_fault(SimMatterFaultLateAnswer, true);
    MatterCommissioningInfo info = {};
    KernelTick t0 = kernel_tick();
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusTimeout);
    // The request must wait out its full 5000 ticks; a refusal that came sooner would return the
    // wrong impression of a timeout.
    EXPECT_GE(kernel_tick() - t0, 5000u);
    EXPECT_NE(log().find("Response timeout"), std::string::npos);
    sim_coprocessor_matter_set_fault(SimMatterFaultLateAnswer, false);
    /* The held answer now finds nobody waiting; the next request is served normally. */
    sim_coprocessor_matter_release_held();
    advance(50);
    // The structure was zeroed before the request, so an empty code shows that neither the timeout
    // nor the late answer wrote into the caller's memory.
    EXPECT_EQ(info.qr_code[0], '\0');
    // This fault is the second way to miss an answer. After it the same request must succeed,
    // which shows that two timeouts in a row leave no waiting state behind.
    sim_coprocessor_matter_set_fault(SimMatterFaultSilent, true);
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusTimeout);
    sim_coprocessor_matter_set_fault(SimMatterFaultSilent, false);
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
    EXPECT_EQ(info.manual_code, sim_coprocessor_matter_status().manual_code);
}

TEST_F(MatterTest, ACoprocessorRestartInitialisesTheBackendAgainAndEndsAWaitingRequest) {
    ASSERT_TRUE(start_matter());
    sim_coprocessor_matter_set_fault(SimMatterFaultLateAnswer, true);
    MatterCommissioningInfo info = {};
    // Starts as a success so that the timeout checked below must come from the request.
    MatterStatus waiting = MatterStatusOk;
    auto commissioning =
        link_test::spawn([&] { waiting = matter_enable_commissioning(matter, &info); });
    // The restart has to hit a request that is already waiting; without this wait it could come
    // before the request was sent.
    ASSERT_TRUE(advance_until([] { return sim_coprocessor_matter_status().held == 1; }, 1000));
    // Cleared before the restart, so that the answers to the new initialisation and to the last
    // request are not held back.
    sim_coprocessor_matter_set_fault(SimMatterFaultLateAnswer, false);
    const KernelTick before = kernel_tick();
    ASSERT_TRUE(restart_coprocessor());
    ASSERT_TRUE(commissioning.wait(1000));
    EXPECT_EQ(waiting, MatterStatusTimeout);
    // The status is the same as for a silent node, so the time tells the two apart: the restart
    // ends the request in under 1000 ticks, long before the 5000 of the ordinary timeout.
    EXPECT_LT(kernel_tick() - before, 1000u);
    ASSERT_TRUE(advance_until([] { return sim_coprocessor_matter_status().backend_ready; }, 1000));
    // The declaration has to be handed over again in full, not just the backend reported ready.
    EXPECT_EQ(sim_coprocessor_matter_status().cd_size, development_only()[0].second.size());
    EXPECT_NE(log().find("Co-processor restarted, initializing again"), std::string::npos);
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
    EXPECT_EQ(info.manual_code, sim_coprocessor_matter_status().manual_code);
}

TEST_F(MatterTest, ASilentNodeAtStartStillOpensTheApiAfterTheTimeout) {
    // The fault is set before the service starts, so its initialisation gets no answer. With
    // wait_init left on, start_matter() would itself sit in the first call until the timeout and
    // leave nothing to measure here.
    ASSERT_TRUE(start_matter(development_only(), [] { sim_coprocessor_matter_set_fault(SimMatterFaultSilent, true); },
        false));
    /* The initialisation waits 5 s for its answer; a call made 1 s into it is served once it ends. */
    advance(1000);
    MatterCommissionedFabrics fabrics = {};
    KernelTick t0 = kernel_tick();
    EXPECT_EQ(call([&](Matter* m) { return matter_get_commissioned_fabrics(m, &fabrics); }), MatterStatusOk);
    // About 4000 of the 5000 ticks remain when the call is made. The bound of 3500 leaves room for
    // the ticks the start-up took before this point.
    EXPECT_GE(kernel_tick() - t0, 3500u);
    EXPECT_NE(log().find("Response timeout"), std::string::npos);
    EXPECT_FALSE(sim_coprocessor_matter_status().backend_ready);
}

TEST_F(MatterTest, FramesTheServiceCannotUseChangeNothing) {
    ASSERT_TRUE(start_matter());
    // The switch must be known to be off first: most of the frames below would turn it on or make
    // it unknown if they were taken, and that has to show as a change.
    ASSERT_TRUE(wait_switch(MatterSwitchStateOff));
    struct Case {
        std::vector<uint8_t> frame;
        const char* what;
    };
    // Type and value are valid and ask for on, so the missing byte is the one reason to refuse the
    // frame.
    std::vector<uint8_t> short_frame = node_frame(kSwitchState, MatterSwitchStateOn);
    short_frame.resize(537);
    // The rows fail at different stages: the size, the value for its type, and the type. The last
    // is a well-formed frame that is refused because no request is waiting for it.
    const Case cases[] = {
        {short_frame, "one byte short"},
        {node_frame(kSwitchState, 7), "switch state out of range"},
        {node_frame(kSwitchState, MatterSwitchStateUnknown), "switch state unknown"},
        {node_frame(kCommissionStatus, 9), "commissioning status out of range"},
        {node_frame(9, MatterSwitchStateOn), "unknown type"},
        {node_frame(kPairingCodes, 1), "pairing codes nobody asked for"},
    };
    for(const Case& c : cases) {
        ASSERT_TRUE(sim_coprocessor_send_raw(8, c.frame.data(), c.frame.size())) << c.what;
        advance(50);
        EXPECT_EQ(switch_state(), MatterSwitchStateOff) << c.what;
        // The list is checked after each frame, so a wrongly published event is reported with the
        // row that caused it.
        EXPECT_TRUE(events().empty()) << c.what;
    }
    /* The service still answers. */
    MatterCommissioningInfo info = {};
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
}

TEST_F(MatterTest, FactoryResetTellsTheNodeAnnouncesTheRebootAndRebootsLater) {
    ASSERT_TRUE(start_matter());
    MatterCommissioningInfo info = {};
    // Gives the node a fabric to lose, and puts three events in the list, so the announcement of
    // the reboot is the one at index 3.
    ASSERT_TRUE(commission_a_controller(&info));

    MatterStatus status = MatterStatus(99);
    KernelTick t0 = kernel_tick();
    // The call does not return until the reboot has been requested, so it runs on its own task
    // while the test looks at the steps in between.
    link_test::Task caller = link_test::spawn([&] { status = matter_factory_reset(matter); });
    ASSERT_TRUE(advance_until([] { return sim_coprocessor_matter_status().resets == 1; }, 1000));
    EXPECT_EQ(sim_coprocessor_matter_status().fabric_count, 0);
    ASSERT_TRUE(advance_until([&] { return events().size() >= 4; }, 100));
    EXPECT_EQ(events()[3].type, MatterEventTypeWillReboot);
    // The reboot must leave subscribers time to act on the announcement: 2000 ticks later it has
    // still not been requested, and the whole call takes at least 2500.
    advance(2000);
    EXPECT_EQ(fake_power_service::reboots(), 0u);
    ASSERT_TRUE(caller.wait(1000));
    EXPECT_EQ(fake_power_service::reboots(), 1u);
    EXPECT_EQ(fake_power_service::last_reboot_mode(), PowerRebootNormal);
    EXPECT_GE(kernel_tick() - t0, 2500u);
    EXPECT_EQ(status, MatterStatusOk);
}

TEST_F(MatterTest, ResetPairingsForgetsTheFabricsAndLeavesTheRebootToTheCaller) {
    ASSERT_TRUE(start_matter());
    MatterCommissioningInfo info = {};
    ASSERT_TRUE(commission_a_controller(&info));
    // Commissioning has already filled the list, so the check for a reboot event below starts
    // behind those entries.
    const size_t events_before = events().size();

    EXPECT_EQ(call([](Matter* m) { return matter_reset_pairings(m); }), MatterStatusOk);
    ASSERT_TRUE(advance_until([] { return sim_coprocessor_matter_status().resets == 1; }, 1000));
    // Longer than the 2500 ticks a factory reset takes at least, so a reboot scheduled in the same
    // way would have happened by the end of it.
    advance(5000);
    EXPECT_EQ(sim_coprocessor_matter_status().fabric_count, 0);
    EXPECT_EQ(fake_power_service::reboots(), 0u);
    // Other events may follow the loss of the fabrics; what must not appear is the announcement of
    // a reboot.
    for(size_t i = events_before; i < events().size(); ++i) {
        EXPECT_NE(events()[i].type, MatterEventTypeWillReboot);
    }
    /* The service takes the next request. */
    EXPECT_EQ(call([&](Matter* m) { return matter_enable_commissioning(m, &info); }), MatterStatusOk);
}

} // namespace

namespace {

// One shell session runs the lines in order, so they share the service's state: fabrics has to
// come before anything is commissioned, and cd before a type is selected.
TEST_F(MatterTest, TheSubShellRunsTheMatterCommands) {
    ASSERT_TRUE(start_matter());
    struct Case {
        const char* line;
        std::vector<const char*> shows;
    };
    // Arguments are taken in any case here, as TOGGLE and ON show, unlike the names in the
    // selection file. A bad argument prints the usage. The row without texts has no output to look
    // for; its effect is checked at the node after the session.
    const Case cases[] = {
        {"fabrics", {"device is not commissioned to any fabric\r"}},
        {"switch maybe", {"Usage: switch <state>\r", "  state: on|off\r"}},
        {"startup sometimes", {"Usage: startup <mode>\r", "  mode: off|on|toggle|last\r"}},
        {"startup TOGGLE", {}},
        {"cd", {"configured CD : (not set)\r\n", "effective  CD : development\r\n",
                   "\tcertification:\tfor performing certification testing\r\n"}},
        {"cd certification", {"Done. Please do a manual hardware reset of both chips.\r"}},
        {"comm", {"Manual pairing code : 3497", "Ready to pair for   : 900 seconds\r\n"}},
        {"switch ON", {"Switch: \033[32mON\033[0m"}},
    };
    // The session steps through many reads on one task, so it gets more ticks than the default
    // limit of a run.
    ASSERT_TRUE(run([&] {
        mivo_test::CommandRun cmd(matter_cli_command, "");
        std::string greeting = cmd.read(200);
        // The greeting shows the state before any command; the escape sequences colour off red and
        // on green.
        EXPECT_NE(greeting.find("  Switch: \033[31mOFF\033[0m\r\n"), std::string::npos) << greeting;
        EXPECT_NE(greeting.find("matter>: "), std::string::npos) << greeting;
        for(const Case& c : cases) {
            cmd.send(std::string(c.line) + "\r");
            std::string out = cmd.read(300);
            // Each text may stand anywhere in the output of its line, so the prompt and the echo
            // around it do not matter.
            for(const char* text : c.shows) EXPECT_NE(out.find(text), std::string::npos) << c.line << ": " << out;
        }
        cmd.send("exit\r");
        cmd.read(100);
        EXPECT_TRUE(cmd.finished());
    }, 60000));
    // Read after the shell has ended: the commands must have reached the node and the card, not
    // only printed their replies.
    EXPECT_EQ(sim_coprocessor_matter_status().startup_mode, MatterSwitchStartupModeToggle);
    EXPECT_EQ(sim_coprocessor_matter_status().switch_state, MatterSwitchStateOn);
    ASSERT_TRUE(run([&] {
        EXPECT_EQ(storage_test::read_file(storage, "/ext/apps_data/matter/cd_selection.txt"), "certification");
    }));
}

} // namespace
