/*
 * Builds and takes down the simulated board under the hardware tests. A FreshBoard gives the board
 * a private directory for its state files; the fixtures then boot the kernel, reset the models
 * and, for HalTest, start interrupts, DMA and pins before the scheduler. The order matters: the
 * models are reset once the new kernel exists, and the early drivers start on models already
 * reset.
 */
#include "hal_test.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "board/board.h"
#include "board/gpdma.h"
#include "board/bh1730.h"
#include "board/bq25798.h"
#include "board/gpio.h"
#include "board/i2c.h"
#include "board/identity.h"
#include "board/flash.h"
#include "board/front_matrix.h"
#include "board/audio_sink.h"
#include "board/ns4168.h"
#include "board/nvic.h"
#include "board/sai.h"
#include "board/usb.h"
#include "board/spi.h"
#include "board/ssd1320.h"
#include "board/usart.h"
#include "board/state_files.h"
#include "kernel/kernel.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"
#include "mivo_test.h"

namespace hal_test {

FreshBoard::FreshBoard() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zoltbar-board-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so the path must be a writable string ending in them.
    if(!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    sim_board_set_state_dir(dir_.c_str());
}

FreshBoard::~FreshBoard() {
    sim_board_set_state_dir(nullptr);
    std::error_code ignored;
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(dir_, ignored);
}

void FreshBoard::power_cycle() {
    sim_state_files_detach_all();
    sim_board_identity_reload();
}

void FreshBoard::configure(const std::string& board_conf) {
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before the power cycle. Earlier contents are replaced.
    std::ofstream(dir_ + "/board.conf") << board_conf;
    power_cycle();
}

} // namespace hal_test

namespace hal_test {

void reset_board_models() {
    sim_nvic_reset();
    sim_gpio_reset();
    sim_gpdma_reset();
    sim_usart_reset();
    sim_i2c_reset();
    sim_i2c_set_stuck(false);
    sim_i2c_record(false);
    sim_bq25798_reset();
    sim_bh1730_reset();
    sim_spi_reset();
    sim_ssd1320_reset();
    sim_front_matrix_reset();
    sim_flash_reset();
    sim_sai_reset();
    sim_audio_sink_reset();
    sim_ns4168_reset();
    sim_usb_set_cable(false);
}

} // namespace hal_test

namespace hal_test {

void BoardTest::SetUp() {
    mivo_test::boot();
    reset_board_models();
}

void BoardTest::TearDown() {
    /* A booted kernel is shut down from a started scheduler, which frees the boot's threads. */
    if(!kernel_is_running()) mivo_test::start();
    mivo_test::shutdown();
}

void HalTest::SetUp() {
    BoardTest::SetUp();
    mivo_hal_interrupt_init_early();
    mivo_hal_dma_init_early();
    mivo_hal_resources_init_early();
    mivo_test::start();
}

} // namespace hal_test
