/* The update screen over a test record of the updater: which session steps bring it up, what it
 * shows in each scene, how it closes, the Back key, and that it keeps all input to itself. The
 * update state is published from test bodies, as the updater's threads publish it. */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app_host.h"
#include "fake_updater_service.h"
#include "graphics/obj.h"
#include "heap_leak_check.h"
#include "mivo/core/kernel.h"
#include "mivo_test.h"
#include "update_ui.h"
#include "update_ui_i.h"

namespace app_host {
const LoaderAppTables& tables(void) {
    // Static, so the reference handed out stays valid after the call. The tables are empty because
    // the screen under test is not started through them.
    static const LoaderAppTables kTables = {};
    return kTables;
}
} // namespace app_host

namespace {

constexpr GuiDisplayId kFront = GuiDisplayIdFront;
constexpr GuiDisplayId kBack = GuiDisplayIdBack;

using fake_updater_service::update_state;

// Input callback for the Main layer. It writes the key's name into the shared journal, so a test
// can tell from the journal whether input got past the update screen.
bool on_main_input(const InputEvent* event, void* context) {
    (void)context;
    gui_test::journal_add(std::string("main ") + input_get_key_name(event->key));
    return true;
}

class UpdateUiTest : public app_host::AppTest {
protected:
    void SetUp() override {
        AppTest::SetUp();
        // A fatal assertion in the base class only returns from that function, so without this
        // check the set-up would go on with a GUI that may not exist.
        if(HasFatalFailure()) return;
        mivo_test::LastingSetUp lasting;
        run([] {
            fake_updater_service::create();
            update_ui_startup();
        });
    }
    void TearDown() override {
        /* A screen still up would take down windows the GUI fixture already removed. */
        if(screen_up()) {
            // Ending the session is what closes the screen. The wait gives its thread time to
            // finish before the base class takes the GUI down.
            publish({{UpdaterUpdateEventSessionStop, UpdaterUpdateActionNone, UpdaterStatusOk}});
            mivo_test::advance_until([this] { return !screen_up(); }, 5000);
        }
        AppTest::TearDown();
    }

    // One published state of the updater. The byte counts are only filled in for download progress
    // and stay 0 otherwise.
    struct Change {
        UpdaterUpdateEvent event;
        UpdaterUpdateAction action;
        UpdaterStatus status;
        uint32_t received = 0;
        uint32_t total = 0;
    };
    /* The changes in one body, one after another, as one updater thread makes them; then time
     * for the screen to draw. */
    void publish(std::initializer_list<Change> changes, uint32_t ms = 50) {
        std::vector<Change> list(changes);
        run([&] {
            for(const Change& c : list) {
                fake_updater_service::publish_update(update_state(c.event, c.action, c.status, c.received, c.total));
            }
        });
        // Callers that need to act before the screen has reacted pass 0 here or publish in a run
        // of their own.
        mivo_test::advance(ms);
    }
    // Starts a session and its first action in one go. The session start alone carries no action;
    // the action that follows decides which scene opens, if one does.
    void begin(UpdaterUpdateAction action) {
        publish({{UpdaterUpdateEventSessionStart, UpdaterUpdateActionNone, UpdaterStatusOk},
            {UpdaterUpdateEventActionBegin, action, UpdaterStatusBusy}});
    }
    void progress(uint32_t received, uint32_t total) {
        publish({{UpdaterUpdateEventActionProgress, UpdaterUpdateActionDownload, UpdaterStatusBusy, received, total}});
    }
    // Ends one action but not the session. Tests that need the session to end publish SessionStop
    // themselves.
    void finish(UpdaterUpdateAction action, UpdaterStatus status) {
        publish({{UpdaterUpdateEventActionDone, action, status}});
    }

