/*
 * Holds the registers of the DMA channels and moves their data when a peripheral asks for it. The
 * core's writes land in sim_gpdma_write, which arms a channel; a peripheral then calls take or
 * give with its request number, channel_for finds the channel that serves it, and move copies the
 * units, counts the block down and sets flags. A finished block reloads from its linked-list item
 * or stops the channel. One mutex guards the channels and listeners; interrupts are raised and
 * listeners called after it is released, because it is not recursive and they may come back here.
 */
#include "board/gpdma.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "board/nvic.h"

namespace {

// sim_gpdma_write indexes the listener tables with the REQSEL field of CTR2 without a check, so
// this must exceed the largest value that mask can give.
constexpr uint32_t kRequestCount = 128;
constexpr uint32_t kFlagMask = SimGpdmaCsrTcf | SimGpdmaCsrHtf | SimGpdmaCsrDtef | SimGpdmaCsrUlef |
                               SimGpdmaCsrUsef | SimGpdmaCsrSuspf | SimGpdmaCsrTof;
/* Flags and the interrupt-enable bit of each, same bit positions in CSR and CCR. */
constexpr uint32_t kInterruptFlags = kFlagMask;

// Registers are as wide as a host pointer because CSAR, CDAR and the link base hold real addresses
// of this process, which move and end_block dereference.
struct Channel {
    uintptr_t clbar = 0, csr = SimGpdmaCsrIdlef, ccr = 0, ctr1 = 0, ctr2 = 0, cbr1 = 0;
    uintptr_t csar = 0, cdar = 0, cllr = 0;
    uint32_t block_size = 0; /* BNDT at the start of the block: half-transfer point and reload */
    // Limits the half-transfer flag to once a block, even if the core clears it before the block
    // ends.
    bool half_reported = false;
};

// A null function means nobody listens. Entries are copied under the lock and called from the
// copy.
struct Listener {
    void (*function)(void*) = nullptr;
    void* context = nullptr;
};

std::mutex lock;
std::array<Channel, SimGpdmaChannelCount> channels;
std::array<Listener, kRequestCount> listeners;
std::array<Listener, kRequestCount> control_listeners;

void check_channel(uint32_t channel) {
    if(channel >= SimGpdmaChannelCount) {
        fprintf(stderr, "sim_gpdma: no channel %u\n", channel);
        _exit(1);
    }
}

// Callers compare this before and after a change and raise the interrupt only when it turns true,
// so a flag left standing does not raise again.
bool interrupt_due(const Channel& c) {
    return (c.csr & c.ccr & kInterruptFlags) != 0;
}

// The lowest-numbered match wins when several channels name the same request. A channel that is
// suspended, software-triggered or has a zero count is passed over; `number` is written only on a
// match.
Channel* channel_for(uint32_t request, uint32_t* number) {
    for(uint32_t i = 0; i < SimGpdmaChannelCount; i++) {
        Channel& c = channels[i];
        if((c.ccr & SimGpdmaCcrEn) && !(c.ccr & SimGpdmaCcrSusp) &&
            (c.ctr2 & SimGpdmaCtr2ReqselMask) == request && !(c.ctr2 & SimGpdmaCtr2Swreq) &&
            (c.cbr1 & SimGpdmaCbr1BndtMask) != 0) {
            *number = i;
            return &c;
        }
    }
    return nullptr;
}

// The two-bit field is the base-2 logarithm of the width: 0, 1 and 2 give 1, 2 and 4 bytes.
uint32_t width_of(uintptr_t ctr1, uint32_t shift) {
    return 1u << ((ctr1 >> shift) & 3u);
}

constexpr uintptr_t kCllrUpdateBits = SimGpdmaCllrUll | SimGpdmaCllrUda | SimGpdmaCllrUsa | SimGpdmaCllrUb1 |
                                      SimGpdmaCllrUt2 | SimGpdmaCllrUt1;

// Call it once CBR1 holds the new count, since the size is captured from there.
void start_block(Channel& c) {
    c.block_size = uint32_t(c.cbr1 & SimGpdmaCbr1BndtMask);
    c.half_reported = false;
}

/* End of a block: the linked-list item reloads the named registers, or the channel stops. The
 * list ends at a link register that is all zero: an item at the very start of its 64 KiB segment
 * has the address 0 and is an item like any other. */
void end_block(Channel& c) {
    // Set at the end of each block, also when a linked item follows, so a circular list reports
    // each lap.
    c.csr |= SimGpdmaCsrTcf;
    uintptr_t link = c.cllr;
    if((link & (SimGpdmaCllrLaMask | kCllrUpdateBits)) == 0) {
        c.ccr &= ~uintptr_t(SimGpdmaCcrEn);
        c.csr |= SimGpdmaCsrIdlef;
        return;
    }
    // The base register gives the upper address bits and the link the offset within 64 KiB: base
    // 0x20010000 with offset 0x120 gives 0x20010120.
    auto* item = reinterpret_cast<const uintptr_t*>((c.clbar & ~uintptr_t(0xFFFF)) |
                                                    (link & SimGpdmaCllrLaMask));
    bool block_reloaded = false;
    // The item is packed: a register whose update bit is clear takes no word in it. With just UB1
    // and ULL set, word 0 is CBR1 and word 1 is CLLR, so these tests must keep this order.
    if(link & SimGpdmaCllrUt1) c.ctr1 = *item++;
    if(link & SimGpdmaCllrUt2) c.ctr2 = *item++;
    if(link & SimGpdmaCllrUb1) { c.cbr1 = *item++; block_reloaded = true; }
    if(link & SimGpdmaCllrUsa) c.csar = *item++;
    if(link & SimGpdmaCllrUda) c.cdar = *item++;
    if(link & SimGpdmaCllrUll) c.cllr = *item++;
    // The count is zero here. Without this reload the channel would stay enabled but channel_for
    // would never pick it again.
    if(!block_reloaded) c.cbr1 = (c.cbr1 & ~uintptr_t(SimGpdmaCbr1BndtMask)) | c.block_size;
    start_block(c);
}

/* `bytes` moved: count them down and set the flags that fall due. */
void count_bytes(Channel& c, uint32_t bytes) {
    uint32_t left = uint32_t(c.cbr1 & SimGpdmaCbr1BndtMask);
    // Stops at zero instead of wrapping: 6 bytes left at width 4 are moved as two units, 8 bytes.
    left = left > bytes ? left - bytes : 0;
    c.cbr1 = (c.cbr1 & ~uintptr_t(SimGpdmaCbr1BndtMask)) | left;
    // Must come before end_block, which may start a new block with another size. One large move
    // can pass both points and set both flags: a block of 10 reports half once 5 or fewer bytes
    // are left.
    if(!c.half_reported && left <= c.block_size / 2) {
        c.half_reported = true;
        c.csr |= SimGpdmaCsrHtf;
    }
    if(left == 0) end_block(c);
}

/* Moves up to the end of the channel's block at once: a frame of the LED chain is 13,824 units.
 * Every unit of a call moves at the same moment, so the flags and the interrupt are those of
 * moving the units one by one. */
size_t move(uint32_t request, void* peripheral_data, size_t units, bool to_peripheral) {
    std::vector<uint32_t> irqs;
    size_t moved = 0;
    {
        std::lock_guard guard(lock);
        uint8_t* out = static_cast<uint8_t*>(peripheral_data);
        // Each pass handles at most one block. Asked for 100 units with a circular block of 60,
        // the passes move 60 and 40; if no channel is left, the returned count falls short.
        while(moved < units) {
            uint32_t number;
            Channel* c = channel_for(request, &number);
            if(!c) break;
            // The width is that of the memory side, and the peripheral's buffer is packed in units
            // of it.
            uint32_t width = to_peripheral ? width_of(c->ctr1, SimGpdmaCtr1SdwShift)
                                           : width_of(c->ctr1, SimGpdmaCtr1DdwShift);
            uint32_t left = uint32_t(c->cbr1 & SimGpdmaCbr1BndtMask);
            // Rounding up gives at least one unit for any nonzero count, so the loop advances and
            // `count - 1` below cannot wrap.
            size_t count = std::min(units - moved, size_t((left + width - 1) / width));
            uint8_t* here = out + moved * width;
            if(to_peripheral) {
                auto* from = reinterpret_cast<const uint8_t*>(c->csar);
                if(c->ctr1 & SimGpdmaCtr1Sinc) {
                    memcpy(here, from, count * width);
                    c->csar += count * width;
                } else {
                    for(size_t i = 0; i < count; i++) memcpy(here + i * width, from, width);
                }
            } else {
                auto* to = reinterpret_cast<uint8_t*>(c->cdar);
                if(c->ctr1 & SimGpdmaCtr1Dinc) {
                    memcpy(to, here, count * width);
                    c->cdar += count * width;
                } else {
                    // With a fixed destination each unit would overwrite the one before, so
                    // writing the last gives the same result.
                    memcpy(to, here + (count - 1) * width, width);
                }
            }
            bool was_due = interrupt_due(*c);
            count_bytes(*c, uint32_t(count * width));
            if(!was_due && interrupt_due(*c)) irqs.push_back(sim_gpdma_irq(number));
            moved += count;
        }
    }
    // A channel appears here at most once, as nothing clears its flags while the lock is held.
    for(uint32_t irq : irqs) sim_nvic_raise(irq);
    return moved;
}

} // namespace

