/* A run: the port, the resets, the event loop, its timers and the Kermit sender's I/O. */
#include <cstdlib>

#include "intercom.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_power.h"
#include "mivo_hal_serial_control.h"
#include "sl_updater_dialogue.h"
#include "sl_updater_i.h"

namespace {

// The row index is the throttle value, so the order of the rows matters. `choice` is the character
// change_baud sends to the menu and follows an order of its own: throttle 1 sends '3' and then
// sets the port to 460800.
constexpr SlUpdaterBaudRow kBaudRows[] = {
    {'4', 921600}, {'3', 460800}, {'2', 230400}, {'5', 115200}, {'1', 38400}, {'0', 9600}};
constexpr size_t kBaudRowCount = sizeof(kBaudRows) / sizeof(kBaudRows[0]);

// Runs in the interrupt, so it only moves bytes and does not wait for room (time-out 0). A byte
// that finds no room just sets rx_overflow; on_rx_stream sees the flag later and ends the run from
// the loop's own thread.
void on_serial_rx(MivoHalSerialHandle* handle, MivoHalSerialRxEvent events, void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    if(!(events & MivoHalSerialRxEventData)) return;
    /* The whole FIFO at once; the loop drains the buffer on every byte, so a full one means
     * bytes were lost. */
    while(mivo_hal_serial_rx_available(handle)) {
        uint8_t byte = mivo_hal_serial_rx(handle);
        if(mivo_stream_buffer_send(updater->rx_stream, &byte, 1, 0) != 1) updater->rx_overflow = true;
    }
}

void on_rx_stream(MivoEventLoopObject object, void* context) {
    (void)object;
    auto* updater = static_cast<SlUpdater*>(context);
    uint8_t chunk[64];
    for(;;) {
        size_t got = mivo_stream_buffer_receive(updater->rx_stream, chunk, sizeof(chunk), 0);
        if(got == 0) break;
        // Received bytes restart the watchdog with the interval in force: SL_UPDATER_IDLE_MS at
        // first, the install time-out once on_idle_timer has switched to it.
        mivo_event_loop_timer_start(updater->idle_timer, updater->idle_interval);
        sl_updater_dialogue_feed(updater, chunk, got);
        if(updater->rx_overflow) {
            MIVO_LOG_E(SL_UPDATER_TAG, "Receive buffer overflow");
            sl_updater_dialogue_stop(updater);
        }
        // The subscription doubles as the "still running" flag: sl_updater_dialogue_stop removes
        // it, and bytes still buffered must not reach a dialogue that has ended. The next run
        // resets the buffer.
        if(!mivo_event_loop_is_subscribed(updater->event_loop, updater->rx_stream)) break;
    }
}

// Serves as the watchdog of the whole run, in two stages. Silence normally ends the run, but the
// first expiry while waiting for the install only swaps in the longer interval: with a time-out of
// 60 seconds, 3 seconds of silence start a 60 second wait, and its expiry finds the intervals
// equal and stops. A probe that has read its version is already in the success state, so for it
// this expiry is the normal end.
void on_idle_timer(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    const uint32_t install_ms = updater->install_timeout_seconds * 1000u;
    if(updater->state == Si917BootloaderStateWaitInstall &&
        updater->idle_interval != mivo_ms_to_ticks(install_ms)) {
        MIVO_LOG_I(SL_UPDATER_TAG, "Setting install timeout to %d seconds", int(updater->install_timeout_seconds));
        updater->idle_interval = mivo_ms_to_ticks(install_ms);
        mivo_event_loop_timer_start(updater->idle_timer, updater->idle_interval);
        // Progress is measured from this switch, not from the end of the upload, so that it covers
        // the same span as the timer just started.
        updater->install_wait_start = mivo_get_tick();
        mivo_event_loop_timer_start(updater->progress_timer, mivo_ms_to_ticks(SL_UPDATER_PROGRESS_MS));
        return;
    }
    MIVO_LOG_W(SL_UPDATER_TAG, "Watchdog expired");
    sl_updater_dialogue_stop(updater);
}

void on_progress_timer(void* context) {
    auto* updater = static_cast<SlUpdater*>(context);
    // The timer is periodic, so it has to be stopped here once the wait is over.
    if(updater->state != Si917BootloaderStateWaitInstall) {
        mivo_event_loop_timer_stop(updater->progress_timer);
        return;
    }
    // The 32-bit subtraction stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // present tick of 0x10 give 0x20, which is 32 ticks.
    uint64_t elapsed = uint32_t(mivo_get_tick() - updater->install_wait_start);
    uint64_t whole = mivo_ms_to_ticks(updater->install_timeout_seconds * 1000u);
    sl_updater_report(updater, SlUpdaterProgressPhaseAwaitingInstall, sl_updater_percent(elapsed, whole));
}

size_t kermit_read(void* context, uint8_t* buffer, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    size_t got = storage_file_read(updater->file, buffer, length);
    uint64_t position = storage_file_tell(updater->file);
    // The position already includes the block just read. The extra 1 keeps the upload below 100
    // percent: a file of 999 bytes read to its end gives 999 * 100 / 1000 = 99.
    sl_updater_report(updater, SlUpdaterProgressPhaseUploading, sl_updater_percent(position, updater->file_size + 1));
    return got;
}

size_t kermit_send(void* context, const uint8_t* data, size_t length) {
    auto* updater = static_cast<SlUpdater*>(context);
    return sl_updater_serial_send(updater, data, length);
}

const KermitIo kKermitIo = {kermit_read, kermit_send};

/* The link has nothing to do while the co-processor sits in its bootloader. */
void pause_intercom(SlUpdater* updater) {
    // A non-null `intercom` means this updater holds the record and has paused the link. Without
    // the record it stays null, and resume_intercom then does nothing.
    if(updater->intercom != nullptr) return;
    if(!mivo_record_exists(INTERCOM_RECORD)) return;
    updater->intercom = mivo_record_open(INTERCOM_RECORD);
    // A failed pause is only logged; the run goes on and still resumes the link at its end.
    if(!intercom_pause(static_cast<Intercom*>(updater->intercom))) {
        MIVO_LOG_W(SL_UPDATER_TAG, "Intercom link was not idle");
    }
}

/* The co-processor runs its firmware again: the link's start-up handshake anew. */
void resume_intercom(SlUpdater* updater) {
    if(updater->intercom == nullptr) return;
    if(!intercom_resume(static_cast<Intercom*>(updater->intercom))) {
        MIVO_LOG_E(SL_UPDATER_TAG, "Intercom link did not come back");
    }
    // The record is given back even when the resume failed, and the null pointer lets the next run
    // pause the link again.
    mivo_record_close(INTERCOM_RECORD);
    updater->intercom = nullptr;
}

// One session, shared by install and probe: clears what an earlier run left, takes the port,
// resets the co-processor into its bootloader and blocks in the event loop until
// sl_updater_dialogue_stop. The teardown after the loop is the same for success, failure and
// time-out.
SlUpdaterStatus run(SlUpdater* updater, Si917BootloaderMode mode) {
    kermit_reset_state(updater->kermit);
    mivo_string_reset(updater->received);
    updater->rx_overflow = false;
    updater->mode = mode;
    updater->state = Si917BootloaderStateInit;
    updater->idle_interval = mivo_ms_to_ticks(SL_UPDATER_IDLE_MS);
    // Started before any byte arrives, so that a bootloader that stays silent also ends the run.
    mivo_event_loop_timer_start(updater->idle_timer, updater->idle_interval);

    updater->serial = mivo_hal_serial_control_acquire(MivoHalSerialIdUsart2);
    if(updater->serial == nullptr) {
        MIVO_LOG_E(SL_UPDATER_TAG, "Serial port is busy");
        // The timer is all that has been started at this point; the link and the co-processor are
        // still untouched.
        mivo_event_loop_timer_stop(updater->idle_timer);
        return SlUpdaterStatusFailure;
    }
    // Leftover bytes must go before reception starts, or the dialogue could match text of an
    // earlier run.
    mivo_stream_buffer_reset(updater->rx_stream);
    mivo_hal_serial_init(updater->serial, SL_UPDATER_BOOT_BAUD);
    mivo_hal_serial_set_rx_callback(updater->serial, on_serial_rx, updater);
    mivo_hal_serial_async_rx_start(updater->serial, false);
    mivo_event_loop_subscribe_stream_buffer(updater->event_loop, updater->rx_stream, MivoEventLoopEventIn,
        on_rx_stream, updater);

    // The link is paused before the reset takes its peer away.
    pause_intercom(updater);
    mivo_hal_power_reset_917(true);
    const uint8_t wake = 0x00;
    sl_updater_serial_send(updater, &wake, 1);
    mivo_event_loop_run(updater->event_loop);

    /* Whatever happened, the co-processor starts whatever image it holds. */
    mivo_hal_power_reset_917(false);
    mivo_event_loop_timer_stop(updater->idle_timer);
    mivo_event_loop_timer_stop(updater->progress_timer);
    // The dialogue normally unsubscribes when it stops the loop; this covers a loop that ended
    // with the subscription still in place.
    if(mivo_event_loop_is_subscribed(updater->event_loop, updater->rx_stream)) {
        mivo_event_loop_unsubscribe(updater->event_loop, updater->rx_stream);
    }
    mivo_hal_serial_async_rx_stop(updater->serial);
    mivo_hal_serial_set_rx_callback(updater->serial, nullptr, nullptr);
    mivo_hal_serial_control_release(updater->serial);
    updater->serial = nullptr;
    resume_intercom(updater);
    // The state alone decides the result. A time-out, an overflow or a Kermit error leaves the
    // state where the dialogue stood, which during an install is short of success and so counts as
    // a failure.
    return updater->state == Si917BootloaderStateInstallSuccess ? SlUpdaterStatusOk : SlUpdaterStatusFailure;
}

} // namespace