    /* Widgets on the System layer of the front display: the screen's window, or none. */
    uint32_t system_windows(GuiDisplayId display = kFront) {
        uint32_t count = 0;
        locked([&] { count = lv_obj_get_child_count(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display)); });
        return count;
    }
    // The GUI pointer is tested first because the clean-up also runs after a failed set-up, when
    // counting windows would use a null pointer.
    bool screen_up() { return gui != nullptr && system_windows() > 0; }
    /* The width of each display's progress fill as a share of its bar, in percent; -1 without one. */
    int32_t bar_fill_percent(GuiDisplayId display) {
        int32_t percent = -1;
        locked([&] {
            lv_obj_t* root = gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdSystem), display);
            // LVGL computes sizes lazily, so without this the widths read below could still be
            // those from before the last change.
            lv_obj_update_layout(root);
            lv_obj_t* fill = find_class(root, "widget-progress-bar-fill");
            if(fill == nullptr) return;
            // Both widths are whole pixels and the division drops the rest, so the result can
            // differ slightly from the percentage on the label. Tests compare moving bars with a
            // tolerance of 3.
            percent = lv_obj_get_width(fill) * 100 / lv_obj_get_width(lv_obj_get_parent(fill));
        });
        return percent;
    }
    // Searches the object and then its children, depth first, and returns the first match or null.
    // It goes by the class name, so the test needs no access to the widget's own class object; a
    // class without a name is passed over.
    static lv_obj_t* find_class(lv_obj_t* obj, const char* name) {
        const lv_obj_class_t* cls = lv_obj_get_class(obj);
        if(cls != nullptr && cls->name != nullptr && std::strcmp(cls->name, name) == 0) return obj;
        for(uint32_t i = 0; i < lv_obj_get_child_count(obj); i++) {
            if(lv_obj_t* found = find_class(lv_obj_get_child(obj, int32_t(i)), name)) return found;
        }
        return nullptr;
    }
    bool wait_closed(uint32_t max_ms) {
        return mivo_test::advance_until([this] { return !screen_up(); }, max_ms);
    }
};

/* ---- What starts a screen ---- */

TEST_F(UpdateUiTest, TheSessionsFirstDownloadCheckOrUnpackStartsTheMatchingScene) {
    struct Case {
        UpdaterUpdateAction action;
        // The expected text of the front display. An empty string means that the action opens no
        // screen at all, and the window count below is derived from that.
        const char* front;
    };
    const Case cases[] = {
        {UpdaterUpdateActionDownload, "Downloading|0%"},
        {UpdaterUpdateActionShaVerification, "Preparing update"},
        {UpdaterUpdateActionUnpack, "Preparing update"},
        {UpdaterUpdateActionInstallationPrepare, ""},
        {UpdaterUpdateActionInstallationApply, ""},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        begin(c.action);
        EXPECT_EQ(screen_text(kFront), c.front);
        EXPECT_EQ(system_windows(kBack), c.front[0] ? 1u : 0u);
        // Ends the session in every case, also where no screen came up, because the next case can
        // only open a screen in a new session.
        publish({{UpdaterUpdateEventSessionStop, c.action, UpdaterStatusOk}});
        EXPECT_FALSE(screen_up());
    }
}

TEST_F(UpdateUiTest, OneScreenASessionAndSessionStopReArms) {
    mivo_test::LogCapture log;
    // Set so that the message about starting the screen's thread is captured; the test counts it
    // below.
    mivo_log_set_level(MivoLogLevelTrace);
    begin(UpdaterUpdateActionDownload);
    /* The same session again: its screen is up already. */
    publish({{UpdaterUpdateEventActionDone, UpdaterUpdateActionDownload, UpdaterStatusOk},
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionDownload, UpdaterStatusBusy}});
    // One window alone does not prove that no second thread was started, which is why the log is
    // counted as well.
    EXPECT_EQ(system_windows(), 1u);
    publish({{UpdaterUpdateEventSessionStop, UpdaterUpdateActionDownload, UpdaterStatusOk}});
    EXPECT_FALSE(screen_up());
    begin(UpdaterUpdateActionUnpack);
    EXPECT_TRUE(shows(kBack, "Preparing update...")) << screen_text(kBack);
    mivo_log_set_level(MivoLogLevelInfo);
    const std::string text = log.text();
    size_t spawns = 0;
    // Each search starts one character after the last hit, so the loop moves forward and counts
    // every occurrence.
    for(size_t at = text.find("Spawning UI thread..."); at != std::string::npos; at = text.find("Spawning UI thread...", at + 1)) {
        spawns++;
    }
    // Three actions were begun, but only two sessions: the repeated download must not start a
    // thread, while the unpack after the session stop must.
    EXPECT_EQ(spawns, 2u) << text;
}

/* ---- Download ---- */

