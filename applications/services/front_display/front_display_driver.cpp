/*
 * Frame transfers run by interrupts: arming loads the DMA channel and asks the scan for one
 * synchronisation; the scan's compare interrupt (front_display_driver_on_scan_sync) sends a
 * Vsync during the first ten and enables the channel; the channel's complete interrupt counts
 * the chain's start-up and then reports each frame.
 */
#include "front_display_driver.h"

#include <array>
#include <atomic>
#include <cstring>

#include "front_display_driver_i.h"
#include "front_display_encoding.h"
#include "front_display_scan.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_octospi.h"

namespace {

constexpr const char* kTag = "FrontDisplayDrv";
// Counted by completed transfers in on_transfer_complete, whereas kVsyncCount is counted by scan
// syncs.
constexpr uint32_t kBlankTransfers = 10;
constexpr uint32_t kVsyncCount = 10;
constexpr uint32_t kStartCadenceMs = 5;
/* A start that has not seen its ten blank transfers after this many tries gives up. */
constexpr uint32_t kStartAttempts = 100;
/* Register writes complete in about 40 bytes' time; far more polls than that is a dead bus. */
constexpr uint32_t kRegisterWritePolls = 100000;

// Each colour's chips take their own value, as the blanking in the second configuration register
// shows.
struct RegisterWrite {
    LedDriverCommand command;
    uint16_t red, green, blue;
};

// Written in this order by init. In 0x1730, bits 8 to 12 hold 23, for 24 scan lines, and bits 4
// and 5 hold the mapping, 3.
constexpr RegisterWrite kConfiguration[] = {
    {LedDriverCmdWriteCfg1, 0x1730, 0x1730, 0x1730}, /* 24 scan lines, data mapping 3 */
    {LedDriverCmdWriteCfg2, 0x7FFF, 0x73FF, 0x5FFF}, /* full gain; blanking 31 / 28 / 23 */
    {LedDriverCmdWriteCfg3, 0x41F7, 0x41F7, 0x41F7},
    {LedDriverCmdWriteCfg4, 0x4001, 0x4001, 0x4001}, /* mapping and PWM add on */
    {LedDriverCmdEnOp, 0x0000, 0x0000, 0x0000},
};

struct FrontDisplayDriver {
    // Shared by register writes and frames and read by the DMA, so it must not change while a
    // transfer runs.
    std::array<uint8_t, FrontDisplayTransferSize> transfer_buffer;
    std::array<uint16_t, FrontDisplayGammaSize> gamma_table;
    std::array<uint16_t, FrontDisplaySlotCount> index_table;
    uint32_t dma_channel;
    // Advanced by the completion interrupt and polled by front_display_driver_start, hence atomic.
    std::atomic<uint32_t> refresh_count;
    uint32_t vsync_count;
    std::atomic<FrontDisplayCallback> callback;
    void* callback_context;
};

FrontDisplayDriver driver;
bool driver_ready = false;

// Counts 0 to 9 are the blank transfers. The eleventh completion finds 10, switches the scan
// output on and stores 11; from then on the count stays and each completion calls the callback.
void on_transfer_complete(void*) {
    mivo_hal_dma_set_transfer_complete_interrupt(driver.dma_channel, false);
    mivo_hal_dma_clear_transfer_complete(driver.dma_channel);
    uint32_t count = driver.refresh_count.load();
    if(count < kBlankTransfers) {
        driver.refresh_count.store(count + 1);
        return;
    }
    if(count == kBlankTransfers) {
        front_display_scan_output_enable(true);
        driver.refresh_count.store(count + 1);
        return;
    }
    FrontDisplayCallback callback = driver.callback.load();
    if(callback) callback(driver.callback_context);
}

// Starts the channel directly and polls for the end. The completion interrupt is enabled only in
// arm_transfer, so these writes do not count as blank transfers.
void write_register(const RegisterWrite& write) {
    uint8_t* buffer = driver.transfer_buffer.data();
    front_display_encode_register_write(buffer, write.command, write.red, write.green, write.blue);
    MivoHalDmaMemoryToPeripheral transfer = {
        buffer, uint32_t(FrontDisplayRegisterWriteSize), MivoHalDmaRequestOctospi1, true};
    mivo_hal_dma_program(driver.dma_channel, &transfer);
    mivo_hal_dma_enable(driver.dma_channel);
    for(uint32_t poll = 0; poll < kRegisterWritePolls; poll++) {
        if(mivo_hal_dma_is_transfer_complete(driver.dma_channel)) {
            mivo_hal_dma_clear_transfer_complete(driver.dma_channel);
            return;
        }
    }
    MIVO_LOG_E(kTag, "Register write %u did not complete", unsigned(write.command));
    // Stopped so that the next register can be programmed; init carries on after a failed write.
    mivo_hal_dma_stop(driver.dma_channel);
}

/* The encoded transfer buffer is loaded, the sync armed; the scan starts the channel. */
void arm_transfer(void) {
    // Also drops a transfer that was armed but never started, as can happen when
    // front_display_driver_start tries again.
    mivo_hal_dma_stop(driver.dma_channel);
    MivoHalDmaMemoryToPeripheral transfer = {
        driver.transfer_buffer.data(), uint32_t(FrontDisplayTransferSize), MivoHalDmaRequestOctospi1, true};
    mivo_hal_dma_program(driver.dma_channel, &transfer);
    mivo_hal_dma_set_transfer_complete_interrupt(driver.dma_channel, true);
    // Must come last: from here the scan's interrupt may enable the channel at any moment.
    front_display_scan_data_sync_enable();
}

} // namespace