uintptr_t sim_gpdma_read(uint32_t channel, SimGpdmaReg reg) {
    check_channel(channel);
    std::lock_guard guard(lock);
    const Channel& c = channels[channel];
    switch(reg) {
    case SimGpdmaCLBAR: return c.clbar;
    case SimGpdmaCFCR: return 0;
    case SimGpdmaCSR: return c.csr;
    case SimGpdmaCCR: return c.ccr;
    case SimGpdmaCTR1: return c.ctr1;
    case SimGpdmaCTR2: return c.ctr2;
    case SimGpdmaCBR1: return c.cbr1;
    case SimGpdmaCSAR: return c.csar;
    case SimGpdmaCDAR: return c.cdar;
    case SimGpdmaCLLR: return c.cllr;
    }
    return 0;
}

void sim_gpdma_write(uint32_t channel, SimGpdmaReg reg, uintptr_t value) {
    check_channel(channel);
    Listener notify{}, control{};
    bool raise = false;
    {
        std::lock_guard guard(lock);
        Channel& c = channels[channel];
        switch(reg) {
        case SimGpdmaCLBAR: c.clbar = value; break;
        // Writing 1 clears a flag. The idle flag is outside the mask, as it follows the channel's
        // state.
        case SimGpdmaCFCR: c.csr &= ~(value & kFlagMask); break;
        case SimGpdmaCSR: break;
        case SimGpdmaCCR: {
            // Taken before the reset branch, so a reset is reported too. The request comes from
            // CTR2 as it stands now, so CTR2 has to be written before CCR.
            control = control_listeners[c.ctr2 & SimGpdmaCtr2ReqselMask];
            if(value & SimGpdmaCcrReset) {
                /* A reset stops the channel and clears its flags; its set-up stays. */
                c.ccr &= ~uintptr_t(SimGpdmaCcrEn | SimGpdmaCcrSusp);
                c.csr = SimGpdmaCsrIdlef;
                break;
            }
            // Writing CCR again with EN still set, say to change interrupt enables, neither
            // restarts the block nor calls the request listener.
            bool enabling = (value & SimGpdmaCcrEn) && !(c.ccr & SimGpdmaCcrEn);
            bool suspending = (value & SimGpdmaCcrSusp) && !(c.ccr & SimGpdmaCcrSusp);
            bool was_due = interrupt_due(c);
            c.ccr = value;
            if(enabling) {
                c.csr &= ~uintptr_t(SimGpdmaCsrIdlef);
                // CBR1 must already be written: a count written after this leaves the half point
                // and the reload at the old size.
                start_block(c);
                notify = listeners[c.ctr2 & SimGpdmaCtr2ReqselMask];
            }
            if(suspending) c.csr |= SimGpdmaCsrSuspf | SimGpdmaCsrIdlef;
            if(!(value & SimGpdmaCcrSusp)) c.csr &= ~uintptr_t(SimGpdmaCsrSuspf);
            // Also catches an interrupt enable switched on while its flag is already set.
            raise = !was_due && interrupt_due(c);
            break;
        }
        case SimGpdmaCTR1: c.ctr1 = value; break;
        case SimGpdmaCTR2: c.ctr2 = value; break;
        case SimGpdmaCBR1: c.cbr1 = value; break;
        case SimGpdmaCSAR: c.csar = value; break;
        case SimGpdmaCDAR: c.cdar = value; break;
        case SimGpdmaCLLR: c.cllr = value; break;
        }
    }
    if(raise) sim_nvic_raise(sim_gpdma_irq(channel));
    // The peripheral may move the whole block inside this call, so the transfer can be over before
    // the core's register write returns.
    if(notify.function) notify.function(notify.context);
    if(control.function) control.function(control.context);
}