TEST_F(UpdateUiTest, DownloadShowsItsProgressOnBothLabelsAndBothBars) {
    begin(UpdaterUpdateActionDownload);
    EXPECT_EQ(screen_text(kFront), "Downloading|0%");
    EXPECT_EQ(screen_text(kBack), "Downloading|0%|To cancel update press");
    EXPECT_EQ(bar_fill_percent(kFront), 0);
    struct Step {
        uint32_t received;
        uint32_t total;
        const char* text;
        int32_t fill;
    };
    // Worked values: 50 of 200 is 25 percent, and 4000000000 of 4294967295 is 93.1, shown as 93.
    // 300 of 200 would be 150 and is held at 100, and a total of 0 shows 0 percent instead of
    // being divided by.
    const Step steps[] = {
        {500, 0, "0%", 0},                      /* size not known yet */
        {50, 200, "25%", 25},
        {4000000000u, 4294967295u, "93%", 93}, /* beyond 32 bits once multiplied */
        {300, 200, "100%", 100},                /* more than announced */
    };
    for(const Step& s : steps) {
        SCOPED_TRACE(s.text);
        progress(s.received, s.total);
        EXPECT_EQ(screen_text(kFront), std::string("Downloading|") + s.text);
        EXPECT_EQ(screen_text(kBack), std::string("Downloading|") + s.text + "|To cancel update press");
        // The label must match exactly, but the bar is only as fine as its pixels.
        EXPECT_NEAR(bar_fill_percent(kFront), s.fill, 3);
        EXPECT_NEAR(bar_fill_percent(kBack), s.fill, 3);
    }
}

TEST_F(UpdateUiTest, PercentIsTakenIn64BitsAndClamped) {
    struct Case {
        uint32_t received, total;
        uint8_t percent;
    };
    // The rest is cut, not rounded: 199 of 200 is 99.5 and gives 99, as does one byte short of the
    // largest total, so 100 appears only once everything announced has arrived. Clamping also
    // keeps the last case within the 8-bit result.
    for(const Case& c : {Case{0, 0, 0}, Case{7, 0, 0}, Case{1, 3, 33}, Case{199, 200, 99}, Case{200, 200, 100},
            Case{UINT32_MAX, UINT32_MAX, 100}, Case{UINT32_MAX - 1, UINT32_MAX, 99}, Case{UINT32_MAX, 1, 100}}) {
        EXPECT_EQ(update_ui_download_percent(c.received, c.total), c.percent) << c.received << "/" << c.total;
    }
}

TEST_F(UpdateUiTest, DownloadSwitchesToPrepareForTheNextStep) {
    begin(UpdaterUpdateActionDownload);
    progress(100, 100);
    finish(UpdaterUpdateActionDownload, UpdaterStatusOk);
    // A successful end of the download changes nothing yet; the scene switches when the next
    // action begins.
    EXPECT_TRUE(shows(kFront, "Downloading"));
    publish({{UpdaterUpdateEventActionBegin, UpdaterUpdateActionShaVerification, UpdaterStatusBusy}});
    EXPECT_EQ(screen_text(kFront), "Preparing update");
    EXPECT_EQ(screen_text(kBack), "Preparing update...");
    // -1 means that no progress bar was found, so the download scene's widgets are really gone and
    // not just covered.
    EXPECT_EQ(bar_fill_percent(kBack), -1);
    /* The steps after it keep the spinner. */
    publish({{UpdaterUpdateEventActionDone, UpdaterUpdateActionShaVerification, UpdaterStatusOk},
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionUnpack, UpdaterStatusBusy},
        {UpdaterUpdateEventActionDone, UpdaterUpdateActionUnpack, UpdaterStatusOk},
        {UpdaterUpdateEventActionBegin, UpdaterUpdateActionInstallationPrepare, UpdaterStatusBusy}});
    // All four changes were published in one go, so the scene has to stay put through quick ends
    // and beginnings, including the installation step, which opens no screen of its own.
    EXPECT_EQ(screen_text(kFront), "Preparing update");
}

