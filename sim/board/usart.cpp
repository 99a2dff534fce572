/*
 * Models serial ports as register sets whose bytes travel over a host socket, to the console, or
 * nowhere. For a socket port, register writes and DMA requests wake a detached worker, which takes
 * outgoing bytes under the port's lock, sends them with the lock released, then reads what arrived
 * into DMA or the FIFO. Register calls and the worker share the Port under that lock; pin changes,
 * console output and interrupts follow once it is released. A busy hold keeps the kernel's clock
 * from passing between a register access and the worker's reaction to it, and a worker pass that
 * moves nothing gives it back.
 */
#include "board/usart.h"

#include <pthread.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "board/console.h"
#include "board/gpdma.h"
#include "board/gpio.h"
#include "board/nvic.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kKernelClockHz = 160000000u;
constexpr size_t kFifoDepth = 8;
// The most bytes one worker pass reads from the link or takes from a DMA channel; more work waits
// for the next pass.
constexpr size_t kChunk = 4096;

// Decides who moves the bytes: Socket ports have a worker thread, Console ports write in the
// caller's thread, None ports discard what is sent.
enum class Link { None, Socket, Console };

// With `present` false, port and pin mean nothing: they read as port 0, pin 0, which is a real
// pin, so test `present` first.
struct PinRef {
    bool present;
    uint32_t port, pin;
};

// Fixed facts of one port, indexed by SimUsartId: the interrupt to raise, the DMA request numbers
// that select its channels, and the pins it drives or watches.
struct Wiring {
    Link link;
    uint32_t irq;
    uint32_t dma_tx, dma_rx;
    PinRef tx, rts, cts;
};

constexpr PinRef kNoPin{false, 0, 0};
constexpr uint32_t kPortA = 0;
constexpr uint32_t kPortB = 1;
constexpr uint32_t kPortC = 2;

/* The board: which far end each port has. */
constexpr std::array<Wiring, SimUsartCount> kWiring = {{
    {Link::Socket, 61, 25, 24, {true, kPortB, 6}, {true, kPortB, 3}, {true, kPortB, 4}},
    {Link::Socket, 62, 27, 26, {true, kPortA, 2}, kNoPin, kNoPin},
    {Link::None, 63, 29, 28, kNoPin, kNoPin, kNoPin},
    {Link::None, 64, 31, 30, kNoPin, kNoPin, kNoPin},
    {Link::None, 65, 33, 32, kNoPin, kNoPin, kNoPin},
    {Link::Console, 126, 122, 121, {true, kPortC, 3}, kNoPin, kNoPin},
}};

// `lock` guards the registers, flags, queues and hold state. The descriptors are set once in
// ensure_setup before the worker starts, which is why the worker may use them without the lock;
// they stay -1 on a port without a socket.
struct Port {
    SimUsartId id{};
    std::mutex lock;
    std::condition_variable progress;
    uint32_t cr1 = 0, cr2 = 0, cr3 = 0, brr = 0, presc = 0;
    uint32_t flags = SimUsartIsrTc; /* latched flags: PE FE NE ORE IDLE TC ABRE ABRF */
    uint32_t pending_errors = 0;
    std::deque<uint8_t> rx;
    std::deque<uint8_t> tx;
    // True from the moment the worker takes bytes until they are sent; the FIFO is already empty
    // then, so this alone keeps BUSY set.
    bool tx_in_flight = false;
    bool abr_waiting = false;
    uint32_t peer_baud = 0;
    bool busy_held = false;
    uint64_t holds_taken = 0; /* tells a hold taken since the worker last looked */
    bool rts_high = false;
    int device_fd = -1, peer_fd = -1, wake_fd = -1;
    bool worker_started = false;
};

/* Never destroyed: the workers run on while the process exits. Each port has its number from
 * the start, since the workers read it without the port's lock. */
