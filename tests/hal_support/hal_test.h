/* Helpers of the hardware-layer tests: a fresh board (empty state directory) per test, and the
 * fixtures of tests that run the hardware layer on a booted kernel. */
#pragma once

#include <gtest/gtest.h>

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

namespace hal_test {

/* A booted kernel, its scheduler not started yet (the state main() is in when the early drivers
 * start), on fresh board models and a fresh state directory. TearDown starts the scheduler when
 * the test did not, and shuts the kernel down. */
class BoardTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    FreshBoard board;
};

/* BoardTest with the hardware layer's vectors, DMA channel pool and pins started as main() starts
 * them, then the scheduler running. */
class HalTest : public BoardTest {
protected:
    void SetUp() override;
};

} // namespace hal_test
