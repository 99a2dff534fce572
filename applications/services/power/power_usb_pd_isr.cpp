/* The Power Delivery sink's interrupt side and transmitter. The handler only posts to the
 * engine's queue (never waiting) and acknowledges received messages with GoodCRC at once, as
 * the protocol's timing asks; every decision is taken on the owner's thread. */
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo_hal_ucpd.h"
#include "power_usb_pd_i.h"
#include "power_usb_pd_message.h"

namespace {

constexpr const char* kTag = "UsbPD";
/* Longer than any message takes on the wire; after it the transmitter counts as lost. */
constexpr uint32_t kTxIdleWaitMs = 50;
constexpr uint32_t kTxDoneFlags = MivoHalUcpdFlagTxMsgSent | MivoHalUcpdFlagTxMsgDisc | MivoHalUcpdFlagTxMsgAbt;
constexpr uint32_t kTxFailedFlags = MivoHalUcpdFlagTxMsgDisc | MivoHalUcpdFlagTxMsgAbt;

void post(PowerUsbPd* pd, const PdMessage& message) {
    /* From the interrupt: a full queue loses the event rather than stalling the interrupt. */
    mivo_message_queue_put(pd->queue, &message, 0);
}

void on_typec_event(PowerUsbPd* pd) {
    mivo_hal_ucpd_clear(MivoHalUcpdFlagTypeCEvents);
    MivoHalUcpdVstate cc1, cc2;
    mivo_hal_ucpd_get_cc_states(&cc1, &cc2);
    /* Sampled at most once per poll: the poll switches the detectors on again. */
    mivo_hal_ucpd_set_typec_detectors(false);
    if(cc1 == pd->last_cc1 && cc2 == pd->last_cc2) return;
    pd->last_cc1 = cc1;
    pd->last_cc2 = cc2;
    PdMessage message{};
    message.event = PdEventIdCCState;
    message.cc_state = {cc1, cc2};
    post(pd, message);
}

void on_tx_done(PowerUsbPd* pd, uint32_t flags) {
    mivo_hal_ucpd_clear(flags & kTxDoneFlags);
    bool was_goodcrc = pd->goodcrc_in_flight.exchange(false);
    if((flags & kTxFailedFlags) && !was_goodcrc) {
        PdMessage message{};
        message.event = PdEventIdTxFailed;
        message.tx_failed.sequence = pd->tx_sequence.load();
        post(pd, message);
    }
    /* Sent, discarded or aborted: the transmitter is free again in every case. */
    mivo_semaphore_release(pd->tx_idle);
}

void send_goodcrc(PowerUsbPd* pd, uint8_t message_id) {
    if(mivo_semaphore_acquire(pd->tx_idle, 0) != MivoStatusOk) return;
    uint16_t header = power_pd::sink_header(power_pd::ControlGoodCrc, pd->source_revision.load(), message_id, 0);
    pd->goodcrc_buffer[0] = uint8_t(header);
    pd->goodcrc_buffer[1] = uint8_t(header >> 8);
    pd->goodcrc_in_flight = true;
    mivo_hal_ucpd_transmit(pd->goodcrc_buffer, sizeof(pd->goodcrc_buffer));
}

void on_message_end(PowerUsbPd* pd, uint32_t status) {
    /* The buffer is read before the flag is cleared: a cleared flag lets the next message in. */
    mivo_hal_ucpd_rx_stop();
    size_t size = mivo_hal_ucpd_rx_size();
    if(size > sizeof(pd->rx_buffer)) size = sizeof(pd->rx_buffer);
    PdMessage message{};
    memcpy(message.rx_done.data, pd->rx_buffer, sizeof(message.rx_done.data));
    mivo_hal_ucpd_clear(MivoHalUcpdFlagRxMsgEnd | MivoHalUcpdFlagRxOvr);
    if(status & MivoHalUcpdFlagRxErr) {
        message.event = PdEventIdRxError;
        post(pd, message);
    } else {
        message.event = PdEventIdRxDone;
        message.rx_done.ordered_set = pd->rx_ordered_set;
        message.rx_done.size = uint8_t(size);
        bool posted = mivo_message_queue_put(pd->queue, &message, 0) == MivoStatusOk;
        if(posted && size >= 2 && pd->rx_ordered_set == MivoHalUcpdRxOrderedSetSop) {
            power_pd::Header header = power_pd::decode_header(power_pd::read_u16(pd->rx_buffer));
            if(power_pd::needs_goodcrc(header)) {
                pd->source_revision = header.revision;
                send_goodcrc(pd, header.message_id);
            }
        }
    }
    mivo_hal_ucpd_rx_start(pd->rx_buffer, sizeof(pd->rx_buffer));
}

} // namespace

void power_usb_pd_isr(void* context) {
    auto* pd = static_cast<PowerUsbPd*>(context);
    uint32_t status = mivo_hal_ucpd_get_status();
    uint32_t flags = status & pd->irq_mask;
    if(flags & MivoHalUcpdFlagTypeCEvents) on_typec_event(pd);
    /* The transmitter first: a message that just ended frees it for the GoodCRC below. */
    if(flags & kTxDoneFlags) on_tx_done(pd, flags);
    /* A hard reset goes before a message seen in the same interrupt: that one came after it. */
    if(flags & MivoHalUcpdFlagRxHrstDet) {
        mivo_hal_ucpd_clear(MivoHalUcpdFlagRxHrstDet);
        PdMessage message{};
        message.event = PdEventIdHrst;
        post(pd, message);
    }
    if(flags & MivoHalUcpdFlagRxOrdDet) {
        mivo_hal_ucpd_clear(MivoHalUcpdFlagRxOrdDet);
        pd->rx_ordered_set = mivo_hal_ucpd_rx_ordered_set();
    }
    if(flags & MivoHalUcpdFlagRxMsgEnd) on_message_end(pd, status);
}

void power_usb_pd_transmit(PowerUsbPd* pd, uint8_t type, const uint32_t* objects, size_t count) {
    mivo_assert(pd && count <= 7);
    uint16_t header = power_pd::sink_header(type, pd->source_revision.load(), pd->tx_message_id, uint8_t(count));
    pd->tx_buffer[0] = uint8_t(header);
    pd->tx_buffer[1] = uint8_t(header >> 8);
    for(size_t i = 0; i < count; i++) {
        for(size_t b = 0; b < 4; b++) pd->tx_buffer[2 + 4 * i + b] = uint8_t(objects[i] >> (8 * b));
    }
    pd->tx_length = 2 + 4 * count;
    pd->tx_retries = 0;
    pd->tx_sequence++;
    power_usb_pd_retransmit(pd);
}

void power_usb_pd_retransmit(PowerUsbPd* pd) {
    mivo_assert(pd && pd->tx_length >= 2);
    if(mivo_semaphore_acquire(pd->tx_idle, kTxIdleWaitMs) != MivoStatusOk) {
        /* The last message never finished (no sent, discarded or aborted flag): send anyway. */
        MIVO_LOG_W(kTag, "TX still busy, sending anyway");
        pd->goodcrc_in_flight = false;
    }
    mivo_hal_ucpd_transmit(pd->tx_buffer, pd->tx_length);
}
