#include "brightness_fixture.h"

#include <ostream>

#include "back_display_fixture.h"
#include "heap_leak_check.h"
#include "board/ssd1320.h"
#include "board/ssd1320_tearing.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_hal_spi.h"

namespace brightness_test {

std::ostream& operator<<(std::ostream& out, const Outputs& o) {
    return out << "{front " << o.front << ", back contrast " << o.back_contrast << ", status lights "
               << o.status_lights << "}";
}

void BrightnessTest::SetUp() {
    storage_test::StorageTest::SetUp();
    mivo_hal_interrupt_init_early();
    mivo_hal_resources_init_early();
    mivo_hal_dma_init_early();
    /* The bus's start-up objects live for the rest of the boot, as on the device. */
    mivo_test::LastingSetUp set_up;
    mivo_hal_spi_config_init_early();
    sim_ssd1320_tearing_hold(true);
}

void BrightnessTest::TearDown() {
    storage_test::StorageTest::TearDown();
    // The interrupt callback and the held tearing signal lie outside the storage fixture, so they
    // are undone here for the next test.
    mivo_hal_gpio_remove_int_callback(&gpio_back_display_fr);
    sim_ssd1320_tearing_hold(false);
}

void BrightnessTest::start_outputs(uint8_t light_level) {
    {
        /* The stand-in outputs live for the rest of the boot. */
        mivo_test::LastingSetUp set_up;
        run([&] { fake_outputs_install(light_level); });
    }
    back_display = back_display_test::start_service();
    ASSERT_NE(back_display, nullptr);
}

void BrightnessTest::start_all(uint8_t light_level) {
    start_outputs(light_level);
    start_brightness();
}

void BrightnessTest::start_brightness() {
    /* The service never ends, as on the device. */
    mivo_test::LastingSetUp set_up;
    run([] {
        MivoThread* thread = mivo_thread_alloc_ex("BrightnessControl", 1024, brightness_control_srv, nullptr);
        mivo_thread_set_appid(thread, "brightness_control");
        mivo_thread_start(thread);
    });
    run([this] { control = static_cast<BrightnessControl*>(mivo_record_open(BRIGHTNESS_CONTROL_RECORD)); });
    ASSERT_NE(control, nullptr);
    mivo_test::wait_idle();
}

void BrightnessTest::restart_brightness() {
    run([] {
        // Gives back the reference taken in start_brightness before the record is destroyed. The
        // new service can then create the record under the same name.
        mivo_record_close(BRIGHTNESS_CONTROL_RECORD);
        ASSERT_TRUE(mivo_record_destroy(BRIGHTNESS_CONTROL_RECORD));
    });
    // The old pointer belongs to the destroyed record, so it is cleared until the new service has
    // been opened.
    control = nullptr;
    start_brightness();
}

// Reports the level last sent to each output; -1 means that nothing has been sent to the front
// display or the lights.
Outputs BrightnessTest::outputs() {
    mivo_test::wait_idle();
    std::vector<uint8_t> front = fake_front_display_brightness();
    std::vector<uint8_t> lights = fake_status_lights_brightness();
    return {front.empty() ? -1 : front.back(), sim_ssd1320_status().contrast, lights.empty() ? -1 : lights.back()};
}

BrightnessControlState BrightnessTest::state() {
    mivo_test::wait_idle();
    BrightnessControlState value{};
    run([&] { mivo_state_get(brightness_control_get_state(control), &value); });
    return value;
}

std::string BrightnessTest::settings_file() const {
    return host_file(kSettingsFile);
}

} // namespace brightness_test
