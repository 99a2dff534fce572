/* The loader over tables of test apps: lookup, an app's life from start to end, the statuses of
 * start and stop, display priority, signals, its rules for callers, and the command "loader". */
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "command_run.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo_hal_power.h"
#include "mivo_test.h"
#include "test_apps.h"

namespace {

using mivo_test::advance_until;
using mivo_test::run;

struct LookupCase {
    const char* asked;
    const char* found_appid; /* nullptr: nothing */
};

// A query must equal a row's name or app id in full and in case: "Zolt" and "zolt" reach the same
// row, one by name and one by id, while "ZOLT", "Zol" and the empty string find nothing. A
// shadowed app is hidden only by name, so "shadow_main" still finds it by its id.
TEST(LoaderLookup, MatchesNameOrAppIdExactlyAndTheFirstTableWins) {
    for(LookupCase c : {
            LookupCase{"Zolt", "zolt"},
            LookupCase{"zolt", "zolt"},
            LookupCase{"ZOLT", nullptr},
            LookupCase{"Power On", "power_on"},
            LookupCase{"power on", nullptr},
            LookupCase{"Shadow", "shadow_settings"}, /* a settings app shadows a main app */
            LookupCase{"shadow_main", "shadow_main"},
            LookupCase{"Calm", "calm"},
            LookupCase{"Zol", nullptr},
            LookupCase{"", nullptr},
        }) {
        SCOPED_TRACE(c.asked);
        const VarloInternalApplication* row = loader_find_app(&test_apps::tables(), c.asked);
        if(c.found_appid) {
            ASSERT_NE(row, nullptr);
            EXPECT_STREQ(row->appid, c.found_appid);
        } else {
            EXPECT_EQ(row, nullptr);
        }
    }
}

/* The loader's events, as the desktop would see them. */
class EventLog {
public:
    // The object hands itself to the pubsub as context, so it must neither move nor go away before
    // the destructor has unsubscribed.
    explicit EventLog(Loader* loader) : loader_(loader) {
        subscription_ = mivo_pubsub_subscribe(loader_get_pubsub(loader), on_event, this);
    }
    ~EventLog() { mivo_pubsub_unsubscribe(loader_get_pubsub(loader_), subscription_); }
    // Empties the list as it returns it, so each check sees just the events since the previous
    // one. The lock is needed because on_event() adds to the list from the loader thread while
    // this runs in the test body.
    std::vector<LoaderEventType> take() {
        std::lock_guard<std::mutex> guard(lock_);
        auto seen = events_;
        events_.clear();
        return seen;
    }

private:
    static void on_event(const void* message, void* context) {
        auto* self = static_cast<EventLog*>(context);
        std::lock_guard<std::mutex> guard(self->lock_);
        self->events_.push_back(static_cast<const LoaderEvent*>(message)->type);
    }
    Loader* loader_;
    MivoPubSubSubscription* subscription_;
    std::mutex lock_;
    std::vector<LoaderEventType> events_;
};

class LoaderTest : public mivo_test::KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        test_apps::start_loader();
        // The record stays open between bodies, so `loader` can be used in each later run();
        // TearDown closes it before the base class takes its part down.
        ASSERT_TRUE(run([this] { loader = static_cast<Loader*>(mivo_record_open(LOADER_RECORD)); }));
    }
    void TearDown() override {
        run([] { mivo_record_close(LOADER_RECORD); });
        KernelTest::TearDown();
    }
    /* In a body: starts `name` and waits until the app runs. */
    LoaderStatus start(const char* name, const char* args = nullptr, std::string* text = nullptr) {
        MivoString* message = mivo_string_alloc();
        LoaderStatus status = loader_start(loader, name, args, message);
        if(text) *text = mivo_string_get_cstr(message);
        mivo_string_free(message);
        // Ok alone is not taken as proof that the app's own code is running, so the helper polls
        // for that; a stop or signal sent next then meets a running app. A refused start skips the
        // wait, which would otherwise not end.
        if(status == LoaderStatusOk) {
            while(!test_apps::app_running()) mivo_delay_ms(1);
        }
        return status;
    }
    /* In a body: until the loader has closed the app. */
    void wait_closed() {
        // A name is available as long as the loader holds an app, so a false result marks the
        // close. With no app this returns at once, which the table rows without a running app rely
        // on.
        MivoString* name = mivo_string_alloc();
        while(loader_get_application_name(loader, name)) mivo_delay_ms(1);
        mivo_string_free(name);
    }

    Loader* loader = nullptr;
};

