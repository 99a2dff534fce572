/* "Power On" on a first boot: the welcome waits for a key, and when nobody comes for 15 minutes
 * the device is switched off and the welcome is not marked as seen; its "Starting..." and the
 * message app's text can be seen on the black screens. */
#include <gtest/gtest.h>

#include "fake_displays.h"
#include "fake_power_service.h"
#include "gui_fixture.h"
#include "mivo/core/kernel.h"
#include "mivo/core/thread.h"
#include "mivo_test.h"
#include "message_app.h"
#include "power_on_app.h"

namespace {

constexpr const char* kDoneFile = "/ext/apps_data/power_on/done.txt";

/* Pixels of a frame brighter than a dim grey: text drawn black on the black screen has none. */
size_t lit(const std::vector<uint8_t>& frame) {
    size_t count = 0;
    for(uint8_t byte : frame) count += byte > 0x40;
    return count;
}

class PowerOnAppTest : public gui_test::GuiTest {
protected:
    void create_power_record() override { fake_power_service::create(); }

    void start() {
        run([this] {
            app_ = mivo_thread_alloc_ex("Power On", 2048, power_on_app, nullptr);
            mivo_thread_set_appid(app_, "power_on");
            mivo_thread_start(app_);
        });
    }
    /* The desktop's Exit: the start-up is over, or another app is asked for. */
    void send_exit() {
        run([this] { ASSERT_TRUE(mivo_thread_signal(app_, MivoSignalExit, nullptr)); });
        mivo_test::wait_idle();
    }
    /* Starts the app as the loader would, and hands it the desktop's Exit (the start-up is over). */
    void start_and_finish_startup() {
        start();
        mivo_test::advance(100);
        send_exit();
    }
    bool ended() {
        bool stopped = false;
        run([&] { stopped = mivo_thread_get_state(app_) == MivoThreadStateStopped; });
        return stopped;
    }
    void TearDown() override {
        if(app_ != nullptr) {
            if(!ended()) publish_ok();
            run([this] {
                mivo_thread_join(app_);
                mivo_thread_free(app_);
            });
        }
        GuiTest::TearDown();
    }
    void publish_ok() {
        publish(InputKeyOk, InputTypePress);
        publish(InputKeyOk, InputTypeShort);
        publish(InputKeyOk, InputTypeRelease);
        mivo_test::wait_idle();
    }

    MivoThread* app_ = nullptr;
};

/* On battery: a power-off the power service grants (on the cable it refuses it, which the power
 * service's own tests cover). */
TEST_F(PowerOnAppTest, FifteenMinutesWithoutAKeyAskForPowerOff) {
    fake_power_service::set_usb_connected(false);
    start_and_finish_startup();
    /* A turn of the encoder is no answer to the welcome. */
    publish(InputKeyUp, InputTypeShort);
    mivo_test::advance(900000 - 1000);
    EXPECT_FALSE(ended());
    EXPECT_EQ(fake_power_service::power_off_granted(), 0u);

    mivo_test::advance(1000);
    EXPECT_TRUE(ended());
    EXPECT_EQ(fake_power_service::power_off_granted(), 1u);
    EXPECT_FALSE(host_exists(kDoneFile)) << "the welcome was not seen";
}

TEST_F(PowerOnAppTest, OkEndsTheWelcomeAndRemembersIt) {
    fake_power_service::set_usb_connected(false);
    start_and_finish_startup();
    mivo_test::advance(1000);
    EXPECT_FALSE(ended());
    publish_ok();
    EXPECT_TRUE(ended());
    EXPECT_TRUE(host_exists(kDoneFile));
    EXPECT_EQ(fake_power_service::power_off_granted(), 0u);
}

TEST_F(PowerOnAppTest, AnotherAppAskedForDoesNotEndTheWelcome) {
    fake_power_service::set_usb_connected(false);
    start_and_finish_startup();
    mivo_test::advance(1000);
    /* What a remote start or a draw request makes the desktop send. */
    send_exit();
    mivo_test::advance(1000);
    EXPECT_FALSE(ended());
    EXPECT_FALSE(host_exists(kDoneFile));
    publish_ok();
    EXPECT_TRUE(ended());
    EXPECT_TRUE(host_exists(kDoneFile));
}

TEST_F(PowerOnAppTest, StartingShowsInLightOnBothDisplays) {
    start();
    mivo_test::advance(100);
    EXPECT_EQ(lit(fake_displays::last_front()), 0u);
    mivo_test::advance(600);
    EXPECT_GT(lit(fake_displays::last_front()), 10u);
    EXPECT_GT(lit(fake_displays::last_back()), 10u);
    send_exit();
}

TEST_F(PowerOnAppTest, TheMessageAppsTextShowsInLight) {
    MivoThread* message = nullptr;
    run([&] {
        message = mivo_thread_alloc_ex("Message", 2048, message_app, const_cast<char*>("No app"));
        mivo_thread_start(message);
    });
    mivo_test::advance(200);
    EXPECT_GT(lit(fake_displays::last_front()), 10u);
    run([&] {
        ASSERT_TRUE(mivo_thread_signal(message, MivoSignalExit, nullptr));
        mivo_thread_join(message);
        mivo_thread_free(message);
    });
}

} // namespace