TEST_F(UpdateUiTest, BackDuringTheDownloadAsksForAnAbortAndTheReportedAbortClosesTheScreen) {
    begin(UpdaterUpdateActionDownload);
    press(InputKeyBack);
    // The key only passes the request on to the updater. The screen does not close by itself,
    // since the download is still running until the updater says otherwise.
    EXPECT_EQ(fake_updater_service::aborts(), 1u);
    /* Until the updater reports it, the download goes on. */
    EXPECT_TRUE(shows(kFront, "Downloading"));
    /* Only a short Back asks. */
    press(InputKeyBack, InputTypePress);
    press(InputKeyBack, InputTypeLong);
    press(InputKeyOk);
    EXPECT_EQ(fake_updater_service::aborts(), 1u);
    // An abort arrives as the result of the download but is no failure: the screen closes at once,
    // without the failure view.
    finish(UpdaterUpdateActionDownload, UpdaterStatusDownloadAbort);
    EXPECT_FALSE(screen_up());
    EXPECT_EQ(system_windows(kBack), 0u);
}

TEST_F(UpdateUiTest, BackWhilePreparingIsIgnored) {
    begin(UpdaterUpdateActionUnpack);
    press(InputKeyBack);
    // Longer than the failure view's four seconds, so a Back that had closed the screen or started
    // a timeout would show up here.
    mivo_test::advance(5000);
    EXPECT_EQ(screen_text(kFront), "Preparing update");
    EXPECT_EQ(fake_updater_service::aborts(), 0u);
}

/* ---- Failure ---- */

TEST_F(UpdateUiTest, AFailedStepShowsTheFailureViewForFourSeconds) {
    // `first` is the action that opens the screen and `failing` the one that goes wrong. They
    // differ where a failure has to be shown after an earlier step succeeded.
    struct Case {
        const char* name;
        UpdaterUpdateAction first;
        UpdaterUpdateAction failing;
        UpdaterStatus status;
        const char* front;
        // Both download failures share one fixed explanation, while the other steps show the
        // updater's own text for the status. The expected strings take that text from the test
        // service, so they follow it when it changes.
        std::string back;
    };
    const Case cases[] = {
        {"download", UpdaterUpdateActionDownload, UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure,
            "Download failed", "Download failed|Cannot download file"},
        {"download not started", UpdaterUpdateActionDownload, UpdaterUpdateActionDownload, UpdaterStatusUnknownFailure,
            "Download failed", "Download failed|Cannot download file"},
        {"checksum after download", UpdaterUpdateActionDownload, UpdaterUpdateActionShaVerification,
            UpdaterStatusShaMismatch, "Update failed",
            "Update failed|" + fake_updater_service::status_text(UpdaterStatusShaMismatch)},
        {"unpack", UpdaterUpdateActionUnpack, UpdaterUpdateActionUnpack, UpdaterStatusUnpackArchiveUnpackFailure,
            "Update failed", "Update failed|" + fake_updater_service::status_text(UpdaterStatusUnpackArchiveUnpackFailure)},
        {"prepare", UpdaterUpdateActionUnpack, UpdaterUpdateActionInstallationPrepare,
            UpdaterStatusInstallationPrepareSecurityMismatch, "Update failed",
            "Update failed|" + fake_updater_service::status_text(UpdaterStatusInstallationPrepareSecurityMismatch)},
    };
    for(const Case& c : cases) {
        SCOPED_TRACE(c.name);
        begin(c.first);
        // Moves the session on to the failing step. The wait of 0 leaves the screen no extra time,
        // so it may have to catch up with several changes at once.
        if(c.failing != c.first) {
            publish({{UpdaterUpdateEventActionDone, c.first, UpdaterStatusOk},
                {UpdaterUpdateEventActionBegin, c.failing, UpdaterStatusBusy}}, 0);
        }
        /* The session ends right after the failed step, before the screen has looked. */
        run([&] {
            fake_updater_service::publish_update(update_state(UpdaterUpdateEventActionDone, c.failing, c.status));
            fake_updater_service::publish_update(update_state(UpdaterUpdateEventSessionStop, c.failing, c.status));
        });
        // Stops as soon as the view is up, which makes this moment the start of the time measured
        // below. Waiting any longer here would break the check to the millisecond.
        ASSERT_TRUE(mivo_test::advance_until([&] { return shows(kFront, c.front); }, 1000)) << screen_text(kFront);
        EXPECT_EQ(screen_text(kFront), c.front);
        EXPECT_EQ(screen_text(kBack), c.back);
        // One millisecond before the timeout the view must still be there, and the next one must
        // close it, so the duration is pinned from both sides.
        mivo_test::advance(UPDATE_UI_FAILURE_TIMEOUT_MS - 1);
        EXPECT_EQ(screen_text(kFront), c.front);
        mivo_test::advance(1);
        EXPECT_FALSE(screen_up());
    }
}

