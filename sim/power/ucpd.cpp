/*
 * Models the USB-C controller between the core's register accesses and a simulated partner at the
 * far end of the cable. Partner messages queue on a wire and reach the core through DMA one at a
 * time, when the receiver is on and the previous one has been acknowledged. Core transmissions are
 * taken from DMA and handed to the partner's callbacks. State is changed under one lock;
 * interrupts and callbacks are carried out after it is released, since the lock is not recursive
 * and a callback may call back into the model.
 */
#include "power/ucpd.h"

#include <array>
#include <cstdio>
#include <deque>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "board/gpdma.h"
#include "board/nvic.h"

namespace {

constexpr size_t kMaxMessage = 32;
// The flags that can raise an interrupt and be cleared through ICR. SimUcpdRxerr is left out: it
// does neither and goes away together with SimUcpdRxmsgend.
constexpr uint32_t kStatusFlags = SimUcpdTxis | SimUcpdTxmsgdisc | SimUcpdTxmsgsent | SimUcpdTxmsgabt |
                                  SimUcpdHrstdisc | SimUcpdHrstsent | SimUcpdTxund | SimUcpdRxne |
                                  SimUcpdRxorddet | SimUcpdRxhrstdet | SimUcpdRxovr | SimUcpdRxmsgend |
                                  SimUcpdTypecevt1 | SimUcpdTypecevt2;
// Commands, not state: they are never stored, so CR reads them back as 0.
constexpr uint32_t kSelfClearing = SimUcpdCrTxsend | SimUcpdCrTxhrst;
// Line states are masked to 0 to 3, so this differs from every real one and forces a first report.
constexpr uint8_t kNotReported = 0xFF;

struct WireItem {
    bool hard_reset = false;
    std::vector<uint8_t> bytes;
};

struct Ucpd {
    uint32_t cfgr1 = 0, cfgr2 = 0, cr = 0, imr = 0, sr = 0;
    uint32_t tx_ordset = 0, tx_paysz = 0, rx_ordset = 0, rx_paysz = 0, pwr_ucpdr = 0;
    std::array<uint8_t, 2> cc{};
    /* What each Type-C detector last reported; a detector reports a change once it is on. */
    std::array<uint8_t, 2> reported{kNotReported, kNotReported};
    std::deque<WireItem> wire;
    // How many coming transmissions to refuse or to swallow.
    uint32_t discard = 0, stall = 0;
    bool corrupt_next = false;
    size_t transmitted = 0;
};

/* Work that leaves the model: done after the lock is released. */
struct Outcome {
    bool to_partner = false;
    std::vector<uint8_t> message;
    bool hard_reset_to_partner = false;
};

std::mutex lock;
Ucpd u;
const SimUcpdPartner* partner = nullptr;
void* partner_context = nullptr;

bool enabled() {
    return u.cfgr1 & SimUcpdCfgr1Ucpden;
}

bool cc_enabled(int line) {
    return (u.cr >> SimUcpdCrCcenableShift) & (1u << line);
}

bool detector_on(int line) {
    uint32_t disable = line == 0 ? SimUcpdCrCc1tcdis : SimUcpdCrCc2tcdis;
    return enabled() && cc_enabled(line) && !(u.cr & disable);
}

// Raises an event when a line differs from what was last reported. A change made while a detector
// is off is reported once it is on, but one that has reverted by then leaves no trace.
void run_detectors() {
    for(int line = 0; line < 2; line++) {
        if(!detector_on(line) || u.reported[line] == u.cc[line]) continue;
        u.reported[line] = u.cc[line];
        u.sr |= line == 0 ? SimUcpdTypecevt1 : SimUcpdTypecevt2;
    }
}

// The line states are merged in on reading, so they are always current and ICR cannot clear them.
// State 3 on CC1 appears as 0x30000.
uint32_t status_register() {
    uint32_t sr = u.sr;
    if(cc_enabled(0)) sr |= uint32_t(u.cc[0]) << SimUcpdSrVstateCc1Shift;
    if(cc_enabled(1)) sr |= uint32_t(u.cc[1]) << SimUcpdSrVstateCc2Shift;
    return sr;
}

/* Hands the core what waits on the wire, as far as it can take it. */
void deliver() {
    while(!u.wire.empty() && enabled() && (u.cr & SimUcpdCrPhyrxen)) {
        WireItem& item = u.wire.front();
        /* One thing at a time: what follows waits until the core has taken the last one. */
        if(u.sr & (SimUcpdRxmsgend | SimUcpdRxhrstdet)) return;
        if(item.hard_reset) {
            // If the core has not enabled this ordered set, the reset is consumed without a flag.
            if(u.cfgr1 & SimUcpdCfgr1RxordsetenHardReset) u.sr |= SimUcpdRxhrstdet;
            u.wire.pop_front();
            continue;
        }
        // The message stays on the wire until a receive channel is armed; on_rx_armed then tries
        // again.
        if(!(u.cfgr1 & SimUcpdCfgr1Rxdmaen) || !sim_gpdma_request_active(SimUcpdDmaRequestRx)) return;
        size_t moved = sim_gpdma_peripheral_give(SimUcpdDmaRequestRx, item.bytes.data(), item.bytes.size());
        u.rx_ordset = SimUcpdRxOrderedSetSop;
        u.rx_paysz = uint32_t(moved);
        u.sr |= SimUcpdRxorddet | SimUcpdRxmsgend;
        // The channel had less room than the message needed. The message still counts as received
        // and is not delivered a second time.
        if(moved < item.bytes.size()) u.sr |= SimUcpdRxovr | SimUcpdRxerr;
        if(u.corrupt_next) {
            u.corrupt_next = false;
            u.sr |= SimUcpdRxerr;
        }
        u.wire.pop_front();
    }
}

// Stalls are used up before discards. With one of each set, the first send leaves no flag at all,
// as if the controller hung, the second reports a discard and the third goes out.
void transmit(Outcome& out) {
    if(!enabled()) return;
    if(u.stall > 0) {
        u.stall--;
        return;
    }
    if(u.discard > 0) {
        u.discard--;
        u.sr |= SimUcpdTxmsgdisc;
        return;
    }
    size_t size = u.tx_paysz & 0x3FF;
    std::vector<uint8_t> bytes(size);
    size_t moved = 0;
    if(size > 0 && (u.cfgr1 & SimUcpdCfgr1Txdmaen)) moved = sim_gpdma_peripheral_take(SimUcpdDmaRequestTx, bytes.data(), size);
    // An empty message, DMA switched off or too few bytes all end as an underrun, and nothing
    // reaches the partner.
    if(size == 0 || moved < size) {
        u.sr |= SimUcpdTxund | SimUcpdTxmsgabt;
        return;
    }
    u.sr |= SimUcpdTxmsgsent;
    // Other ordered sets count as sent for the core, but the partner does not get them and they
    // are not counted.
    if((u.tx_ordset & 0xFFFFF) != SimUcpdOrderedSetSop) return;
    u.transmitted++;
    out.to_partner = true;
    out.message = std::move(bytes);
}

void write_cr(uint32_t value, Outcome& out) {
    u.cr = value & ~kSelfClearing;
    if(value & SimUcpdCrTxhrst && enabled()) {
        u.sr |= SimUcpdHrstsent;
        out.hard_reset_to_partner = true;
    }
    if(value & SimUcpdCrTxsend) transmit(out);
    // The new value may have switched on a line or the receiver, so pending changes and messages
    // are looked at again.
    run_detectors();
    deliver();
}

bool interrupt_due() {
    return (u.sr & u.imr & kStatusFlags) != 0;
}

void on_rx_armed(void*) {
    bool raise;
    {
        std::lock_guard guard(lock);
        deliver();
        raise = interrupt_due();
    }
    // Raised after the lock is released, so an interrupt handler can use the registers.
    if(raise) sim_nvic_raise(SimUcpdIrq);
}

void ensure_setup() {
    static std::once_flag once;
    std::call_once(once, [] { sim_gpdma_set_request_listener(SimUcpdDmaRequestRx, on_rx_armed, nullptr); });
}

void finish(bool raise, const Outcome& out) {
    if(raise) sim_nvic_raise(SimUcpdIrq);
    const SimUcpdPartner* p;
    void* context;
    {
        // The partner is copied under the lock and called without it, so its callback can answer
        // with sim_ucpd_send. A call may therefore still reach a partner that was replaced just
        // now.
        std::lock_guard guard(lock);
        p = partner;
        context = partner_context;
    }
    if(!p) return;
    if(out.hard_reset_to_partner && p->on_hard_reset) p->on_hard_reset(context);
    if(out.to_partner && p->on_message) p->on_message(out.message.data(), out.message.size(), context);
}

} // namespace

