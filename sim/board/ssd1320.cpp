/*
 * Decodes a serial byte stream into display memory and settings, and renders them as pixels on
 * request. on_byte drops bytes while chip select is high and lets the data/command pin choose
 * between data_byte and command_byte; the image functions then read what these left. Chip state is
 * guarded by one lock, while pins are read and the change listener is called outside it.
 */
#include "board/ssd1320.h"

#include <array>
#include <atomic>
#include <cstring>
#include <mutex>

#include "board/emitted_light.h"
#include "board/gpio.h"
#include "board/spi.h"

namespace {

constexpr uint32_t kPortA = 0, kPortC = 2;
constexpr uint32_t kCsPin = 6;       /* PA6 */
constexpr uint32_t kDcPin = 4;       /* PC4 */
constexpr uint32_t kSupplyPin = 0;   /* PC0 */

/* Argument bytes that follow each command. */
constexpr std::array<uint8_t, 256> kArguments = [] {
    std::array<uint8_t, 256> args{};
    for(uint8_t command : {0x20, 0x81, 0xA2, 0xA8, 0xAD, 0xBC, 0xD3, 0xD5, 0xD9, 0xDA, 0xDB}) args[command] = 1;
    args[0x21] = 2;
    args[0x22] = 2;
    args[0xD8] = 3;
    args[0xBE] = 15;
    return args;
}();

struct Chip {
    std::array<uint8_t, SimSsd1320Columns * SimSsd1320Rows> memory{};
    uint8_t command = 0;
    uint8_t args[15] = {};
    size_t args_needed = 0, args_got = 0;
    // The latest arguments by command code, kept also for commands that have no effect on the
    // picture.
    std::array<std::array<uint8_t, 16>, 256> last_args{};
    std::array<uint8_t, 256> last_count{};
    uint8_t col_start = 0, col_end = SimSsd1320Columns - 1, row_start = 0, row_end = SimSsd1320Rows - 1;
    uint8_t col = 0, row = 0;
    SimSsd1320Status status{};
};

std::mutex lock;
Chip chip;
std::atomic<void (*)(void*)> change_listener{nullptr};
std::atomic<void*> change_context{nullptr};

void run_command() {
    // Reached once the command has all its arguments. Codes without a case below are still counted
    // and recorded.
    chip.status.commands++;
    chip.last_count[chip.command] = uint8_t(chip.args_got);
    memcpy(chip.last_args[chip.command].data(), chip.args, chip.args_got);
    switch(chip.command) {
    case 0xAE: chip.status.display_on = false; break;
    case 0xAF: chip.status.display_on = true; break;
    case 0xA4: chip.status.entire_on = false; break;
    case 0xA5: chip.status.entire_on = true; break;
    case 0xA6: chip.status.inverse = false; break;
    case 0xA7: chip.status.inverse = true; break;
    case 0x81: chip.status.contrast = chip.args[0]; break;
    case 0x21:
        // Setting the window also moves the write position to its start. The remainder keeps the
        // position inside the memory array for any argument.
        chip.col_start = chip.col = uint8_t(chip.args[0] % SimSsd1320Columns);
        chip.col_end = uint8_t(chip.args[1] % SimSsd1320Columns);
        break;
    case 0x22:
        chip.row_start = chip.row = uint8_t(chip.args[0] % SimSsd1320Rows);
        chip.row_end = uint8_t(chip.args[1] % SimSsd1320Rows);
        break;
    default: break;
    }
}

void command_byte(uint8_t byte) {
    // While arguments are due, a byte is never taken as a new command. For example 0x21 needs two,
    // so 0x21 0x05 0x0A runs on the third byte, while 0xAF needs none and runs at once.
    if(chip.args_needed > chip.args_got) {
        chip.args[chip.args_got++] = byte;
    } else {
        chip.command = byte;
        chip.args_got = 0;
        chip.args_needed = kArguments[byte];
    }
    if(chip.args_got == chip.args_needed) run_command();
}

/* Horizontal addressing: along the columns, then to the next row, wrapping in the window. */
void data_byte(uint8_t byte) {
    chip.status.data_bytes++;
    chip.memory[size_t(chip.row) * SimSsd1320Columns + chip.col] = byte;
    // With columns 2 to 3 and rows 5 to 6, successive bytes land at column and row 2,5 then 3,5
    // then 2,6 then 3,6 and back at 2,5.
    if(chip.col < chip.col_end) {
        chip.col++;
        return;
    }
    chip.col = chip.col_start;
    chip.row = chip.row < chip.row_end ? uint8_t(chip.row + 1) : chip.row_start;
}

void on_byte(uint8_t byte, void*) {
    if(sim_gpio_level(kPortA, kCsPin)) return; /* not selected */
    bool data = sim_gpio_level(kPortC, kDcPin);
    {
        std::lock_guard guard(lock);
        if(data) {
            data_byte(byte);
        } else {
            command_byte(byte);
        }
    }
    // Called after the lock is released, so the listener can fetch the image from here. It fires
    // for each selected byte, even one that only adds an argument to an unfinished command.
    if(auto listener = change_listener.load()) listener(change_context.load());
}

uint8_t pixel_of(uint32_t x, uint32_t y) {
    // The caller holds the lock. Two pixels share a byte: if byte 2 of a row is 0xA3, x = 4 gives
    // 3 and x = 5 gives 10.
    uint8_t byte = chip.memory[size_t(y) * SimSsd1320Columns + x / 2];
    /* The left pixel of each pair is the low nibble. */
    return (x % 2 == 0) ? uint8_t(byte & 0xF) : uint8_t(byte >> 4);
}

} // namespace