TEST_F(UpdateUiTest, BackClosesTheFailureView) {
    begin(UpdaterUpdateActionDownload);
    finish(UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure);
    ASSERT_TRUE(shows(kFront, "Download failed"));
    press(InputKeyBack);
    EXPECT_FALSE(screen_up());
    // Here Back only dismisses the view. The download is already over, so no abort may be sent to
    // the updater.
    EXPECT_EQ(fake_updater_service::aborts(), 0u);
}

TEST_F(UpdateUiTest, ASecondSessionClosesTheFailureViewBeforeItsOwnScreenOpens) {
    begin(UpdaterUpdateActionDownload);
    finish(UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure);
    // The session is over, but the failure view stays up, which is the state the next session has
    // to deal with.
    publish({{UpdaterUpdateEventSessionStop, UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure}});
    ASSERT_TRUE(shows(kFront, "Download failed"));
    begin(UpdaterUpdateActionDownload);
    // Exactly one window on each display: the old view is gone before the new screen opens, and
    // the two never lie on top of each other.
    EXPECT_EQ(system_windows(kFront), 1u);
    EXPECT_EQ(system_windows(kBack), 1u);
    EXPECT_EQ(screen_text(kFront), "Downloading|0%");
    /* The old view's timer went with it. */
    mivo_test::advance(UPDATE_UI_FAILURE_TIMEOUT_MS + 100);
    // The wait went past the old view's four seconds. Had its timer survived, it would have closed
    // the new download screen by now.
    EXPECT_EQ(screen_text(kFront), "Downloading|0%");
}

/* A screen that is still busy when the next session begins closes within the hook's wait: its
 * scene leaves its subscription while the updater's thread, inside the update state's callback,
 * waits for it. */
TEST_F(UpdateUiTest, AScreenLeftFromTheLastSessionClosesForTheNextWithoutStallingTheUpdater) {
    mivo_test::LogCapture log;
    // Runs once for each scene that can be left open, as each has its own subscription to leave.
    for(UpdaterUpdateAction action : {UpdaterUpdateActionDownload, UpdaterUpdateActionUnpack}) {
        SCOPED_TRACE(int(action));
        begin(action);
        const uint32_t start = mivo_get_tick();
        uint32_t took = 0;
        // Stop, start and begin follow each other without a pause, so the old screen has had no
        // time of its own to close when the next action wants one.
        run([&] {
            fake_updater_service::publish_update(update_state(UpdaterUpdateEventSessionStop, action, UpdaterStatusOk));
            fake_updater_service::publish_update(update_state(UpdaterUpdateEventSessionStart, action, UpdaterStatusOk));
            fake_updater_service::publish_update(
                update_state(UpdaterUpdateEventActionBegin, UpdaterUpdateActionDownload, UpdaterStatusBusy));
            // Taken inside the body, so it covers only the three publishing calls, which is the
            // time the updater's thread would be held up.
            took = mivo_get_tick() - start;
        });
        EXPECT_LT(took, 100u);
        mivo_test::advance(50);
        EXPECT_EQ(screen_text(kFront), "Downloading|0%");
        EXPECT_EQ(system_windows(), 1u);
        publish({{UpdaterUpdateEventSessionStop, UpdaterUpdateActionDownload, UpdaterStatusOk}});
        EXPECT_FALSE(screen_up());
    }
    // The speed alone could also come from giving up on the old thread; this makes sure that the
    // old screen's thread was really joined.
    EXPECT_EQ(log.text().find("Failed to join running UI thread."), std::string::npos);
}

/* ---- Input ---- */

