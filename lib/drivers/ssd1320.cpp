/*
 * Runs the back display's controller over SPI, with a separate pin telling it whether bytes are
 * commands or pixel data. Start-up plays a table of command records through
 * ssd1320_send_init_sequence, then blanks the memory and lights the panel. After that,
 * ssd1320_draw sends whole frames, each preceded by the window command. Each sender sets the
 * data/command pin itself, so none relies on the level the last one left.
 */
#include "ssd1320.h"

#include <initializer_list>

#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo_hal_gpio.h"

// The leading number is one less than the bytes that follow it: {0, 0xAE} sends one byte and {1,
// 0xD5, 0x22} sends two. Keep it in step when editing, or the parser takes a command byte for a
// count.
const uint8_t display_init_table_ssd1320[66] = {
    0, 0xAE,                                    /* display off */
    1, 0xD5, 0x22,                              /* clock */
    1, 0xA8, 0x4F,                              /* 80 rows */
    1, 0xD3, 0x78,                              /* display offset */
    1, 0xA2, 0x00,                              /* start line */
    0, 0xA1,                                    /* segment remap */
    0, 0xC0,                                    /* COM scan direction */
    1, 0xDA, 0x32,                              /* COM pins */
    1, 0x81, 0x27,                              /* contrast */
    1, 0xBC, 0x10,                              /* pre-charge voltage */
    1, 0xD9, 0x42,                              /* pre-charge period */
    1, 0xDB, 0x30,                              /* VCOMH */
    1, 0xAD, 0x10,                              /* internal reference */
    3, 0xD8, 0xD5, 0xF0, 0x21,
    15, 0xBE, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24, 0x2A, 0x31,
        0x38, 0x3F,                             /* grey-scale table */
    1, 0x20, 0x00,                              /* horizontal addressing */
    0, 0xA4,                                    /* show memory */
    0, 0xA6,                                    /* normal, not inverse */
    255,
};

namespace {

constexpr uint8_t kTableEnd = 255;
constexpr uint8_t kTableDelay = 254;
// The grey-scale record uses this limit in full: 15 stands for 16 bytes.
constexpr uint8_t kMaxRecord = 15;
constexpr uint8_t kDisplayOff = 0xAE;
constexpr uint8_t kDisplayOn = 0xAF;
constexpr uint8_t kContrast = 0x81;
// Must divide SSD1320_FRAME_SIZE evenly, or the last piece of a clear would overshoot; 6400 / 32
// is 200 pieces.
constexpr size_t kClearPiece = 32;
constexpr uint8_t kFrameWindow[] = {0x21, 0x00, 0x4F, 0x22, 0x00, 0x9F};

MivoHalSpiBusHandle* const bus = &mivo_hal_spi_bus_handle_back_display;

class BusHold {
public:
    BusHold() { mivo_hal_spi_acquire(bus); }
    ~BusHold() { mivo_hal_spi_release(bus); }
    BusHold(const BusHold&) = delete;
    BusHold& operator=(const BusHold&) = delete;
};

void command_mode() {
    mivo_hal_gpio_write(&gpio_back_display_dc, false);
}
void data_mode() {
    mivo_hal_gpio_write(&gpio_back_display_dc, true);
}

void command(std::initializer_list<uint8_t> bytes) {
    ssd1320_send_command(bus, bytes.begin(), bytes.size());
}

} // namespace

void ssd1320_init(void) {
    mivo_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo, GpioSpeedMedium);
    mivo_hal_gpio_write(&gpio_back_display_vcc_en, false);
    // The level is written before the pin becomes an output, so that it starts out high.
    mivo_hal_gpio_write(&gpio_back_display_dc, true);
    mivo_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedMedium);
    mivo_delay_ms(1);
    ssd1320_send_init_sequence(display_init_table_ssd1320, sizeof(display_init_table_ssd1320));
    // Cleared while the panel supply is still off, so leftover memory contents do not show when it
    // comes on.
    ssd1320_clear();
    mivo_hal_gpio_write(&gpio_back_display_vcc_en, true);
    // The supply gets 5 ms before the display is told to turn on.
    mivo_delay_ms(5);
    command({kDisplayOn});
    mivo_delay_ms(10);
}

void ssd1320_send_command(MivoHalSpiBusHandle* handle, const uint8_t* bytes, size_t len) {
    mivo_check(handle != nullptr && bytes != nullptr && len > 0);
    command_mode();
    mivo_hal_spi_acquire(handle);
    mivo_hal_spi_bus_tx(handle, bytes, len, MivoWaitForever);
    mivo_hal_spi_release(handle);
}

void ssd1320_send_init_sequence(const uint8_t* table, size_t table_len) {
    mivo_check(table != nullptr);
    size_t at = 0;
    for(;;) {
        // A table without its end marker stops here instead of being read past its end.
        mivo_check(at < table_len);
        uint8_t record = table[at];
        // The end and delay markers are tested before the length limit, since both values exceed
        // it.
        if(record == kTableEnd) return;
        if(record == kTableDelay) {
            mivo_check(at + 1 < table_len);
            mivo_delay_ms(table[at + 1]);
            at += 2;
            continue;
        }
        mivo_check(record <= kMaxRecord);
        // Count byte plus record + 1 command bytes must fit. The record {1, 0xD5, 0x22} at offset
        // 2 fills offsets 2 to 4, and the next one starts at 5.
        mivo_check(at + 1 + record + 1 <= table_len);
        ssd1320_send_command(bus, &table[at + 1], size_t(record) + 1);
        at += size_t(record) + 2;
    }
}

void ssd1320_draw(const uint8_t* buf) {
    mivo_check(buf != nullptr);
    // One hold covers window and pixels, so no other user of the bus can get in between them, and
    // the pin changes level with the bus in hand.
    BusHold hold;
    command_mode();
    mivo_hal_spi_bus_tx(bus, kFrameWindow, sizeof(kFrameWindow), MivoWaitForever);
    data_mode();
    mivo_hal_spi_bus_tx(bus, buf, SSD1320_FRAME_SIZE, MivoWaitForever);
}

void ssd1320_clear(void) {
    // A small constant block sent repeatedly saves a 6400-byte frame of zeros.
    static const uint8_t zeros[kClearPiece] = {};
    BusHold hold;
    command_mode();
    mivo_hal_spi_bus_tx(bus, kFrameWindow, sizeof(kFrameWindow), MivoWaitForever);
    data_mode();
    for(size_t sent = 0; sent < SSD1320_FRAME_SIZE; sent += kClearPiece) {
        mivo_hal_spi_bus_tx(bus, zeros, kClearPiece, MivoWaitForever);
    }
}

void ssd1320_sleep_mode(bool sleep) {
    // Sends the on or off command alone; the panel supply pin stays as it is.
    command({sleep ? kDisplayOff : kDisplayOn});
}

void ssd1320_set_contrast(uint8_t contrast) {
    command({kContrast, contrast});
}
