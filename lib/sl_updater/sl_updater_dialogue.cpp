/*
 * The menu walk. Each state waits for one text of the bootloader; once it is found, the received
 * text up to the end of that text is dropped and the rest is kept for the next state, as the
 * bootloader often sends its next prompt in the same burst.
 */
#include <cstdio>
#include <cstring>

#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "sl_updater_dialogue.h"

namespace {

constexpr uint32_t kImageTypePauseMs = 10;

void send_char(SlUpdater* updater, char c) {
    const uint8_t byte = uint8_t(c);
    sl_updater_serial_send(updater, &byte, 1);
}

/* True when `needle` was found; the text up to its end is then dropped. */
bool take(SlUpdater* updater, const char* needle) {
    size_t at = mivo_string_search_str(updater->received, needle);
    if(at == MIVO_STRING_FAILURE) return false;
    mivo_string_right(updater->received, at + strlen(needle));
    return true;
}

/* Probe: "BootLoader Version" and the text after it up to the end of its line (the menu lines
 * that may have come along with it are no part of the version). */
bool take_version(SlUpdater* updater) {
    size_t at = mivo_string_search_str(updater->received, "BootLoader Version");
    if(at == MIVO_STRING_FAILURE) return false;
    size_t cr = mivo_string_search_char(updater->received, '\r', at);
    if(cr == MIVO_STRING_FAILURE || cr <= at) return false;
    mivo_string_set_n(updater->version, updater->received, at, cr - at);
    mivo_string_reset(updater->received);
    return true;
}

void change_baud(SlUpdater* updater) {
    const SlUpdaterBaudRow* row = sl_updater_baud_row(updater->baud_throttle);
    send_char(updater, row->choice);
    char choice[2] = {row->choice, 0};
    MIVO_LOG_I(SL_UPDATER_TAG, "UART Baud Rate speed request sent: %s", choice);
    mivo_hal_serial_tx_wait_complete(updater->serial, 1000);
    mivo_hal_serial_set_baud_rate(updater->serial, row->baud);
    MIVO_LOG_I(SL_UPDATER_TAG, "Reference baud set %ld", long(row->baud));
    send_char(updater, 'U');
    if(mivo_hal_serial_set_auto_baud_rate(updater->serial, MivoHalSerialAutoBaudRateMode0x55Frame,
           SL_UPDATER_AUTO_BAUD_MS)) {
        MIVO_LOG_I(SL_UPDATER_TAG, "Baud rate auto set %ld", long(mivo_hal_serial_get_baud_rate(updater->serial)));
    } else {
        MIVO_LOG_W(SL_UPDATER_TAG, "Baud rate auto set failed");
    }
}

void finish(SlUpdater* updater, Si917BootloaderState state) {
    updater->state = state;
    sl_updater_dialogue_stop(updater);
}

/* One step on the received text; false when the state waits for more. */
bool step(SlUpdater* updater) {
    const bool stack = updater->is_stack_image;
    switch(updater->state) {
    case Si917BootloaderStateInit:
        if(!take(updater, "Enter 'U'")) return false;
        send_char(updater, 'U');
        MIVO_LOG_I(SL_UPDATER_TAG, "Leader sent: %c", 'U');
        updater->state = Si917BootloaderStateBoot;
        return true;
    case Si917BootloaderStateBoot:
        if(updater->mode == Si917BootloaderModeProbe) {
            if(!take_version(updater)) return false;
            MIVO_LOG_I(SL_UPDATER_TAG, "Probe success");
            /* The loop ends on the idle timer, as the bootloader falls silent. */
            updater->state = Si917BootloaderStateInstallSuccess;
            return false;
        }
        if(!take(updater, "Change UART Baud Rate\r\n")) return false;
        send_char(updater, 'b');
        MIVO_LOG_I(SL_UPDATER_TAG, "UART Baud Rate change request sent: %c", 'b');
        updater->state = Si917BootloaderStateChangeBaudRate;
        return true;
    case Si917BootloaderStateChangeBaudRate:
        if(!take(updater, "5 115200\r\n")) return false;
        change_baud(updater);
        updater->state = Si917BootloaderStateChangeBaudRateNewLeader;
        return false; /* waits for the next bytes */
    case Si917BootloaderStateChangeBaudRateNewLeader:
        send_char(updater, 'U');
        MIVO_LOG_I(SL_UPDATER_TAG, "New Leader sent: %c", 'U');
        updater->state = Si917BootloaderStateChangeBaudRateSuccess;
        return true;
    case Si917BootloaderStateChangeBaudRateSuccess:
        if(!take(updater, "Baud Rate was updated successfully!")) return false;
        MIVO_LOG_I(SL_UPDATER_TAG, "BL baud rate set to %ld", long(mivo_hal_serial_get_baud_rate(updater->serial)));
        updater->state = Si917BootloaderStateSetImageType;
        return true;
    case Si917BootloaderStateSetImageType: {
        if(!take(updater, "Enter Next Command")) return false;
        mivo_delay_ms(kImageTypePauseMs);
        char type = stack ? 'B' : '4';
        send_char(updater, type);
        MIVO_LOG_I(SL_UPDATER_TAG, "Image type set to: %c", type);
        updater->state = Si917BootloaderStateSetImageSlot;
        return true;
    }
    case Si917BootloaderStateSetImageSlot: {
        if(!take(updater, stack ? "Enter Wireless Image No(0-f)" : "Enter M4 Image No(1-f)")) return false;
        char slot = stack ? '0' : '1';
        send_char(updater, slot);
        MIVO_LOG_I(SL_UPDATER_TAG, "Image slot set to: %c", slot);
        updater->state = Si917BootloaderStateKermitInit;
        return true;
    }
    case Si917BootloaderStateKermitInit:
        if(!take(updater, stack ? "Send NWP firmware(*.rps) " : "Send MCU firmware(*.rps)")) return false;
        MIVO_LOG_W(SL_UPDATER_TAG, "Kermit init");
        updater->state = Si917BootloaderStateKermitSend;
        if(!kermit_start(updater->kermit, 2)) {
            MIVO_LOG_E(SL_UPDATER_TAG, "Kermit error");
            sl_updater_dialogue_stop(updater);
            return false;
        }
        return true;
    case Si917BootloaderStateKermitSend: {
        /* The packets' bytes go to the sender one at a time: what follows the last
         * acknowledgement is the bootloader's text again. */
        size_t used = 0;
        const size_t size = mivo_string_size(updater->received);
        const char* text = mivo_string_get_cstr(updater->received);
        while(used < size && kermit_is_active(updater->kermit)) {
            if(!kermit_feed_serial_data(updater->kermit, reinterpret_cast<const uint8_t*>(text + used), 1)) {
                MIVO_LOG_E(SL_UPDATER_TAG, "Kermit error");
                sl_updater_dialogue_stop(updater);
                return false;
            }
            used++;
        }
        mivo_string_right(updater->received, used);
        if(!kermit_is_done(updater->kermit)) return false;
        MIVO_LOG_I(SL_UPDATER_TAG, "Kermit upload complete");
        sl_updater_report(updater, SlUpdaterProgressPhaseAwaitingInstall, 0);
        updater->state = Si917BootloaderStateWaitInstall;
        return true;
    }
    case Si917BootloaderStateWaitInstall:
        if(take(updater, "Upgradation Successful")) {
            MIVO_LOG_W(SL_UPDATER_TAG, "Install success");
            finish(updater, Si917BootloaderStateInstallSuccess);
        } else if(take(updater, "Upgradation Failed")) {
            MIVO_LOG_E(SL_UPDATER_TAG, "Install failed");
            finish(updater, Si917BootloaderStateInstallFail);
        }
        return false;
    case Si917BootloaderStateInstallSuccess:
    case Si917BootloaderStateInstallFail: return false;
    default:
        MIVO_LOG_E(SL_UPDATER_TAG, "Invalid state: %d", int(updater->state));
        sl_updater_dialogue_stop(updater);
        return false;
    }
}

} // namespace

void sl_updater_dialogue_feed(SlUpdater* updater, const uint8_t* data, size_t size) {
    /* Bytes are kept as they come (Kermit packets carry control characters, never NUL bytes of
     * their own: a NUL from the line is dropped). */
    for(size_t i = 0; i < size; i++) {
        if(data[i] != 0) mivo_string_push_back(updater->received, char(data[i]));
    }
    if(mivo_string_size(updater->received) > SL_UPDATER_TEXT_MAX) {
        mivo_string_right(updater->received, mivo_string_size(updater->received) - SL_UPDATER_TEXT_MAX / 2);
    }
    while(mivo_event_loop_is_subscribed(updater->event_loop, updater->rx_stream) && step(updater)) {
    }
}

void sl_updater_dialogue_stop(SlUpdater* updater) {
    MIVO_LOG_I(SL_UPDATER_TAG, "Stopping event loop, state: %d", int(updater->state));
    if(mivo_event_loop_is_subscribed(updater->event_loop, updater->rx_stream)) {
        mivo_event_loop_unsubscribe(updater->event_loop, updater->rx_stream);
    }
    mivo_event_loop_stop(updater->event_loop);
}