void sim_ssd1320_attach(void) {
    static std::once_flag once;
    std::call_once(once, [] { sim_spi_set_listener(on_byte, nullptr); });
}

void sim_ssd1320_image(uint8_t* pixels) {
    bool supply = sim_gpio_level(kPortC, kSupplyPin);
    std::lock_guard guard(lock);
    bool shown = supply && chip.status.display_on;
    for(uint32_t y = 0; y < SimSsd1320Height; y++) {
        for(uint32_t x = 0; x < SimSsd1320Width; x++) {
            // Entire-on replaces the memory's level before inversion, so both together give 0. A
            // panel without supply or switched off gives 0 whatever the other settings are.
            uint8_t level = chip.status.entire_on ? 15 : pixel_of(x, y);
            if(chip.status.inverse) level = uint8_t(15 - level);
            pixels[y * SimSsd1320Width + x] = shown ? level : 0;
        }
    }
}

void sim_ssd1320_visible_image(uint8_t* pixels) {
    // Runs before the lock is taken below, since it takes the same non-recursive mutex itself.
    sim_ssd1320_image(pixels);
    uint32_t contrast;
    {
        std::lock_guard guard(lock);
        contrast = chip.status.contrast;
    }
    /* A pixel's light follows its grey level, and the segment current scales every level alike:
     * contrast 255 drives the full current. */
    const double current = double(contrast + 1) / 256.0;
    // Contrast 127 gives a current of 0.5, so level 15 becomes 0.5 and level 3 becomes 0.1 before
    // the sRGB conversion. Contrast 0 still leaves 1/256 of the full current.
    for(uint32_t i = 0; i < SimSsd1320Width * SimSsd1320Height; i++) {
        pixels[i] = sim_emitted_light_srgb(pixels[i] / 15.0 * current);
    }
}

uint8_t sim_ssd1320_pixel(uint32_t x, uint32_t y) {
    std::lock_guard guard(lock);
    // Gives the stored level, regardless of supply, display on, entire-on and inversion.
    return x < SimSsd1320Width && y < SimSsd1320Rows ? pixel_of(x, y) : 0;
}

SimSsd1320Status sim_ssd1320_status(void) {
    bool supply = sim_gpio_level(kPortC, kSupplyPin);
    std::lock_guard guard(lock);
    SimSsd1320Status status = chip.status;
    status.panel_supply = supply;
    return status;
}

size_t sim_ssd1320_last_arguments(uint8_t command, uint8_t* out) {
    std::lock_guard guard(lock);
    // A command not run since the last reset gives 0. The caller's buffer needs room for up to 15
    // bytes.
    size_t count = chip.last_count[command];
    memcpy(out, chip.last_args[command].data(), count);
    return count;
}

void sim_ssd1320_set_change_listener(void (*listener)(void*), void* context) {
    change_listener.store(nullptr);
    // The context is stored before the new listener, so a byte that finds the new listener also
    // finds its context.
    change_context.store(context);
    change_listener.store(listener);
}

void sim_ssd1320_reset(void) {
    std::lock_guard guard(lock);
    // Clears memory, window and settings. The change listener lives outside Chip and stays
    // registered.
    chip = Chip{};
}