void front_display_driver_on_scan_sync(void) {
    if(driver.vsync_count < kVsyncCount) {
        // Written before the channel is enabled, because the DMA feeds the same octal SPI and the
        // Vsync must precede the frame's data.
        mivo_hal_octospi_write_byte(FrontDisplayVsyncByte);
        driver.vsync_count++;
    }
    mivo_hal_dma_enable(driver.dma_channel);
}

// pre: not initialised, or deinitialised since. The SPI and the DMA channel must be up before the
// registers are written through them.
void front_display_driver_init(uint8_t brightness) {
    mivo_check(!driver_ready);
    driver.refresh_count.store(0);
    driver.vsync_count = 0;
    driver.callback.store(nullptr);
    driver.callback_context = nullptr;
    front_display_index_build(driver.index_table.data());
    front_display_gamma_build(driver.gamma_table.data(), brightness);
    mivo_hal_octospi_init();
    mivo_check(mivo_hal_dma_allocate_gpdma_channel(&driver.dma_channel));
    mivo_hal_interrupt_set_isr_ex(mivo_hal_dma_get_gpdma_interrupt_id(driver.dma_channel),
        MivoHalInterruptPriorityHighest, on_transfer_complete, nullptr);
    for(const RegisterWrite& write : kConfiguration) write_register(write);
    driver_ready = true;
}

void front_display_driver_deinit(void) {
    mivo_check(driver_ready);
    // The channel is stopped before it is given back, and the SPI it feeds is shut down last.
    mivo_hal_dma_stop(driver.dma_channel);
    mivo_hal_dma_free_gpdma_channel(driver.dma_channel);
    mivo_hal_octospi_deinit();
    driver_ready = false;
}

void front_display_driver_set_update_callback(FrontDisplayCallback callback, void* context) {
    // With the callback null while the context changes, a completion interrupt in between calls
    // nothing instead of pairing the old function with the new context.
    driver.callback.store(nullptr);
    driver.callback_context = context;
    driver.callback.store(callback);
}

void front_display_driver_start(void) {
    mivo_check(driver_ready);
    std::array<uint8_t, FRONT_DISPLAY_FRAME_SIZE> black{};
    // Encoded once; each attempt below sends the same buffer again.
    front_display_encode_frame(driver.transfer_buffer.data(), black.data(), driver.gamma_table.data(),
        driver.index_table.data());
    uint32_t attempts = 0;
    // Leaves the loop once the count reaches 10. Each pass waits 5 ms before arming, which gives
    // the previous transfer time to finish; 100 armings without success take at least 500 ms.
    while(driver.refresh_count.load() <= kBlankTransfers - 1) {
        if(attempts++ == kStartAttempts) {
            MIVO_LOG_E(kTag, "LED chain did not start: %lu of %lu blank frames sent",
                (unsigned long)driver.refresh_count.load(), (unsigned long)kBlankTransfers);
            return;
        }
        mivo_delay_ms(kStartCadenceMs);
        arm_transfer();
    }
}

void front_display_driver_set_brightness(uint8_t brightness) {
    // Touches only the table, so it may run during a transfer or while the driver is down; init
    // builds the table anew.
    front_display_gamma_build(driver.gamma_table.data(), brightness);
}

// pre: the previous transfer has ended, since encoding overwrites the buffer the DMA reads. The
// frame itself is not needed after the return.
void front_display_driver_send_frame(const uint8_t* frame) {
    mivo_check(driver_ready && frame != nullptr);
    front_display_encode_frame(driver.transfer_buffer.data(), frame, driver.gamma_table.data(),
        driver.index_table.data());
    arm_transfer();
}

uint32_t front_display_driver_refresh_count(void) {
    return driver.refresh_count.load();
}
