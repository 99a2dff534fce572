#include "back_display_fixture.h"

#include "board/ssd1320.h"
#include "board/ssd1320_tearing.h"
#include "heap_leak_check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_spi.h"

namespace back_display_test {

void BackDisplayTest::SetUp() {
    hal_test::HalTest::SetUp();
    /* The bus's start-up objects live for the rest of the boot, as on the device. */
    mivo_test::LastingSetUp set_up;
    mivo_hal_spi_config_init_early();
    sim_ssd1320_tearing_hold(true);
}

void BackDisplayTest::TearDown() {
    hal_test::HalTest::TearDown();
    /* The hardware layer's registrations outlive the kernel: the next test starts clean. */
    mivo_hal_gpio_remove_int_callback(&gpio_back_display_fr);
    sim_ssd1320_tearing_hold(false);
}

BackDisplaySrv* start_service() {
    BackDisplaySrv* display = nullptr;
    /* The service never ends, as on the device. */
    mivo_test::LastingSetUp set_up;
    EXPECT_TRUE(mivo_test::run([] {
        MivoThread* thread = mivo_thread_alloc_ex("BackDisplaySrv", 4096, back_display_srv, nullptr);
        mivo_thread_set_appid(thread, "back_display");
        mivo_thread_start(thread);
    }));
    EXPECT_TRUE(mivo_test::run([&] { display = static_cast<BackDisplaySrv*>(mivo_record_open(BACK_DISPLAY_RECORD)); }));
    return display;
}

void BackDisplayTest::start_back_display() {
    display = start_service();
    ASSERT_NE(display, nullptr);
}

void BackDisplayTest::tearing_pulse() {
    sim_ssd1320_tearing_pulse_now();
    mivo_test::wait_idle();
}

Frame flat_frame(uint8_t grey) {
    Frame frame;
    frame.fill(grey);
    return frame;
}

std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE> panel_image() {
    std::array<uint8_t, BACK_DISPLAY_FRAME_SIZE> image{};
    sim_ssd1320_image(image.data());
    return image;
}

} // namespace back_display_test
