/* Helpers of the hardware-layer tests: a fresh board (empty state directory) per test. */
#pragma once

#include <string>

namespace hal_test {

/* A new empty state directory under the system's temporary folder, made the board's. Removed
 * with its files when the object goes. */
class FreshBoard {
public:
    FreshBoard();
    ~FreshBoard();
    FreshBoard(const FreshBoard&) = delete;
    FreshBoard& operator=(const FreshBoard&) = delete;

    const std::string& dir() const { return dir_; }
    /* What a reset does to the board's memories: they are opened again from their files. */
    void power_cycle();
    /* Writes board.conf (before the board's identity or OTP are first used). */
    void configure(const std::string& board_conf);

private:
    std::string dir_;
};

} // namespace hal_test

namespace hal_test {

/* Every board model back to its power-on state (registers, queues, pins, interrupt lines).
 * Call after the kernel is initialised: models drop what they hold of the old kernel's state. */
void reset_board_models();

} // namespace hal_test