// Reading has no side effects. The data registers return 0 because message bytes travel through
// DMA only.
uint32_t sim_ucpd_read(SimUcpdReg reg) {
    ensure_setup();
    std::lock_guard guard(lock);
    switch(reg) {
    case SimUcpdCFGR1: return u.cfgr1;
    case SimUcpdCFGR2: return u.cfgr2;
    case SimUcpdCR: return u.cr;
    case SimUcpdIMR: return u.imr;
    case SimUcpdSR: return status_register();
    case SimUcpdICR: return 0;
    case SimUcpdTX_ORDSET: return u.tx_ordset;
    case SimUcpdTX_PAYSZ: return u.tx_paysz;
    case SimUcpdTXDR: return 0;
    case SimUcpdRX_ORDSET: return u.rx_ordset;
    case SimUcpdRX_PAYSZ: return u.rx_paysz;
    case SimUcpdRXDR: return 0;
    case SimUcpdPWR_UCPDR: return u.pwr_ucpdr;
    }
    return 0;
}

void sim_ucpd_write(SimUcpdReg reg, uint32_t value) {
    ensure_setup();
    Outcome out;
    bool raise;
    {
        std::lock_guard guard(lock);
        switch(reg) {
        case SimUcpdCFGR1:
            u.cfgr1 = value;
            if(!enabled()) {
                /* Disabling the block clears its state, as on the chip. */
                u.sr = 0;
                // Both lines are reported afresh after the next enable, even if the cable did not
                // move.
                u.reported = {kNotReported, kNotReported};
            }
            run_detectors();
            deliver();
            break;
        case SimUcpdCFGR2: u.cfgr2 = value; break;
        case SimUcpdCR: write_cr(value, out); break;
        case SimUcpdIMR: u.imr = value; break;
        case SimUcpdSR: break;
        case SimUcpdICR:
            // Acknowledging a finished message or a hard reset makes room for the next item, which
            // deliver may hand over within this same write.
            u.sr &= ~(value & kStatusFlags);
            if(value & SimUcpdRxmsgend) u.sr &= ~uint32_t(SimUcpdRxerr);
            deliver();
            break;
        case SimUcpdTX_ORDSET: u.tx_ordset = value; break;
        case SimUcpdTX_PAYSZ: u.tx_paysz = value; break;
        case SimUcpdTXDR: break;
        case SimUcpdRX_ORDSET:
        case SimUcpdRX_PAYSZ:
        case SimUcpdRXDR: break;
        case SimUcpdPWR_UCPDR: u.pwr_ucpdr = value; break;
        }
        // Evaluated after every write, so unmasking a flag that is already set raises the
        // interrupt, and so does clearing one flag while another is still due.
        raise = interrupt_due();
    }
    finish(raise, out);
}