std::array<Port, SimUsartCount>& all_ports() {
    static std::array<Port, SimUsartCount>& ports = []() -> std::array<Port, SimUsartCount>& {
        auto* made = new std::array<Port, SimUsartCount>;
        for(uint32_t i = 0; i < SimUsartCount; i++) (*made)[i].id = SimUsartId(i);
        return *made;
    }();
    return ports;
}
// Serialises first use of the ports. It is separate from the port's lock because setup drives
// pins, and pin watchers may take the port's lock.
std::mutex setup_lock;

const Wiring& wiring(const Port& p) {
    return kWiring[p.id];
}

// The cast turns a negative id into a huge number, so one comparison catches both ends of the
// range. A bad id ends the process.
Port& port(SimUsartId id) {
    if(uint32_t(id) >= SimUsartCount) {
        fprintf(stderr, "sim_usart: no port %d\n", int(id));
        _exit(1);
    }
    return all_ports()[id];
}

bool enabled(const Port& p, uint32_t direction) {
    return (p.cr1 & SimUsartCr1Ue) && (p.cr1 & direction);
}

// With the FIFO off a single byte is held each way, so every full, empty and room test goes
// through this.
size_t fifo_depth(const Port& p) {
    return (p.cr1 & SimUsartCr1Fifoen) ? kFifoDepth : 1;
}

// At most one kernel hold is open per port, however many callers ask. The counter rises even when
// the hold is already open, so the worker can tell that new work came in after its last look. Call
// with the port's lock held.
void hold_busy(Port& p) {
    p.holds_taken++;
    if(!p.busy_held) {
        p.busy_held = true;
        kernel_world_busy_begin();
    }
}

void drop_busy(Port& p) {
    if(p.busy_held) {
        p.busy_held = false;
        kernel_world_busy_end();
    }
}

// The event counter remembers a wake sent while the worker is busy, so its next poll returns at
// once; several wakes merge into one pass.
void wake_worker(Port& p) {
    if(p.wake_fd >= 0) {
        uint64_t one = 1;
        ssize_t ignored = write(p.wake_fd, &one, sizeof(one));
        (void)ignored;
    }
}

/* Interrupt sources that are set now. */
bool interrupt_due(const Port& p) {
    uint32_t errors = p.flags & (SimUsartIsrFe | SimUsartIsrNe | SimUsartIsrOre);
    return ((p.cr1 & SimUsartCr1Rxneie) && (!p.rx.empty() || (p.flags & SimUsartIsrOre))) ||
           ((p.cr1 & SimUsartCr1Tcie) && (p.flags & SimUsartIsrTc)) ||
           ((p.cr1 & SimUsartCr1Txeie) && p.tx.size() < fifo_depth(p)) ||
           ((p.cr1 & SimUsartCr1Peie) && (p.flags & SimUsartIsrPe)) ||
           ((p.cr3 & SimUsartCr3Eie) && errors);
}

/* RTS goes high while the receiver has no room (with RTS flow control on). Returns whether the
 * pin must change; the caller applies it with apply_rts once the port's lock is released, since
 * watchers of the pin may call back into the port. */
bool update_rts(Port& p, size_t room) {
    if(!wiring(p).rts.present) return false;
    // Example: FIFO off, one byte waiting and no DMA gives room 0, so RTS goes high; reading that
    // byte makes room 1 and RTS falls. With RTS flow control off the pin is kept low.
    bool high = (p.cr3 & SimUsartCr3Rtse) ? room == 0 : false;
    if(high == p.rts_high) return false;
    p.rts_high = high;
    return true;
}

void apply_rts(const Port& p, bool high) {
    const Wiring& w = wiring(p);
    sim_gpio_set_peripheral_level(w.rts.port, w.rts.pin, high);
}

size_t rx_room(const Port& p) {
    // Turning the FIFO off can leave more bytes held than the new depth of 1; the test keeps the
    // unsigned subtraction from wrapping to a huge room. Example: FIFO on with 3 bytes held and a
    // DMA channel with room for 100 gives 5 + 100 = 105.
    size_t room = p.rx.size() < fifo_depth(p) ? fifo_depth(p) - p.rx.size() : 0;
    if(p.cr3 & SimUsartCr3Dmar) room += sim_gpdma_request_room(wiring(p).dma_rx);
    return room;
}