TEST_F(UpdateUiTest, NoOtherLayerSeesInputWhileTheScreenIsUp) {
    // The probe starts out consuming input, so the journal would show "top" if the update screen
    // let a key through to the layer below it.
    gui_test::Probe top{"top", true};
    locked([&] {
        gui_test::probe_alloc(gui_layer_get_root_widget(gui_get_layer(gui, GuiLayerIdTop), kFront), &top);
        gui_layer_add_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_main_input, nullptr);
    });
    begin(UpdaterUpdateActionUnpack);
    // Every key goes through its whole cycle, since a layer could leak one type of event while
    // holding back the others. Back is included although the unpack scene ignores it.
    for(InputKey key : {InputKeyOk, InputKeyUp, InputKeyDown, InputKeyStart, InputKeyBack}) {
        press(key, InputTypePress);
        press(key, InputTypeShort);
        press(key, InputTypeRelease);
    }
    EXPECT_TRUE(gui_test::journal_take().empty());
    publish({{UpdaterUpdateEventSessionStop, UpdaterUpdateActionUnpack, UpdaterStatusOk}});
    ASSERT_FALSE(screen_up());
    // With the probe no longer consuming, the key travels on to the Main layer and both handlers
    // write to the journal.
    top.consume = false;
    press(InputKeyOk);
    // This is the counter-check: the probe and the callback do work, so the empty journal above
    // was due to the screen and not to a faulty set-up.
    EXPECT_EQ(gui_test::journal_take(), (std::vector<std::string>{"top", "main InputKeyOk"}));
    // The callback was added by this test and is removed by it, so it does not stay on the Main
    // layer.
    locked([&] { gui_layer_remove_input_callback(gui_get_layer(gui, GuiLayerIdMain), on_main_input); });
}

/* The GUI thread hands input over while it holds the GUI lock: with the screen thread waiting
 * for that lock, a wait for room in the screen's queue could only end by its time limit. */
TEST_F(UpdateUiTest, AFullInputQueueDropsInputInsteadOfHoldingTheGui) {
    mivo_test::LogCapture log;
    begin(UpdaterUpdateActionDownload);
    const uint32_t start = mivo_get_tick();
    run([&] {
        // Holding the lock from the test's thread stops the GUI thread at a known point, so that
        // input and the progress change pile up behind it in a fixed order.
        gui_lock(gui);
        /* Sixteen events for the GUI, which now waits for its lock... */
        for(int i = 0; i < 16; i++) {
            InputEvent event = {InputKeyOk, InputTypeShort, 0, 1};
            mivo_pubsub_publish(input_events, &event);
        }
        // Gives the GUI thread time to take the first event and block on the lock before the
        // screen is given anything to do.
        mivo_delay_ms(1);
        /* ...and a change for the screen, which then waits behind it. */
        fake_updater_service::publish_update(
            update_state(UpdaterUpdateEventActionProgress, UpdaterUpdateActionDownload, UpdaterStatusBusy, 1, 2));
        // The same for the screen's thread: it has to be waiting for the lock when the lock is
        // released.
        mivo_delay_ms(1);
        gui_unlock(gui);
    });
    // 1 of 2 bytes is 50 percent. Seeing it proves that the screen got the lock and drew the
    // change after the jam.
    ASSERT_TRUE(mivo_test::advance_until([&] { return shows(kFront, "50%"); }, 5000));
    // Without dropping, the GUI would sit out its wait for queue space while holding the lock the
    // screen needs. The short limit tells that apart from a prompt recovery.
    EXPECT_LT(mivo_get_tick() - start, 500u);
    // Confirms that the queue really was full; otherwise the test could pass without ever reaching
    // the case it is about.
    EXPECT_NE(log.text().find("Failed to put an item into input queue."), std::string::npos);
}

/* ---- Pictures ---- */

TEST_F(UpdateUiTest, EachSceneMatchesItsReviewedPictures) {
    // The card's assets are laid out before the first screen opens, so that the scenes are drawn
    // with them.
    for(const char* folder : {"/ext/apps_assets/shared", "/ext/apps_assets/update_ui"}) lay_card_assets(folder);
    begin(UpdaterUpdateActionDownload);
    // A fixed share of 40 percent, so the label and the bars look the same in every run.
    progress(40, 100);
    EXPECT_TRUE(matches_reference(UPDATE_UI_REFERENCE_DIR, UPDATE_UI_OUTPUT_DIR, "download"));
    finish(UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure);
    EXPECT_TRUE(matches_reference(UPDATE_UI_REFERENCE_DIR, UPDATE_UI_OUTPUT_DIR, "failure"));
    // The failure view is still up here. Ending its session lets the next one open the prepare
    // scene in its place.
    publish({{UpdaterUpdateEventSessionStop, UpdaterUpdateActionDownload, UpdaterStatusDownloadFailure}});
    begin(UpdaterUpdateActionUnpack);
    EXPECT_TRUE(matches_reference(UPDATE_UI_REFERENCE_DIR, UPDATE_UI_OUTPUT_DIR, "prepare"));
}

} // namespace