const SlUpdaterBaudRow* sl_updater_baud_row(uint8_t throttle) {
    return &kBaudRows[throttle < kBaudRowCount ? throttle : kBaudRowCount - 1];
}

uint8_t sl_updater_percent(uint64_t part, uint64_t whole) {
    // Must come first: with an empty whole the next line would otherwise report 100.
    if(whole == 0) return 0;
    uint64_t percent = part >= whole ? 100 : part * 100 / whole;
    return uint8_t(percent > 100 ? 100 : percent);
}

void sl_updater_report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent) {
    if(updater->progress_callback) updater->progress_callback(phase, percent, updater->progress_context);
}

size_t sl_updater_serial_send(SlUpdater* updater, const uint8_t* data, size_t length) {
    if(length == 0) return 0;
    size_t sent = mivo_hal_serial_tx(updater->serial, data, length, 1000);
    // Waits for the bytes to leave the port, because change_baud switches the line rate after
    // sending its choice.
    mivo_hal_serial_tx_wait_complete(updater->serial, 1000);
    return sent;
}

SlUpdater* sl_updater_alloc(void) {
    // Zeroed memory matters: a null `intercom` reads as "not paused" and a null progress_callback
    // as "no reports".
    auto* updater = static_cast<SlUpdater*>(calloc(1, sizeof(SlUpdater)));
    mivo_check(updater != nullptr);
    updater->event_loop = mivo_event_loop_alloc();
    updater->rx_stream = mivo_stream_buffer_alloc(SL_UPDATER_RX_BUFFER_SIZE, 1);
    updater->received = mivo_string_alloc();
    updater->idle_timer =
        mivo_event_loop_timer_alloc(updater->event_loop, on_idle_timer, MivoEventLoopTimerTypePeriodic, updater);
    updater->progress_timer =
        mivo_event_loop_timer_alloc(updater->event_loop, on_progress_timer, MivoEventLoopTimerTypePeriodic, updater);
    updater->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    updater->kermit = kermit_alloc(&kKermitIo, updater);
    updater->state = Si917BootloaderStateInit;
    return updater;
}

