/* Brightness control on a running storage service (its settings file), the real back display on
 * the OLED controller model, and stand-ins for the front display, the status lights and the
 * light sensor (fake_outputs.h). */
#pragma once

#include <string>

#include "brightness_control.h"
#include "back_display.h"
#include "fake_outputs.h"
#include "storage_fixture.h"

namespace brightness_test {

/* What the three outputs were last driven at. */
struct Outputs {
    int front;
    int back_contrast;
    int status_lights;
    bool operator==(const Outputs&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Outputs& outputs);

class BrightnessTest : public storage_test::StorageTest {
protected:
    void SetUp() override;
    void TearDown() override;

    /* The stand-ins (with the sensor at `light_level`) and the back display. */
    void start_outputs(uint8_t light_level);
    /* start_outputs, then the service. */
    void start_all(uint8_t light_level = 0);
    /* Starts "BrightnessControl" and waits for its record. */
    void start_brightness();
    /* A new service in place of the running one, as after a reset: the old one's record goes
     * (it is left waiting on its queue, unreachable). */
    void restart_brightness();

    Outputs outputs();
    BrightnessControlState state();
    /* The service's settings file as the card holds it. */
    std::string settings_file() const;
    static constexpr const char* kSettingsFile = "/ext/apps_data/brightness_control/config.json";

    BrightnessControl* control = nullptr;
    BackDisplaySrv* back_display = nullptr;
};

} // namespace brightness_test