uint32_t sim_gpdma_irq(uint32_t channel) {
    check_channel(channel);
    // The interrupt numbers lie in two runs: channel 7 gives 36 and channel 8 gives 80.
    return channel < 8 ? 29 + channel : 80 + (channel - 8);
}

bool sim_gpdma_request_active(uint32_t request) {
    std::lock_guard guard(lock);
    uint32_t number;
    return channel_for(request, &number) != nullptr;
}

size_t sim_gpdma_request_room(uint32_t request) {
    std::lock_guard guard(lock);
    uint32_t number;
    Channel* c = channel_for(request, &number);
    if(!c) return 0;
    // No direction is passed in, so DREQ tells it: set means the peripheral is the destination and
    // memory is read at the source width.
    bool to_peripheral = (c->ctr2 & SimGpdmaCtr2Dreq) != 0;
    uint32_t width = to_peripheral ? width_of(c->ctr1, SimGpdmaCtr1SdwShift)
                                   : width_of(c->ctr1, SimGpdmaCtr1DdwShift);
    return (c->cbr1 & SimGpdmaCbr1BndtMask) / width;
}

size_t sim_gpdma_peripheral_take(uint32_t request, void* data, size_t units) {
    return move(request, data, units, true);
}

size_t sim_gpdma_peripheral_give(uint32_t request, const void* data, size_t units) {
    // Dropping const is sound because move only reads the buffer in this direction.
    return move(request, const_cast<void*>(data), units, false);
}