/* One byte off the line. */
void receive(Port& p, uint8_t byte) {
    // A receiver that is off drops the byte and leaves injected errors and an armed baud detection
    // for the first byte it does take.
    if(!enabled(p, SimUsartCr1Re)) return;
    if(p.abr_waiting) {
        p.abr_waiting = false;
        uint32_t divisor_clock = kKernelClockHz;
        // A peer rate of 0 fails here and sets the error flag too. Example: 115200 gives 160000000
        // / 115200 = 1388. The upper limit, 10000000, keeps the divisor at 16 or more.
        if(p.peer_baud >= 300 && p.peer_baud <= divisor_clock / 16) {
            p.brr = divisor_clock / p.peer_baud;
            p.flags |= SimUsartIsrAbrf;
        } else {
            p.flags |= SimUsartIsrAbrf | SimUsartIsrAbre;
        }
    }
    p.flags |= p.pending_errors;
    p.pending_errors = 0;
    // DMA gets the byte directly only when the FIFO is empty; otherwise it would overtake older
    // bytes still waiting there.
    if(p.rx.empty() && (p.cr3 & SimUsartCr3Dmar) &&
        sim_gpdma_peripheral_give(wiring(p).dma_rx, &byte, 1) == 1) {
        return;
    }
    if(p.rx.size() < fifo_depth(p)) {
        p.rx.push_back(byte);
    } else {
        // The new byte is the one lost; those already held stay readable.
        p.flags |= SimUsartIsrOre;
    }
}

/* Bytes held in the FIFO go to a receive DMA channel as soon as one runs. */
void drain_fifo_to_dma(Port& p) {
    if(!(p.cr3 & SimUsartCr3Dmar)) return;
    while(!p.rx.empty()) {
        uint8_t byte = p.rx.front();
        if(sim_gpdma_peripheral_give(wiring(p).dma_rx, &byte, 1) != 1) break;
        p.rx.pop_front();
    }
}

// The pin is active low. A port without a CTS pin, or with CTS flow control off, may send at any
// time.
bool cts_allows(const Port& p) {
    const Wiring& w = wiring(p);
    if(!(p.cr3 & SimUsartCr3Ctse) || !w.cts.present) return true;
    return !sim_gpio_level(w.cts.port, w.cts.pin);
}

/* What the transmitter sends now: its FIFO, then what a DMA channel hands it. */
std::vector<uint8_t> take_tx(Port& p) {
    std::vector<uint8_t> out;
    if(!enabled(p, SimUsartCr1Te) || !cts_allows(p)) return out;
    out.assign(p.tx.begin(), p.tx.end());
    p.tx.clear();
    if(p.cr3 & SimUsartCr3Dmat) {
        size_t old = out.size();
        out.resize(old + kChunk);
        size_t got = sim_gpdma_peripheral_take(wiring(p).dma_tx, out.data() + old, kChunk);
        out.resize(old + got);
    }
    return out;
}

// One send may take only part of the data, hence the loop. MSG_NOSIGNAL turns a closed far end
// into an error return instead of a signal that would end the process. It can block, so call it
// without the port's lock.
void write_all(int fd, const std::vector<uint8_t>& data) {
    size_t done = 0;
    while(done < data.size()) {
        ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if(n < 0) {
            if(errno == EINTR) continue;
            return; /* the far end is gone: the bytes are lost on the wire */
        }
        done += size_t(n);
    }
}

void finish_tx(Port& p) {
    p.tx_in_flight = false;
    // A byte written to TDR while the last batch was being sent is still queued, so transmission
    // is not complete yet.
    if(p.tx.empty()) p.flags |= SimUsartIsrTc;
}