// A null and an empty argument must look alike to the app, both written as "-". `returned` is the
// app's result, checked through the loader's log: "timer" must give "App returned: 5".
struct ArgsCase {
    const char* args;
    const char* seen; /* as the app writes it down: "-" for none */
    long returned;
};

TEST_F(LoaderTest, AnAppRunsWithItsOwnArgumentCopyAndIsClosedAtItsEnd) {
    for(ArgsCase c : {ArgsCase{nullptr, "-", 0}, ArgsCase{"", "-", 0}, ArgsCase{"timer", "timer", 5}}) {
        SCOPED_TRACE(c.args ? c.args : "(null)");
        test_apps::clear_journal();
        mivo_test::LogCapture log;
        ASSERT_TRUE(run([&] {
            // Subscribed before the start, or the BeforeLoad event would be missed.
            EventLog events(loader);
            std::string text;
            ASSERT_EQ(start("zolt", c.args, &text), LoaderStatusOk);
            EXPECT_EQ(text, "App started");
            EXPECT_EQ(events.take(), std::vector<LoaderEventType>{LoaderEventTypeApplicationBeforeLoad});
            // zolt keeps the device awake while it runs. The same question after the close must be
            // answered with yes, so the hold has to be given back.
            EXPECT_FALSE(mivo_hal_power_sleep_available());

            MivoString* name = mivo_string_alloc();
            EXPECT_TRUE(loader_get_application_name(loader, name));
            EXPECT_STREQ(mivo_string_get_cstr(name), "Zolt");

            EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
            wait_closed();
            EXPECT_EQ(events.take(), std::vector<LoaderEventType>{LoaderEventTypeApplicationStopped});
            EXPECT_FALSE(loader_get_application_name(loader, name));
            EXPECT_EQ(loader_get_priority(loader), 0u);
            EXPECT_TRUE(mivo_hal_power_sleep_available());
            mivo_string_free(name);
        }));
        // The whole journal is compared, so a second start or a missing end also fails. With
        // "timer" it reads "start zolt timer 10", then "end zolt".
        EXPECT_EQ(test_apps::journal(),
            (std::vector<std::string>{std::string("start zolt ") + c.seen + " 10", "end zolt"}));
        EXPECT_NE(log.text().find("Starting Zolt"), std::string::npos);
        EXPECT_NE(log.text().find("App returned: " + std::to_string(c.returned)), std::string::npos);
        EXPECT_NE(log.text().find("Application stopped. Free heap: "), std::string::npos);
    }
}

TEST_F(LoaderTest, AnInsomniaSafeAppLeavesSleepAvailable) {
    ASSERT_TRUE(run([&] {
        ASSERT_EQ(start("calm"), LoaderStatusOk);
        EXPECT_TRUE(mivo_hal_power_sleep_available());
        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        wait_closed();
    }));
}

struct StartCase {
    const char* running; /* nullptr: none */
    const char* asked;
    LoaderStatus status;
    const char* text;
};

