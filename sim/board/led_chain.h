/*
 * The front matrix's LED driver chain: nine constant-current driver chips in one daisy chain,
 * clocked over three lines (DCLK, SDI, LE). Each clock cycle shifts one SDI bit into the first
 * chip; every chip's 16-bit shift register passes its top bit on to the next chip. A command is
 * the number of clock cycles LE was high; it acts when LE falls (or when the lines go idle).
 *
 * Board wiring the model follows:
 * - chip k (0 = the first after the processor) drives segment k / 3 (columns 24 x segment ...
 *   24 x segment + 23) in colour red, green, blue for k % 3 = 0, 1, 2;
 * - output channel n of every chip drives row 15 - n for n < 8 and row n - 8 for n >= 8;
 * - each chip scans its lines 0..23 one per scan period, in step with the column lines, which
 *   the column shift registers select (see sim_led_chain_column_of).
 *
 * A chip stores a DataLatch word at its next grey-scale slot (line = slot / 16, channel =
 * slot % 16); after lines x 16 slots (lines = scan_line + 1 of configuration register 1) the
 * frame it received becomes the one it shows, and a Vsync shows the received frame at once and
 * restarts at slot 0. Configuration writes and EnOp take effect only right after a Preactive.
 */
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

constexpr uint32_t SimLedChainChips = 9;
constexpr uint32_t SimLedChainLines = 24;
constexpr uint32_t SimLedChainChannels = 16;
constexpr uint32_t SimFrontMatrixWidth = 72;
constexpr uint32_t SimFrontMatrixHeight = 16;

typedef struct {
    uint64_t bytes;
    uint32_t data_latches;
    uint32_t vsyncs;
    uint32_t config_writes;
    uint32_t frames_shown; /* frames that became visible (complete or by Vsync) */
    uint32_t other_commands;
} SimLedChainCounts;

struct SimLedChip {
    std::array<uint16_t, 4> cfg{};      /* configuration registers 1..4 */
    bool outputs_on = false;            /* EnOp received, DisOp not since */
    uint32_t slot = 0;                  /* next grey-scale slot */
    std::array<uint16_t, SimLedChainLines * SimLedChainChannels> received{};
    std::array<uint16_t, SimLedChainLines * SimLedChainChannels> shown{};
};

class SimLedChain {
public:
    /* Bytes as the octal SPI sends them with two data lines: most significant bit pair first,
     * the odd bit of each pair on LE, the even bit on SDI. */
    void feed(const uint8_t* bytes, size_t count);
    /* The lines go idle (LE low): a pending command acts. */
    void idle();

    const SimLedChip& chip(uint32_t k) const { return chips_[k]; }
    SimLedChainCounts counts() const { return counts_; }

    /* The 16-bit PWM word each pixel's LEDs show (3 per pixel: red, green, blue, row by row),
     * given the column codes of the last scan pass (24 bytes) and whether the grey-scale clock
     * runs. */
    void visible_pwm(const uint8_t* column_codes, bool gclk_running, uint16_t* rgb_words) const;

private:
    void clock(bool le, bool sdi);
    /* Four clocks with LE low and no command pending; `bits` the four SDI bits, first one highest. */
    void shift_in_four(uint16_t bits);
    void command(uint32_t pulse);
    void latch_slot();

    std::array<uint16_t, SimLedChainChips> shift_{};
    std::array<SimLedChip, SimLedChainChips> chips_{};
    uint32_t le_cycles_ = 0;
    bool preactive_ = false;
    SimLedChainCounts counts_{};
};

/* The column (0..23) that a column code selects, or -1 when it selects none. Bits 0, 1 and 6
 * enable the decoders of columns 0-7, 8-15 and 16-23; bits 4, 3, 2 are the decoder address bits
 * 0, 1, 2. A code with no decoder enabled (0x20) leaves every column off. */
int sim_led_chain_column_of(uint8_t code);
/* The row an output channel drives. */
uint32_t sim_led_chain_row_of(uint32_t channel);
/* The light of a PWM word as a display shows it: linear light encoded to sRGB, 0..255. */
uint8_t sim_led_chain_emitted_level(uint16_t pwm);