// Each pass sends, receives, updates RTS and raises the interrupt, in that order. After a pass
// that moved bytes it goes round again without sleeping; only an idle pass drops the busy hold and
// waits in poll.
void worker(Port* pp) {
    pthread_setname_np(pthread_self(), "usart");
    Port& p = *pp;
    for(;;) {
        std::vector<uint8_t> out;
        {
            std::lock_guard guard(p.lock);
            out = take_tx(p);
            if(!out.empty()) p.tx_in_flight = true;
        }
        if(!out.empty()) write_all(p.device_fd, out);

        bool moved = !out.empty();
        bool raise = false;
        bool want_read;
        bool rts_changed;
        bool rts_high;
        bool drop_after_rts = false;
        uint64_t holds_seen = 0;
        {
            std::lock_guard guard(p.lock);
            bool was_due = interrupt_due(p);
            if(!out.empty()) finish_tx(p);
            drain_fifo_to_dma(p);
            bool receiving = enabled(p, SimUsartCr1Re);
            bool flow = (p.cr3 & SimUsartCr3Rtse) != 0;
            // A receiver that is off counts as having no room, so with RTS flow control on its RTS
            // pin goes high.
            size_t room = receiving ? rx_room(p) : 0;
            /* Without flow control the line delivers regardless of room; a port that is off
             * still sees the bytes go by. */
            size_t wanted = (!receiving || !flow) ? kChunk : std::min(room, kChunk);
            if(wanted > 0) {
                uint8_t buffer[kChunk];
                // Does not block, since the lock is held; with nothing to read n is negative and
                // the loop below is skipped.
                ssize_t n = recv(p.device_fd, buffer, wanted, MSG_DONTWAIT);
                for(ssize_t i = 0; i < n; i++) receive(p, buffer[i]);
                if(n > 0) {
                    /* Held until an idle pass, after the interrupt below is raised. */
                    hold_busy(p);
                    moved = true;
                }
                room = receiving ? rx_room(p) : 0;
            }
            rts_changed = update_rts(p, room);
            rts_high = p.rts_high;
            raise = !was_due && interrupt_due(p);
            // take_tx emptied the FIFO before was_due was computed, so a TXE interrupt may already
            // have counted as due. Without this line the comparison above would miss it and the
            // firmware would never be asked for more bytes.
            if(!out.empty() && interrupt_due(p)) raise = true;
            want_read = !receiving || !flow || room > 0;
            if(!moved) {
                bool tx_waiting = !p.tx.empty() && cts_allows(p) && enabled(p, SimUsartCr1Te);
                /* A change of RTS is a change the far end acts on: the clock stays held until the
                 * pin has moved and its watchers have seen it. */
                if(!tx_waiting && rts_changed) {
                    drop_after_rts = true;
                    holds_seen = p.holds_taken;
                } else if(!tx_waiting) {
                    drop_busy(p);
                }
            }
            // Wakes sim_usart_peer_send, which checks again whether its bytes were taken.
            p.progress.notify_all();
        }
        if(rts_changed) apply_rts(p, rts_high);
        if(drop_after_rts) {
            std::lock_guard guard(p.lock);
            // A hold taken since the lock was released belongs to new work; dropping it would let
            // time pass before the worker had seen that work.
            if(p.holds_taken == holds_seen) drop_busy(p);
        }
        if(raise) sim_nvic_raise(wiring(p).irq);
        if(moved) continue;

        // When flow control forbids reading, the link is not polled for input: its unread bytes
        // would make poll return at once, again and again. A register access or DMA request wakes
        // the worker through wake_fd instead.
        pollfd fds[2] = {{p.wake_fd, POLLIN, 0}, {p.device_fd, short(want_read ? POLLIN : 0), 0}};
        poll(fds, 2, -1);
        if(fds[0].revents & POLLIN) {
            uint64_t count;
            ssize_t ignored = read(p.wake_fd, &count, sizeof(count));
            (void)ignored;
        }
    }
}

void on_cts_change(uint32_t, uint32_t, bool, uint64_t, void* context) {
    Port& p = *static_cast<Port*>(context);
    std::lock_guard guard(p.lock);
    // The clock is held only if there may be something to send; otherwise the change of CTS just
    // wakes the worker.
    if(!p.tx.empty() || (p.cr3 & SimUsartCr3Dmat)) hold_busy(p);
    wake_worker(p);
}