void sl_updater_free(SlUpdater* updater) {
    mivo_check(updater != nullptr);
    // Release runs from the users to what they use: the timers were allocated on the event loop,
    // so the loop goes after them.
    kermit_free(updater->kermit);
    mivo_record_close(RECORD_STORAGE);
    mivo_event_loop_timer_free(updater->progress_timer);
    mivo_event_loop_timer_free(updater->idle_timer);
    mivo_string_free(updater->received);
    mivo_stream_buffer_free(updater->rx_stream);
    mivo_event_loop_free(updater->event_loop);
    free(updater);
}

// Both values stay in force for later runs until replaced, so the context must outlive them.
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context) {
    updater->progress_callback = callback;
    updater->progress_context = context;
}

SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* image_path, bool is_stack_image,
    uint32_t install_timeout_seconds, uint8_t baud_throttle) {
    mivo_check(updater != nullptr && image_path != nullptr);
    updater->file = storage_file_alloc(updater->storage);
    // The file is opened before anything touches the co-processor, so a bad path leaves it
    // running. Any failure to open is reported as file not found.
    if(!storage_file_open(updater->file, image_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(SL_UPDATER_TAG, "Failed to open firmware file");
        storage_file_free(updater->file);
        updater->file = nullptr;
        return SlUpdaterStatusFileNotFound;
    }
    updater->file_size = storage_file_size(updater->file);
    updater->is_stack_image = is_stack_image;
    updater->install_timeout_seconds = install_timeout_seconds;
    updater->baud_throttle = baud_throttle;
    updater->version = nullptr;
    // The file stays open for the whole run, as kermit_read pulls the packets' data from it.
    SlUpdaterStatus status = run(updater, Si917BootloaderModeDefault);
    storage_file_close(updater->file);
    storage_file_free(updater->file);
    updater->file = nullptr;
    return status;
}

// Needs no image file: in probe mode the dialogue goes from the version text straight to the
// success state and does not reach the Kermit steps.
SlUpdaterStatus sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, MivoString* version) {
    mivo_check(updater != nullptr && version != nullptr);
    updater->baud_throttle = baud_throttle;
    updater->install_timeout_seconds = 0;
    updater->version = version;
    SlUpdaterStatus status = run(updater, Si917BootloaderModeProbe);
    // The string belongs to the caller, so the pointer is not kept beyond the run.
    updater->version = nullptr;
    return status;
}
