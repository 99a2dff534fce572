/* The whole simulated device for the settings' flows against the world outside it: the menus'
 * fixture (the panel's switch, keys and encoder), programs of this machine that stand for the
 * cloud and servers, and the back display compared with reviewed pictures. */
#pragma once

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "display_capture.h"
#include "menus_sim.h"

class SettingsFlowSim : public MenusSim {
protected:
    /* Steps 50 ticks at a time (giving programs of this machine a moment each time) until the
     * back display shows the reviewed picture `name`, at most `max_ticks`; a missing picture
     * ends it at once. */
    ::testing::AssertionResult step_until_shows(const std::string& dir, const std::string& name, int max_ticks,
        const std::vector<CaptureRect>& ignore = {}) {
        for(int t = 0;; t += 50) {
            ::testing::AssertionResult shown = back_shows(dir, name, ignore);
            if(shown || t >= max_ticks || std::string(shown.message()).rfind("no reference", 0) == 0) return shown;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if(!try_advance(50)) return ::testing::AssertionFailure() << "the panel did not step the clock";
        }
    }

    /* Whether the back display shows the reviewed picture `name` ("<dir>/back_<name>.png");
     * differences are written beside the test's build for review. */
    ::testing::AssertionResult back_shows(const std::string& dir, const std::string& name,
        const std::vector<CaptureRect>& ignore = {}) {
        std::string why;
        if(back_shows_reference(panel_port_, dir + "/back_" + name + ".png",
               std::string(FLOWS_OUTPUT_DIR) + "/back_" + name + ".png", ignore, &why)) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << why;
    }
};
