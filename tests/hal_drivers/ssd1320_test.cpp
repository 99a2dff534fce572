/*
 * Runs the display driver over SPI against a simulated panel and looks at the outcome in three
 * ways: the commands received, the stored pixels, and the brightness a viewer would see. The
 * driver's start-up goes through a byte table of records, whose format is also tested alone with
 * short tables. Driver calls run on a kernel thread, since they need the SPI bus held; malformed
 * tables and an unheld bus end the process and are checked in a child.
 */
#include <vector>

#include "board/spi.h"
#include "board/ssd1320.h"
#include "driver_fixture.h"
#include "mivo_hal_spi.h"
#include "ssd1320.h"

namespace {

class Ssd1320Test : public DriverTest {
protected:
    void SetUp() override {
        // Declared first so that its scope spans the SPI bus start-up too; DriverTest::SetUp opens
        // another one that ends when it returns.
        mivo_test::LastingSetUp set_up;
        DriverTest::SetUp();
        mivo_hal_spi_config_init_early();
    }
};

TEST_F(Ssd1320Test, InitRunsTheStartUpTableAndLightsTheCleanPanel) {
    ASSERT_TRUE(mivo_test::run([] { ssd1320_init(); }));
    SimSsd1320Status status = sim_ssd1320_status();
    EXPECT_TRUE(status.display_on);
    EXPECT_TRUE(status.panel_supply);
    EXPECT_FALSE(status.inverse);
    EXPECT_FALSE(status.entire_on);
    EXPECT_EQ(status.contrast, 0x27);
    /* 18 table commands, the two address windows of the clear, display on. */
    EXPECT_EQ(status.commands, 18u + 2u + 1u);
    EXPECT_EQ(status.data_bytes, uint32_t(SSD1320_FRAME_SIZE));

    const struct {
        uint8_t command;
        std::vector<uint8_t> arguments;
    } recorded[] = {
        {0xD8, {0xD5, 0xF0, 0x21}},
        {0xBE, {0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31, 0x38, 0x3F}},
        {0xA8, {0x4F}},
        {0x20, {0x00}},
        {0x21, {0x00, 0x4F}},
        {0x22, {0x00, 0x9F}},
    };
    for(const auto& r : recorded) {
        // Room for the longest argument list in the table above, the 15 bytes of 0xBE.
        uint8_t args[15];
        size_t count = sim_ssd1320_last_arguments(r.command, args);
        EXPECT_EQ(std::vector<uint8_t>(args, args + count), r.arguments) << int(r.command);
    }
    // Filled with 0xFF so that the zeros compared below must come from the panel's memory.
    std::vector<uint8_t> image(SimSsd1320Width * SimSsd1320Height, 0xFF);
    sim_ssd1320_image(image.data());
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0));
}

TEST_F(Ssd1320Test, DrawnFrameIsWhatThePanelShows) {
    /* Each byte holds a pair of pixels, the left one in the low nibble. */
    const struct {
        size_t byte_index;
        uint8_t byte;
        uint32_t x, y;
        uint8_t left, right;
    } pairs[] = {
        {0, 0xF0, 0, 0, 0x0, 0xF},
        {1, 0x1E, 2, 0, 0xE, 0x1},
        {79, 0x5A, 158, 0, 0xA, 0x5},
        {80, 0x03, 0, 1, 0x3, 0x0},
        {6399, 0xC7, 158, 79, 0x7, 0xC},
    };
    std::vector<uint8_t> frame(SSD1320_FRAME_SIZE, 0x00);
    for(const auto& p : pairs) frame[p.byte_index] = p.byte;
    ASSERT_TRUE(mivo_test::run([&] {
        ssd1320_init();
        ssd1320_draw(frame.data());
    }));
    std::vector<uint8_t> image(SimSsd1320Width * SimSsd1320Height);
    sim_ssd1320_image(image.data());
    for(const auto& p : pairs) {
        EXPECT_EQ(image[p.y * SimSsd1320Width + p.x], p.left) << p.x << "," << p.y;
        EXPECT_EQ(image[p.y * SimSsd1320Width + p.x + 1], p.right) << p.x + 1 << "," << p.y;
    }
    size_t lit = 0;
    for(uint8_t pixel : image) lit += pixel != 0;
    EXPECT_EQ(lit, 8u); /* the pairs' non-zero pixels, nothing else */

    /* What a person sees: each level's light scaled by the contrast's current and encoded to
     * sRGB, at the start-up contrast 0x27 (40/256 of full current), at full and at half. The
     * start-up contrast must stay well visible (level 15 is 110, not 40/256 of white). */
    const struct {
        uint8_t contrast;
        uint8_t level_15, level_10, level_1;
    } contrasts[] = {{0x27, 110, 91, 26}, {0xFF, 255, 213, 73}, {0x7F, 188, 156, 51}};
    for(const auto& c : contrasts) {
        ASSERT_TRUE(mivo_test::run([&] { ssd1320_set_contrast(c.contrast); }));
        sim_ssd1320_visible_image(image.data());
        SCOPED_TRACE(int(c.contrast));
        EXPECT_EQ(image[1], c.level_15);           /* (1,0) is 0xF */
        EXPECT_EQ(image[158], c.level_10);         /* (158,0) is 0xA */
        EXPECT_EQ(image[3], c.level_1);            /* (3,0) is 0x1 */
        EXPECT_EQ(image[0], 0);
    }

    ASSERT_TRUE(mivo_test::run([] {
        ssd1320_set_contrast(0x80);
        ssd1320_sleep_mode(true);
    }));
    EXPECT_EQ(sim_ssd1320_status().contrast, 0x80);
    EXPECT_FALSE(sim_ssd1320_status().display_on);
    // Nothing was drawn since the frame, so the dark image comes from sleep alone. The contrast
    // register keeps its new value meanwhile.
    sim_ssd1320_image(image.data());
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0));
    sim_ssd1320_visible_image(image.data());
    EXPECT_EQ(image, std::vector<uint8_t>(image.size(), 0)); /* asleep: dark at any contrast */
}

