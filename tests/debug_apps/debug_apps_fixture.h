/* The diagnostic apps on a running GUI in stepped time, each started the way an operator starts
 * it: from the debug app list, whose choice the desktop carries out. Test records stand in for
 * the power service, the audio service and the brightness control; the light sensor service runs
 * on the board's sensor model.
 *
 * A program defines debug_apps_test::rows() with the apps it tests: the debug list offers them
 * in that order. */
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app_host.h"
#include "applications.h"
#include "mivo_test.h"

namespace debug_apps_test {

/* The debug apps of the program, in the list's order. */
std::span<const VarloInternalApplication> rows(void);

class DebugAppTest : public app_host::AppTest {
protected:
    void SetUp() override;
    void TearDown() override;
    void create_power_record() override;

    /* Opens the debug list, walks to the app's row, chooses it and then, as the desktop does,
     * ends the list and starts the app it asked for. False when the list asked for another. */
    bool start_from_list(const char* name);
    /* Starts the light sensor service (the app reads it live). */
    void start_light_sensor(void);

    /* The texts of the visible labels under a layer's root of a display, in tree order,
     * joined by "|". */
    std::string texts(GuiDisplayId display, GuiLayerId layer = GuiLayerIdMain);
    /* The display's frame as the GUI last drew it (front: blue, green, red per pixel). */
    std::vector<uint8_t> frame(GuiDisplayId display);
    /* The brightness control requests so far: "override <module> <level>", "reset <module>". */
    std::vector<std::string> brightness_requests(void);
    std::string log_text() const { return log_->text(); }

    std::unique_ptr<mivo_test::LogCapture> log_;
};

} // namespace debug_apps_test