// A console port has no worker, so the bytes move here in the requesting thread. For a socket port
// the worker does the transfer, and the hold stops the clock until it has.
void on_dma_request(void* context) {
    Port& p = *static_cast<Port*>(context);
    if(wiring(p).link == Link::Console) {
        /* The console's far end takes everything at once. */
        std::vector<uint8_t> out;
        {
            std::lock_guard guard(p.lock);
            out = take_tx(p);
        }
        sim_console_write(out.data(), out.size());
        return;
    }
    std::lock_guard guard(p.lock);
    hold_busy(p);
    wake_worker(p);
}

/* Links and the worker, once per port and process. */
void ensure_setup(Port& p) {
    std::lock_guard guard(setup_lock);
    if(p.worker_started) return;
    p.worker_started = true;
    const Wiring& w = wiring(p);
    sim_gpdma_set_request_listener(w.dma_tx, on_dma_request, &p);
    sim_gpdma_set_request_listener(w.dma_rx, on_dma_request, &p);
    /* The transmitter drives its TX line (idle high) and RTS; RX and CTS are inputs. */
    if(w.tx.present) sim_gpio_set_peripheral_level(w.tx.port, w.tx.pin, true);
    if(w.rts.present) sim_gpio_set_peripheral_level(w.rts.port, w.rts.pin, false);
    if(w.link != Link::Socket) return;
    int pair[2];
    if(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        perror("sim_usart: socketpair");
        _exit(1);
    }
    p.device_fd = pair[0];
    p.peer_fd = pair[1];
    p.wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if(w.cts.present) sim_gpio_watch(w.cts.port, w.cts.pin, on_cts_change, &p);
    // Started last, once the descriptors it uses without the lock are in place.
    std::thread(worker, &p).detach();
}

// RXNE, TXE, BUSY, TEACK and REACK are worked out from the queues and CR1 at each read, so writing
// ICR cannot clear them; the others are latched in `flags`. Example: FIFO on with 3 bytes queued
// shows both TXE and BUSY.
uint32_t isr_of(const Port& p) {
    uint32_t isr = p.flags;
    if(!p.rx.empty()) isr |= SimUsartIsrRxne;
    if(p.tx.size() < fifo_depth(p)) isr |= SimUsartIsrTxe;
    if(!p.tx.empty() || p.tx_in_flight) isr |= SimUsartIsrBusy;
    if(enabled(p, SimUsartCr1Te)) isr |= SimUsartIsrTeack;
    if(enabled(p, SimUsartCr1Re)) isr |= SimUsartIsrReack;
    return isr;
}

} // namespace

// Only RDR has a side effect: it removes the oldest byte, or returns 0 when none waits. RQR, ICR
// and TDR read as 0.
uint32_t sim_usart_read(SimUsartId id, SimUsartReg reg) {
    Port& p = port(id);
    ensure_setup(p);
    bool raise = false;
    uint32_t value = 0;
    {
        std::lock_guard guard(p.lock);
        switch(reg) {
        case SimUsartCR1: value = p.cr1; break;
        case SimUsartCR2: value = p.cr2; break;
        case SimUsartCR3: value = p.cr3; break;
        case SimUsartBRR: value = p.brr; break;
        case SimUsartPRESC: value = p.presc; break;
        case SimUsartISR: value = isr_of(p); break;
        case SimUsartRDR:
            if(!p.rx.empty()) {
                value = p.rx.front();
                p.rx.pop_front();
                /* The receive interrupt is a level: it stays while bytes wait. */
                raise = interrupt_due(p);
                if(p.cr3 & SimUsartCr3Rtse) {
                    /* Room again: RTS may fall, and the far end acts on it before time passes. */
                    hold_busy(p);
                    wake_worker(p);
                }
            }
            break;
        case SimUsartRQR:
        case SimUsartICR:
        case SimUsartTDR: break;
        }
    }
    if(raise) sim_nvic_raise(wiring(p).irq);
    return value;
}

