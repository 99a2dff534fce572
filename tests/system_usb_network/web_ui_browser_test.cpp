/* The web UI page in a real browser (Debian's chromium, headless) over the USB forward: the page
 * loads from the card and fills its cells from the API; driven through the browser's debugging
 * protocol, its timer buttons change the device's timer and its canvases show the displays. */
#include <unistd.h>

#include "curl_over_usb_fixture.h"

namespace {

using WebUiBrowserTest = CurlOverUsbTest;

constexpr const char* kChromium = "/usr/bin/chromium";
constexpr const char* kPython = "/usr/bin/python3";

TEST_F(WebUiBrowserTest, ThePageShowsTheVersionTheAccessModeAndTheNameAnswer) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << kChromium << " is missing: the package chromium (packages.txt)";
    const std::string profile = state_.path() + "/chromium";
    /* The page's own requests finish within the virtual time budget; the DOM is printed then. */
    HostProgram browser({kChromium, "--headless", "--no-sandbox", "--disable-gpu", "--no-first-run",
        "--user-data-dir=" + profile, "--virtual-time-budget=20000", "--dump-dom",
        "http://127.0.0.1:" + std::to_string(sim_->http_port()) + "/"});
    ASSERT_TRUE(sim_->step_until([&] { return browser.finished(); }, 60000)) << browser.err();
    ASSERT_EQ(browser.exit_code(), 0) << browser.err();
    const std::string& dom = browser.out();
    EXPECT_NE(dom.find("<td id=\"version\">API 22.0.0</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td id=\"access\">disabled</td>"), std::string::npos) << dom;
    EXPECT_NE(dom.find("<td id=\"status\" class=\"status\">device.serial_number: "), std::string::npos) << dom;
    EXPECT_NE(dom.find("id=\"wifi-form\""), std::string::npos) << dom;
}

TEST_F(WebUiBrowserTest, ThePageStartsAndStopsTheTimerAndDrawsBothDisplaysFromTheStream) {
    ASSERT_EQ(access(kChromium, X_OK), 0) << kChromium << " is missing: the package chromium (packages.txt)";
    ASSERT_EQ(access(kPython, X_OK), 0) << kPython << " is missing: Debian's python3 (with python3-websockets)";
    HostProgram driver({kPython, ZOLTBAR_WEB_UI_DRIVER, kChromium, state_.path() + "/chromium",
        std::to_string(sim_->http_port())});
    /* The device's clock goes no faster than the browser's, which counts the timer down by its
     * own: a step costs far less than a millisecond, so stepping alone would let a loaded machine
     * end the run before the browser saw it. */
    ASSERT_TRUE(sim_->step_until_in_real_time([&] { return driver.finished(); }, 3000000)) << driver.err();
    EXPECT_EQ(driver.exit_code(), 0) << driver.err() << "\n" << sim_->output();
}

} // namespace
