/* The co-processor bootloader's menu dialogue (and the Kermit sender it hands over to) on any
 * text from the bootloader's line. Byte 0 picks the mode (bit 0: probe, bit 1: the radio stack
 * image), then the line's bytes come in pieces whose sizes they set themselves.
 *
 * Whatever the line says, the received text stays within its bound, the dialogue only moves
 * forward through its states, and what it sends is a menu choice or a Kermit packet. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sl_updater_dialogue.h"

namespace {

bool g_subscribed = true;

size_t file_read(void* context, uint8_t* buffer, size_t length) {
    auto* left = static_cast<size_t*>(context);
    const size_t n = length < *left ? length : *left;
    memset(buffer, 0xA5, n);
    *left -= n;
    return n;
}

size_t kermit_send(void*, const uint8_t* data, size_t length) {
    if(length < 6 || data[0] != 0x01 || data[length - 1] != 0x0D) abort();
    return length;
}

const SlUpdaterBaudRow kRow = {'5', 115200};

} // namespace

/* The loop, the port and the clock beneath the dialogue. */
bool mivo_event_loop_is_subscribed(MivoEventLoop*, MivoEventLoopObject) { return g_subscribed; }
void mivo_event_loop_unsubscribe(MivoEventLoop*, MivoEventLoopObject) {
    if(!g_subscribed) abort();
    g_subscribed = false;
}
void mivo_event_loop_stop(MivoEventLoop*) {}
void mivo_hal_serial_set_baud_rate(MivoHalSerialHandle*, uint32_t) {}
uint32_t mivo_hal_serial_get_baud_rate(MivoHalSerialHandle*) { return kRow.baud; }
bool mivo_hal_serial_set_auto_baud_rate(MivoHalSerialHandle*, MivoHalSerialAutoBaudRateMode, uint32_t) { return true; }
bool mivo_hal_serial_tx_wait_complete(MivoHalSerialHandle*, uint32_t) { return true; }
void mivo_delay_ms(uint32_t) {}
const SlUpdaterBaudRow* sl_updater_baud_row(uint8_t) { return &kRow; }
void sl_updater_report(SlUpdater*, SlUpdaterProgressPhase, uint8_t) {}
size_t sl_updater_serial_send(SlUpdater* updater, const uint8_t* data, size_t length) {
    /* Outside the Kermit transfer the dialogue answers the menu with one character at a time. */
    if(updater->state != Si917BootloaderStateKermitSend && updater->state != Si917BootloaderStateKermitInit) {
        if(length != 1 || strchr("Ub5B41 0", char(data[0])) == nullptr) abort();
    }
    return length;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    size_t file_left = 4000;
    const KermitIo io = {file_read, kermit_send};
    SlUpdater updater{};
    updater.received = mivo_string_alloc();
    updater.version = mivo_string_alloc();
    updater.kermit = kermit_alloc(&io, &file_left);
    updater.mode = (data[0] & 1) ? Si917BootloaderModeProbe : Si917BootloaderModeDefault;
    updater.is_stack_image = (data[0] & 2) != 0;
    updater.state = Si917BootloaderStateInit;
    g_subscribed = true;

    size_t at = 1;
    while(at < size && g_subscribed) {
        size_t piece = 1 + data[at] % 64;
        if(piece > size - at) piece = size - at;
        const Si917BootloaderState before = updater.state;
        sl_updater_dialogue_feed(&updater, data + at, piece);
        if(updater.state < before) abort();
        if(mivo_string_size(updater.received) > SL_UPDATER_TEXT_MAX) abort();
        at += piece;
    }
    /* A probe's version is one line of the bootloader's. */
    if(mivo_string_search_char(updater.version, '\r', 0) != MIVO_STRING_FAILURE) abort();

    kermit_free(updater.kermit);
    mivo_string_free(updater.version);
    mivo_string_free(updater.received);
    return 0;
}