void sim_usart_write(SimUsartId id, SimUsartReg reg, uint32_t value) {
    Port& p = port(id);
    ensure_setup(p);
    bool raise = false;
    std::vector<uint8_t> console_out;
    {
        std::lock_guard guard(p.lock);
        bool was_due = interrupt_due(p);
        switch(reg) {
        case SimUsartCR1:
            // Baud detection is armed when UE goes from 0 to 1, so ABREN must already be set in
            // CR2; rewriting CR1 with UE still set does not arm it again.
            if((value & SimUsartCr1Ue) && !(p.cr1 & SimUsartCr1Ue) && (p.cr2 & SimUsartCr2Abren)) {
                p.abr_waiting = true;
            }
            p.cr1 = value;
            break;
        case SimUsartCR2: p.cr2 = value; break;
        case SimUsartCR3: p.cr3 = value; break;
        case SimUsartBRR: p.brr = value & 0xFFFFu; break;
        case SimUsartPRESC: p.presc = value & 0xFu; break;
        case SimUsartRQR:
            if(value & SimUsartRqrRxfrq) p.rx.clear();
            if(value & SimUsartRqrTxfrq) p.tx.clear();
            if((value & SimUsartRqrAbrrq) && (p.cr2 & SimUsartCr2Abren)) {
                p.abr_waiting = true;
                p.flags &= ~(SimUsartIsrAbrf | SimUsartIsrAbre);
            }
            break;
        case SimUsartICR: {
            uint32_t clear = 0;
            if(value & SimUsartIcrPecf) clear |= SimUsartIsrPe;
            if(value & SimUsartIcrFecf) clear |= SimUsartIsrFe;
            if(value & SimUsartIcrNecf) clear |= SimUsartIsrNe;
            if(value & SimUsartIcrOrecf) clear |= SimUsartIsrOre;
            if(value & SimUsartIcrIdlecf) clear |= SimUsartIsrIdle;
            if(value & SimUsartIcrTccf) clear |= SimUsartIsrTc;
            p.flags &= ~clear;
            break;
        }
        case SimUsartTDR:
            // A byte written while the transmitter is off is dropped and leaves TC as it was.
            if(!enabled(p, SimUsartCr1Te)) break;
            if(wiring(p).link == Link::Console) {
                console_out.push_back(uint8_t(value));
                p.flags |= SimUsartIsrTc;
            } else if(wiring(p).link == Link::Socket) {
                // A byte written to a full FIFO is lost without any flag. TC is cleared here and
                // comes back in finish_tx once everything queued has been sent.
                if(p.tx.size() < fifo_depth(p)) p.tx.push_back(uint8_t(value));
                p.flags &= ~SimUsartIsrTc;
                hold_busy(p);
                wake_worker(p);
            } else {
                p.flags |= SimUsartIsrTc; /* no far end: the bytes leave into nothing */
            }
            break;
        case SimUsartISR:
        case SimUsartRDR: break;
        }
        if(reg == SimUsartCR1 || reg == SimUsartCR3) {
            /* The worker must look at the new set-up (a receive DMA request turned on gives room,
             * so RTS falls) before time can pass. */
            if(wiring(p).link == Link::Socket) {
                hold_busy(p);
                wake_worker(p);
            }
        }
        // Enabling a source whose condition already holds raises at once: setting TXEIE with an
        // empty FIFO turns the level from false to true.
        raise = !was_due && interrupt_due(p);
    }
    if(!console_out.empty()) sim_console_write(console_out.data(), console_out.size());
    if(raise) sim_nvic_raise(wiring(p).irq);
}

// Going through port() checks the id before the table is indexed; the two calls below do the same.
uint32_t sim_usart_irq(SimUsartId id) {
    return kWiring[port(id).id].irq;
}

uint32_t sim_usart_dma_request_tx(SimUsartId id) {
    return kWiring[port(id).id].dma_tx;
}

uint32_t sim_usart_dma_request_rx(SimUsartId id) {
    return kWiring[port(id).id].dma_rx;
}

int sim_usart_peer_socket(SimUsartId id) {
    Port& p = port(id);
    ensure_setup(p);
    return p.peer_fd;
}