size_t sim_gpdma_peripheral_peek(uint32_t request, void* data, size_t units) {
    std::lock_guard guard(lock);
    uint32_t number;
    const Channel* c = channel_for(request, &number);
    if(!c) return 0;
    uint32_t width = width_of(c->ctr1, SimGpdmaCtr1SdwShift);
    size_t left = (c->cbr1 & SimGpdmaCbr1BndtMask) / width;
    size_t count = std::min(units, left);
    // Advances a local pointer, so CSAR stays put and the next take starts at the same unit.
    // Linked items are not followed.
    auto* from = reinterpret_cast<const uint8_t*>(c->csar);
    for(size_t i = 0; i < count; i++) {
        memcpy(static_cast<uint8_t*>(data) + i * width, from, width);
        if(c->ctr1 & SimGpdmaCtr1Sinc) from += width;
    }
    return count;
}

// Replaces any earlier listener of the request; a null function removes it.
void sim_gpdma_set_request_listener(uint32_t request, void (*listener)(void*), void* context) {
    if(request >= kRequestCount) {
        fprintf(stderr, "sim_gpdma: no request %u\n", request);
        _exit(1);
    }
    std::lock_guard guard(lock);
    listeners[request] = Listener{listener, context};
}

void sim_gpdma_set_control_listener(uint32_t request, void (*listener)(void*), void* context) {
    if(request >= kRequestCount) {
        fprintf(stderr, "sim_gpdma: no request %u\n", request);
        _exit(1);
    }
    std::lock_guard guard(lock);
    control_listeners[request] = Listener{listener, context};
}

// False also when an interrupt is enabled on a channel that is stopped, suspended or has nothing
// left to move.
bool sim_gpdma_request_interrupt_enabled(uint32_t request) {
    std::lock_guard guard(lock);
    uint32_t number;
    const Channel* c = channel_for(request, &number);
    return c && (c->ccr & kInterruptFlags) != 0;
}

// The listener tables are left alone, so peripherals stay connected across a reset.
void sim_gpdma_reset(void) {
    std::lock_guard guard(lock);
    channels = {};
    for(Channel& c : channels) c = Channel{};
}