// In the last row the name is unknown and an app is running, and the answer is AppStarted: the
// running app takes precedence over the failed lookup. The refusal quotes the running app's
// display name, "Deaf", though the test started it as "deaf".
TEST_F(LoaderTest, AStartIsRefusedWhileAnAppRunsOrWhenNoAppHasTheName) {
    for(StartCase c : {
            StartCase{nullptr, "nope", LoaderStatusErrorUnknownApp, "Application \"nope\" not found"},
            StartCase{"deaf", "zolt", LoaderStatusErrorAppStarted, "Loader is locked, please close the \"Deaf\" first"},
            StartCase{"zolt", "nope", LoaderStatusErrorAppStarted, "Loader is locked, please close the \"Zolt\" first"},
        }) {
        SCOPED_TRACE(c.asked);
        test_apps::clear_journal();
        mivo_test::LogCapture log;
        ASSERT_TRUE(run([&] {
            if(c.running) {
                ASSERT_EQ(start(c.running), LoaderStatusOk);
            }
            std::string text;
            EXPECT_EQ(start(c.asked, nullptr, &text), c.status);
            EXPECT_EQ(text, c.text);
            /* Without a string for the text, only the status is logged. */
            EXPECT_EQ(loader_start(loader, c.asked, nullptr, nullptr), c.status);
            // finish() rather than loader_stop() ends the app, because "deaf" does not answer a
            // stop. wait_closed() then leaves the loader empty for the next row.
            test_apps::finish();
            wait_closed();
        }));
        /* Once with the text, once (no string given) without. */
        const std::string with_text = "Status [" + std::to_string(c.status) + "]: " + c.text;
        // This is also the beginning of with_text, so the count below must rule out writes holding
        // the longer text; otherwise both writes would match and `without` would be 2.
        const std::string status_only = "Status [" + std::to_string(c.status) + "]";
        size_t with = 0, without = 0;
        for(const std::string& write : log.writes()) {
            with += write.find(with_text) != std::string::npos;
            without += write.find(status_only) != std::string::npos && write.find(with_text) == std::string::npos;
        }
        EXPECT_EQ(with, 1u);
        EXPECT_EQ(without, 1u);
        /* Only the app that was already running ever started. */
        size_t starts = 0;
        // rfind from position 0 tests only the beginning of the entry. A refused start must leave
        // no such entry.
        for(const std::string& entry : test_apps::journal()) starts += entry.rfind("start ", 0) == 0;
        EXPECT_EQ(starts, c.running ? 1u : 0u);
    }
}

struct StopCase {
    const char* running; /* nullptr: none */
    LoaderStatus status;
    bool keeps_running;
};

TEST_F(LoaderTest, StopAsksTheAppToLeaveAndSaysWhetherItListened) {
    for(StopCase c : {
            StopCase{nullptr, LoaderStatusErrorAppNotRunning, false},
            StopCase{"zolt", LoaderStatusOk, false},
            StopCase{"deaf", LoaderStatusErrorNoSignalHandler, true},
        }) {
        SCOPED_TRACE(c.running ? c.running : "(none)");
        ASSERT_TRUE(run([&] {
            if(c.running) {
                ASSERT_EQ(start(c.running), LoaderStatusOk);
            }
            EXPECT_EQ(loader_stop(loader), c.status);
            // Gives an app that accepted the stop time to leave. For "deaf" the same 50 ms show
            // that it stays up after the refusal, so finish() has to end it.
            mivo_delay_ms(50);
            EXPECT_EQ(test_apps::app_running(), c.keeps_running);
            test_apps::finish();
            wait_closed();
        }));
    }
}

TEST_F(LoaderTest, SignalsReachOnlyARunningAppThatHandlesThem) {
    struct Case {
        const char* running;
        uint32_t signal;
        bool handled;
    };
    // zolt takes MivoSignalAboutToExit but turns down MivoSignalCustom, so having a handler is not
    // enough: the answer depends on the signal.
    for(Case c : {Case{nullptr, MivoSignalAboutToExit, false}, Case{"zolt", MivoSignalAboutToExit, true},
            Case{"zolt", MivoSignalCustom, false}, Case{"deaf", MivoSignalAboutToExit, false}}) {
        SCOPED_TRACE(std::string(c.running ? c.running : "(none)") + " " + std::to_string(c.signal));
        test_apps::clear_journal();
        ASSERT_TRUE(run([&] {
            if(c.running) {
                ASSERT_EQ(start(c.running), LoaderStatusOk);
            }
            EXPECT_EQ(loader_send_signal(loader, c.signal, nullptr), c.handled);
            test_apps::finish();
            wait_closed();
        }));
        bool noted = false;
        // Sets the loader's answer against the app's own note: a signal reported as handled must
        // have reached zolt, and one reported as unhandled must have left no trace.
        for(const std::string& entry : test_apps::journal()) noted |= entry == "about_to_exit zolt";
        EXPECT_EQ(noted, c.handled);
    }
}

