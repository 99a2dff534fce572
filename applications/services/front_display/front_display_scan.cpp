/*
 * A 24-entry table of column codes is replayed without end by a circular DMA channel, so the scan
 * needs no processor work per period. Synchronising with the driver is a one-shot relay: arming
 * enables the DMA interrupt, which enables the timer's compare interrupt, which calls the driver,
 * and each stage switches itself off as it runs. Init comes first because it resets the table to
 * all columns off; an output enabled before it would be lost.
 */
#include "front_display_scan.h"

#include <array>
#include <cstring>

#include "front_display_driver_i.h"
#include "mivo/core/check.h"
#include "mivo_hal_dma.h"
#include "mivo_hal_front_scan.h"

namespace {

constexpr size_t kScanLines = 24;
constexpr uint8_t kAllColumnsOff = 0x20;
/* Column codes in the order the chips scan their lines; each takes effect one period late. */
constexpr std::array<uint8_t, kScanLines> kScanOrder = {0x11, 0x09, 0x19, 0x05, 0x15, 0x0D, 0x1D, 0x02, 0x12,
    0x0A, 0x1A, 0x06, 0x16, 0x0E, 0x1E, 0x40, 0x50, 0x48, 0x58, 0x44, 0x54, 0x4C, 0x5C, 0x01};

struct FrontDisplayScan {
    MivoHalDmaLinkNode dma_link_node;
    uint32_t dma_channel;
    std::array<uint8_t, kScanLines> scan_order;
};

FrontDisplayScan scan;
bool scan_ready = false;

/* End of a scan frame: hand over to the timer's compare match. */
void on_scan_dma_complete(void*) {
    // A circular transfer completes at the end of each frame, so without this the interrupt would
    // keep firing when one arming stands for one sync.
    mivo_hal_dma_set_transfer_complete_interrupt(scan.dma_channel, false);
    mivo_hal_dma_clear_transfer_complete(scan.dma_channel);
    mivo_hal_scan_timer_compare_interrupt_enable();
}

void on_scan_timer(void*) {
    mivo_hal_scan_timer_compare_interrupt_disable();
    front_display_driver_on_scan_sync();
}

} // namespace

void front_display_scan_init(void) {
    mivo_check(!scan_ready);
    scan.scan_order.fill(kAllColumnsOff);
    mivo_hal_scan_timer_init(on_scan_timer, nullptr);
    mivo_hal_gclk_timer_init();
    mivo_hal_column_port_init(kAllColumnsOff);
    mivo_check(mivo_hal_dma_allocate_gpdma_channel(&scan.dma_channel));
    MivoHalDmaMemoryToPeripheral transfer = {scan.scan_order.data(), uint32_t(kScanLines), MivoHalDmaRequestSpi2Tx, true};
    mivo_hal_dma_program_circular(scan.dma_channel, &transfer, &scan.dma_link_node);
    mivo_hal_interrupt_set_isr_ex(mivo_hal_dma_get_gpdma_interrupt_id(scan.dma_channel),
        MivoHalInterruptPriorityKamiSama, on_scan_dma_complete, nullptr);
    mivo_hal_dma_enable(scan.dma_channel);
    scan_ready = true;
}

void front_display_scan_start(void) {
    mivo_check(scan_ready);
    mivo_hal_scan_timer_start();
}

void front_display_scan_deinit(void) {
    mivo_check(scan_ready);
    mivo_hal_scan_timer_deinit();
    // The channel is stopped before it is freed, since a freed channel may be handed to another
    // owner.
    mivo_hal_dma_stop(scan.dma_channel);
    mivo_hal_dma_free_gpdma_channel(scan.dma_channel);
    mivo_hal_column_port_deinit();
    mivo_hal_gclk_timer_deinit();
    scan_ready = false;
}

void front_display_scan_output_enable(bool enable) {
    if(enable) {
        memcpy(scan.scan_order.data(), kScanOrder.data(), kScanLines);
    } else {
        scan.scan_order.fill(kAllColumnsOff);
    }
}

void front_display_scan_data_sync_enable(void) {
    mivo_check(scan_ready);
    // Earlier frames may have left this flag set; enabling the interrupt with it standing would
    // report a frame that ended before the arming.
    mivo_hal_dma_clear_transfer_complete(scan.dma_channel);
    mivo_hal_dma_set_transfer_complete_interrupt(scan.dma_channel, true);
}