TEST_F(Ssd1320Test, DelayRecordsWaitTheirMilliseconds) {
    // A record is an argument count, a command and that many arguments; 254 is followed by a delay
    // in milliseconds and 255 ends the table. This one sends 0xAE, waits 25 ms, then sends 0x81
    // with 0x10.
    const uint8_t table[] = {0, 0xAE, 254, 25, 1, 0x81, 0x10, 255};
    KernelTick elapsed = 0;
    ASSERT_TRUE(mivo_test::run([&] {
        // Read inside the thread, so the time to start and join it is not measured.
        KernelTick start = kernel_tick();
        ssd1320_send_init_sequence(table, sizeof(table));
        elapsed = kernel_tick() - start;
    }));
    /* At least the 25 ms; the delay may round up by a tick. */
    EXPECT_GE(elapsed, 25u);
    EXPECT_LE(elapsed, 26u);
    // Shows that the record after the delay was sent too, not only waited for.
    EXPECT_EQ(sim_ssd1320_status().contrast, 0x10);
}

TEST_F(Ssd1320Test, BusIsSetUpForTheDisplayOnlyWhileHeld) {
    ASSERT_TRUE(mivo_test::run([] {
        // The settings are read between acquire and release because release switches the
        // peripheral off again.
        mivo_hal_spi_acquire(&mivo_hal_spi_bus_handle_back_display);
        uint32_t cfg2 = sim_spi_read(SimSpiCFG2);
        EXPECT_TRUE(cfg2 & SimSpiCfg2Master);
        EXPECT_EQ((cfg2 & SimSpiCfg2CommMask) >> SimSpiCfg2CommShift, 1u);
        // Clock polarity and phase both set make SPI mode 3: the clock idles high and data is
        // sampled on the rising edge.
        EXPECT_TRUE(cfg2 & SimSpiCfg2Cpol);
        EXPECT_TRUE(cfg2 & SimSpiCfg2Cpha);
        EXPECT_TRUE(cfg2 & SimSpiCfg2Ssm);
        EXPECT_FALSE(cfg2 & SimSpiCfg2Lsbfrst);
        // The field holds the frame length minus one, so 7 means 8-bit frames.
        EXPECT_EQ(sim_spi_read(SimSpiCFG1) & SimSpiCfg1DsizeMask, 7u);
        // With software slave management a master needs this bit high, or the peripheral reports a
        // mode fault and drops out of master mode.
        EXPECT_TRUE(sim_spi_read(SimSpiCR1) & SimSpiCr1Ssi);
        // Chip select is active low: low while the bus is held, high once it is released.
        EXPECT_FALSE(mivo_hal_gpio_read(&gpio_back_display_cs));
        mivo_hal_spi_release(&mivo_hal_spi_bus_handle_back_display);
        EXPECT_TRUE(mivo_hal_gpio_read(&gpio_back_display_cs));
        EXPECT_FALSE(sim_spi_read(SimSpiCR1) & SimSpiCr1Spe);
    }));
}

using Ssd1320DeathTest = Ssd1320Test;

TEST_F(Ssd1320DeathTest, MalformedTablesAndUnheldBusCrash) {
    const struct {
        const char* name;
        void (*call)();
    } cases[] = {
        {"record of 17 bytes", [] {
             // A count of 16 plus the command makes 17 bytes. The end marker is in place, so only
             // the record's length can be refused.
             static const uint8_t table[] = {16, 0xBE, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 255};
             ssd1320_send_init_sequence(table, sizeof(table));
         }},
        {"record past the end", [] {
             // Announces one argument, but the table ends right after the command.
             static const uint8_t table[] = {1, 0x81};
             ssd1320_send_init_sequence(table, sizeof(table));
         }},
        {"no end marker", [] {
             // The record itself is complete; what fails is running out of bytes before a 255.
             static const uint8_t table[] = {0, 0xAE};
             ssd1320_send_init_sequence(table, sizeof(table));
         }},
        {"transmit without the bus", [] {
             const uint8_t byte = 0;
             mivo_hal_spi_bus_tx(&mivo_hal_spi_bus_handle_back_display, &byte, 1, 10);
         }},
    };
    for(const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(mivo_test::run(c.call), ::testing::ExitedWithCode(4), "mivo_check failed");
    }
}

} // namespace