TEST_F(LoaderTest, OnlyTheRunningAppSetsItsDisplayPriority) {
    ASSERT_TRUE(run([&] {
        EXPECT_FALSE(loader_set_priority(loader, 50));
        EXPECT_EQ(loader_get_priority(loader), 0u);

        ASSERT_EQ(start("zolt"), LoaderStatusOk);
        EXPECT_EQ(loader_get_priority(loader), 10u);
        /* The test's thread has another app id than the app. */
        EXPECT_FALSE(loader_set_priority(loader, 50));
        EXPECT_EQ(loader_get_priority(loader), 10u);
        // Made from the app, the request is accepted and 10 becomes 90. Once the app is closed the
        // value falls to 0 and the same helper is refused, so a priority does not outlive its app.
        EXPECT_TRUE(test_apps::set_priority_from_app(90));
        EXPECT_EQ(loader_get_priority(loader), 90u);

        EXPECT_EQ(loader_stop(loader), LoaderStatusOk);
        wait_closed();
        EXPECT_EQ(loader_get_priority(loader), 0u);
        EXPECT_FALSE(test_apps::set_priority_from_app(90));
    }));
}

/* A loader event subscriber runs on the loader thread: a request from there would wait for itself. */
void request_from_subscriber(const void* message, void* context) {
    (void)message;
    loader_get_priority(static_cast<Loader*>(context));
}

TEST_F(LoaderTest, ARequestFromTheLoaderThreadItselfStopsTheSystem) {
    MIVO_EXPECT_CRASH(run([&] {
        // Subscribed first, so the BeforeLoad event of the start runs the callback on the loader
        // thread and the request is made from there.
        mivo_pubsub_subscribe(loader_get_pubsub(loader), request_from_subscriber, loader);
        start("zolt");
    }),
        "check failed");
}

struct CommandCase {
    const char* running; /* nullptr: none */
    const char* args;
    const char* reply;
};

// Replies are compared in full, so this text must match the command's down to its tabs and line
// ends.
constexpr const char* kUsage =
    "Usage:\r\n"
    "loader <cmd> <args>\r\n"
    "Cmd list:\r\n"
    "\topen <Application Name:string>\t - Open application by name\r\n"
    "\tkill\t - Kill the current application\r\n";

// Missing and unknown subcommands both answer with the usage text. An opening quote without its
// closing one yields no name, so that row gets the same reply as "open" alone.
TEST_F(LoaderTest, TheCommandKillsTheAppOrExplainsItself) {
    for(CommandCase c : {
            CommandCase{nullptr, "", kUsage},
            CommandCase{nullptr, "launch zolt", kUsage},
            CommandCase{nullptr, "open", "No application provided\r\n"},
            CommandCase{nullptr, "open \"Power On", "No application provided\r\n"},
            CommandCase{nullptr, "kill", "No app running\r\n"},
            CommandCase{"zolt", "kill", "App stopped successfully\r\n"},
            CommandCase{"deaf", "kill", "Failed to stop: update app to support signals\r\n"},
        }) {
        SCOPED_TRACE(std::string(c.running ? c.running : "(none)") + " / " + c.args);
        ASSERT_TRUE(run([&] {
            if(c.running) {
                ASSERT_EQ(start(c.running), LoaderStatusOk);
            }
            {
                // The inner block ends the command run before finish() and wait_closed() clean up
                // for the next row.
                mivo_test::CommandRun cmd(loader_cli_command, c.args);
                EXPECT_EQ(cmd.read(), c.reply);
            }
            test_apps::finish();
            wait_closed();
        }));
    }
}

} // namespace