// Only the pointer is kept, so the table must outlive its use; null disconnects the partner.
void sim_ucpd_set_partner(const SimUcpdPartner* p, void* context) {
    std::lock_guard guard(lock);
    partner = p;
    partner_context = context;
}

void sim_ucpd_set_cc(uint8_t cc1_vstate, uint8_t cc2_vstate) {
    ensure_setup();
    bool raise;
    {
        std::lock_guard guard(lock);
        u.cc = {uint8_t(cc1_vstate & 3), uint8_t(cc2_vstate & 3)};
        run_detectors();
        raise = interrupt_due();
    }
    if(raise) sim_nvic_raise(SimUcpdIrq);
}

void sim_ucpd_send(const uint8_t* data, size_t size) {
    // A message needs at least its two-byte header; anything outside the limits ends the process.
    if(size < 2 || size > kMaxMessage) {
        fprintf(stderr, "sim_ucpd: a message of %zu bytes\n", size);
        _exit(1);
    }
    ensure_setup();
    bool raise;
    {
        std::lock_guard guard(lock);
        // The bytes are copied, so the caller may reuse its buffer at once.
        u.wire.push_back(WireItem{false, std::vector<uint8_t>(data, data + size)});
        deliver();
        raise = interrupt_due();
    }
    if(raise) sim_nvic_raise(SimUcpdIrq);
}

void sim_ucpd_send_hard_reset(void) {
    ensure_setup();
    bool raise;
    {
        std::lock_guard guard(lock);
        /* A hard reset overtakes whatever the partner still had to say. */
        u.wire.clear();
        u.wire.push_back(WireItem{true, {}});
        deliver();
        raise = interrupt_due();
    }
    if(raise) sim_nvic_raise(SimUcpdIrq);
}

void sim_ucpd_flush(void) {
    std::lock_guard guard(lock);
    // Drops what is still waiting; a message already handed over keeps its flags.
    u.wire.clear();
}

size_t sim_ucpd_pending(void) {
    std::lock_guard guard(lock);
    return u.wire.size();
}

void sim_ucpd_discard_transmissions(uint32_t count) {
    std::lock_guard guard(lock);
    // Replaces any count left over, it does not add to it.
    u.discard = count;
}

void sim_ucpd_stall_transmissions(uint32_t count) {
    std::lock_guard guard(lock);
    u.stall = count;
}

void sim_ucpd_corrupt_next_reception(void) {
    std::lock_guard guard(lock);
    // Lasts until the next message is delivered; a hard reset does not use it up.
    u.corrupt_next = true;
}

size_t sim_ucpd_transmitted_count(void) {
    std::lock_guard guard(lock);
    return u.transmitted;
}

void sim_ucpd_reset(void) {
    ensure_setup();
    std::lock_guard guard(lock);
    std::array<uint8_t, 2> cc = u.cc;
    // Also drops the wire, the fault settings and the transmit count, while the partner stays
    // connected.
    u = Ucpd{};
    u.cc = cc; /* the cable stays as it is */
}