void sim_usart_peer_send(SimUsartId id, const uint8_t* data, size_t size) {
    Port& p = port(id);
    ensure_setup(p);
    if(p.peer_fd < 0) return;
    kernel_world_busy_begin();
    // Written without the port's lock, since a full socket buffer blocks until the worker, which
    // needs that lock, has read some of it.
    write_all(p.peer_fd, std::vector<uint8_t>(data, data + size));
    std::unique_lock guard(p.lock);
    wake_worker(p);
    // The worker reads the link under this same lock, so an empty link means the bytes have been
    // handed to the port and the worker's own hold is in place before this one ends. With RTS flow
    // control and no room the worker stops reading, and waiting for an empty link would hang.
    p.progress.wait(guard, [&] {
        int waiting = 0;
        ioctl(p.device_fd, FIONREAD, &waiting);
        bool held_off = enabled(p, SimUsartCr1Re) && (p.cr3 & SimUsartCr3Rtse) && rx_room(p) == 0;
        return waiting == 0 || held_off;
    });
    guard.unlock();
    kernel_world_busy_end();
}

void sim_usart_set_peer_baud(SimUsartId id, uint32_t baud) {
    Port& p = port(id);
    std::lock_guard guard(p.lock);
    p.peer_baud = baud;
}

void sim_usart_inject_errors(SimUsartId id, uint32_t isr_flags) {
    Port& p = port(id);
    std::lock_guard guard(p.lock);
    p.pending_errors |= isr_flags & (SimUsartIsrFe | SimUsartIsrNe | SimUsartIsrPe);
}

uint32_t sim_usart_configured_baud(SimUsartId id) {
    static constexpr uint32_t kPrescaler[] = {1, 2, 4, 6, 8, 10, 12, 16, 32, 64, 128, 256};
    Port& p = port(id);
    std::lock_guard guard(p.lock);
    // PRESC holds four bits, but the table has 12 entries; values 12 to 15 select no rate and give
    // 0.
    if(p.brr == 0 || p.presc >= 12) return 0;
    uint32_t clock = kKernelClockHz / kPrescaler[p.presc];
    if(p.cr1 & SimUsartCr1Over8) {
        // With OVER8 the low three bits of BRR are stored shifted right by one, and bit 3 is
        // ignored. Example with no prescaler: 0xAD5 becomes 0xAD0 | 0xA = 2778, and 320000000 /
        // 2778 = 115190. BRR 8 gives a divisor of 0, hence the test.
        uint32_t usartdiv = (p.brr & 0xFFF0u) | ((p.brr & 0x7u) << 1);
        return usartdiv ? 2 * clock / usartdiv : 0;
    }
    return clock / p.brr;
}

void sim_usart_reset(void) {
    for(uint32_t i = 0; i < SimUsartCount; i++) {
        Port& p = port(SimUsartId(i));
        ensure_setup(p);
        std::unique_lock guard(p.lock);
        p.cr1 = p.cr2 = p.cr3 = p.brr = p.presc = 0;
        p.flags = SimUsartIsrTc;
        p.pending_errors = 0;
        p.rx.clear();
        p.tx.clear();
        p.abr_waiting = false;
        p.peer_baud = 0;
        /* The kernel forgets world-busy holds when it starts again; so does the port. */
        p.busy_held = false;
        // Both ends are emptied, so bytes sent before the reset and not yet read reach neither
        // side afterwards. The port's lock keeps the worker from reading in between.
        if(p.device_fd >= 0) {
            uint8_t scrap[kChunk];
            while(recv(p.device_fd, scrap, sizeof(scrap), MSG_DONTWAIT) > 0) {
            }
            while(recv(p.peer_fd, scrap, sizeof(scrap), MSG_DONTWAIT) > 0) {
            }
        }
        p.rts_high = false;
        // Released before the pins are driven, since a watcher may call back into the port. The
        // levels are set without comparing against rts_high, so the pins are right even if
        // something else changed them.
        guard.unlock();
        const Wiring& w = wiring(p);
        if(w.tx.present) sim_gpio_set_peripheral_level(w.tx.port, w.tx.pin, true);
        if(w.rts.present) apply_rts(p, false);
    }
}
