/* The panel's page in a real browser (Debian's chromium, headless): beside its own views of the
 * displays from the board's models, it shows both displays as the device streams them, from the
 * device's state stream through the USB forward, and says when that stream cannot be reached; its
 * controls, with a real pointer and keyboard. */
#include <unistd.h>

#include "curl_over_usb_fixture.h"

namespace {

using PanelStreamBrowserTest = CurlOverUsbTest;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kPython = "/usr/bin/python3";

TEST_F(PanelStreamBrowserTest, TheStreamedViewShowsTheDevicesFramesAndSaysWhenTheCableIsOut) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << kChromium << " is missing: the package chromium (packages.txt)";
    ASSERT_EQ(access(kPython, X_OK), 0) << kPython << " is missing: Debian's python3 (with python3-websockets)";
    HostProgram driver({kPython, ZOLTBAR_PANEL_STREAM_DRIVER, kChromium, state_.path() + "/chromium",
        std::to_string(sim_->panel_port()), std::to_string(sim_->http_port())});
    ASSERT_TRUE(sim_->step_until([&] { return driver.finished(); }, 3000000)) << driver.err();
    EXPECT_EQ(driver.exit_code(), 0) << driver.err() << "\n" << sim_->output();
}

/* The panel's controls with a real pointer and keyboard: the encoder's arrows turn the way they
 * point, and a click leaves the keyboard's keys to the device. */
TEST_F(PanelStreamBrowserTest, TheArrowsTurnTheWayTheyPointAndTheKeysStayTheDevicesAfterAClick) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << kChromium << " is missing: the package chromium (packages.txt)";
    ASSERT_EQ(access(kPython, X_OK), 0) << kPython << " is missing: Debian's python3 (with python3-websockets)";
    HostProgram driver({kPython, ZOLTBAR_PANEL_KEYS_DRIVER, kChromium, state_.path() + "/chromium",
        std::to_string(sim_->panel_port())});
    ASSERT_TRUE(sim_->step_until([&] { return driver.finished(); }, 3000000)) << driver.err();
    EXPECT_EQ(driver.exit_code(), 0) << driver.err() << "\n" << sim_->output();
}

} // namespace
