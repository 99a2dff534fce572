/*
 * Works out the level of each pin from the port registers, on-chip peripherals, outside drivers
 * and pulls, and turns level changes into EXTI pending bits, interrupts and watcher calls. A
 * change of a port or pin takes the lock, alters the state, then builds an Update and calls its
 * port(); the destructor of Update unlocks and delivers. The stored level is what edges are
 * measured against, so new code that alters a pin must end the same way. sim_gpio_reset is the
 * exception: it recomputes levels silently.
 */
#include "board/gpio.h"

#include <array>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <unistd.h>
#include <vector>

#include "board/nvic.h"

namespace {

enum class Drive : uint8_t { None, Low, High };

// `level` caches the last result of resolve; the other fields are inputs to it, next to the port's
// registers.
struct Pin {
    Drive outside = Drive::None;
    uint32_t board_pull = SimGpioPullNone;
    // Set by the first sim_gpio_set_peripheral_level and kept from then on, even over a reset. It
    // counts only while the pin is in alternate mode.
    bool peripheral_drives = false;
    bool peripheral_level = true;
    bool level = false;
};

struct Port {
    // Each two-bit field is 3, so the pins start in analog mode.
    uint32_t moder = 0xFFFFFFFFu;
    uint32_t otyper = 0;
    uint32_t ospeedr = 0;
    uint32_t pupdr = 0;
    uint32_t odr = 0;
    uint32_t afrl = 0;
    uint32_t afrh = 0;
    std::array<Pin, SimGpioPinsPerPort> pins{};
};

// Rising and falling edges pend separately, one bit a line. Each `exticr` word holds four lines,
// one byte each, naming the port that feeds the line.
struct Exti {
    uint32_t rtsr = 0, ftsr = 0, rpr = 0, fpr = 0, imr = 0, emr = 0;
    std::array<uint32_t, 4> exticr{};
};

// The slot's index is the id handed to the caller, so entries must not be moved.
struct Watch {
    bool used = false;
    uint32_t port = 0, pin = 0;
    SimGpioWatcher watcher = nullptr;
    void* context = nullptr;
};

struct Change {
    uint32_t port, pin;
    bool level;
};

constexpr size_t kMaxWatches = 32;

std::mutex lock;
std::array<Port, SimGpioPortCount> ports;
Exti exti;
std::array<Watch, kMaxWatches> watches;

// The monotonic clock keeps intervals between edges right when the wall clock is set.
uint64_t monotonic_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return uint64_t(now.tv_sec) * 1000000000u + uint64_t(now.tv_nsec);
}

// Calls that concern a whole port pass pin 0 to have just the port checked.
void check_pin(uint32_t port, uint32_t pin) {
    if(port >= SimGpioPortCount || pin >= SimGpioPinsPerPort) {
        fprintf(stderr, "sim_gpio: no pin %u of port %u\n", pin, port);
        _exit(1);
    }
}

// Pin 5, for example, has bits 10 and 11.
uint32_t field2(uint32_t reg, uint32_t pin) {
    return (reg >> (pin * 2)) & 3u;
}

bool pull_level(uint32_t pull, bool otherwise) {
    if(pull == SimGpioPullUp) return true;
    if(pull == SimGpioPullDown) return false;
    return otherwise;
}

/* The level of the net, from the strongest source down. */
bool resolve(const Port& p, uint32_t pin) {
    const Pin& state = p.pins[pin];
    uint32_t mode = field2(p.moder, pin);
    bool open_drain = (p.otyper >> pin) & 1u;
    uint32_t pull = field2(p.pupdr, pin);
    bool driven_high = false;
    bool drives = false;
    if(mode == SimGpioModeOutput) {
        drives = true;
        driven_high = (p.odr >> pin) & 1u;
    } else if(mode == SimGpioModeAlternate && state.peripheral_drives) {
        drives = true;
        driven_high = state.peripheral_level;
    }
    // An open-drain output at 1 lets go of the net, so an outside driver or a pull decides. Any
    // other driven level wins over an outside driver.
    if(drives && !(open_drain && driven_high)) return driven_high;
    if(state.outside != Drive::None) return state.outside == Drive::High;
    // Analog mode disconnects the chip's own pull, while the board's resistor still acts.
    if(mode == SimGpioModeAnalog) pull = SimGpioPullNone;
    // The chip's pull outranks the board's, and a net with neither reads low.
    return pull_level(pull, pull_level(state.board_pull, false));
}

/* Re-resolves every pin of a port; edges go to EXTI and to the list of changes to report. */
void update_port(uint32_t port, std::vector<Change>& changes) {
    Port& p = ports[port];
    for(uint32_t pin = 0; pin < SimGpioPinsPerPort; pin++) {
        bool level = resolve(p, pin);
        if(level == p.pins[pin].level) continue;
        p.pins[pin].level = level;
        // Recorded before the EXTI test, so watchers hear of pins whose line is routed to another
        // port.
        changes.push_back({port, pin, level});
        uint32_t line = pin;
        uint32_t bit = 1u << line;
        uint32_t source = (exti.exticr[line / 4] >> ((line % 4) * 8)) & 0xFFu;
        if(source != port) continue;
        // Pends even while the line is masked; unmasking it later raises the interrupt.
        if(level && (exti.rtsr & bit)) exti.rpr |= bit;
        if(!level && (exti.ftsr & bit)) exti.fpr |= bit;
    }
}

/* Ends a change: interrupts raised and watchers told, outside the lock. */
class Update {
public:
    // Keeps a reference to the caller's lock, so the guard must be declared before the Update:
    // locals are destroyed in reverse order, and the guard then finds itself already unlocked.
    explicit Update(std::unique_lock<std::mutex>& guard) : guard_(guard) {}
    void port(uint32_t port) { update_port(port, changes_); }
    ~Update() {
        // Covers each unmasked pending line, not just those of this change, so a line the core has
        // not cleared is raised again at the next port update.
        uint32_t pending = (exti.rpr | exti.fpr) & exti.imr;
        std::vector<Watch> interested;
        for(const Change& change : changes_) {
            for(const Watch& w : watches) {
                // Copied while the lock is held, so watchers can call back into this model. A
                // watcher removed by another thread after this point can still get this call, so
                // its context has to outlive it.
                if(w.used && w.port == change.port && w.pin == change.pin) interested.push_back(w);
            }
        }
        guard_.unlock();
        for(uint32_t line = 0; line < SimExtiLineCount; line++) {
            if(pending & (1u << line)) sim_nvic_raise(SimExtiFirstIrq + line);
        }
        // Changes of one update share a timestamp.
        uint64_t now = monotonic_ns();
        for(const Change& change : changes_) {
            for(const Watch& w : interested) {
                if(w.port == change.port && w.pin == change.pin) {
                    w.watcher(change.port, change.pin, change.level, now, w.context);
                }
            }
        }
    }

private:
    std::unique_lock<std::mutex>& guard_;
    std::vector<Change> changes_;
};

} // namespace

uint32_t sim_gpio_read(uint32_t port, SimGpioReg reg) {
    check_pin(port, 0);
    std::lock_guard guard(lock);
    const Port& p = ports[port];
    switch(reg) {
    case SimGpioMODER: return p.moder;
    case SimGpioOTYPER: return p.otyper;
    case SimGpioOSPEEDR: return p.ospeedr;
    case SimGpioPUPDR: return p.pupdr;
    case SimGpioODR: return p.odr;
    case SimGpioAFRL: return p.afrl;
    case SimGpioAFRH: return p.afrh;
    // Built from the resolved levels, not from ODR: an open-drain output set to 1 but held low
    // from outside reads 0.
    case SimGpioIDR: {
        uint32_t idr = 0;
        for(uint32_t pin = 0; pin < SimGpioPinsPerPort; pin++) {
            /* The input buffer of an analog pin is off: it reads 0. */
            if(field2(p.moder, pin) != SimGpioModeAnalog && p.pins[pin].level) idr |= 1u << pin;
        }
        return idr;
    }
    case SimGpioBSRR:
    case SimGpioBRR: return 0;
    }
    return 0;
}

void sim_gpio_write(uint32_t port, SimGpioReg reg, uint32_t value) {
    check_pin(port, 0);
    std::unique_lock guard(lock);
    Port& p = ports[port];
    switch(reg) {
    case SimGpioMODER: p.moder = value; break;
    // A port has 16 pins, so the upper half is dropped.
    case SimGpioOTYPER: p.otyper = value & 0xFFFFu; break;
    case SimGpioOSPEEDR: p.ospeedr = value; break;
    case SimGpioPUPDR: p.pupdr = value; break;
    case SimGpioODR: p.odr = value & 0xFFFFu; break;
    case SimGpioAFRL: p.afrl = value; break;
    case SimGpioAFRH: p.afrh = value; break;
    case SimGpioBSRR: p.odr = (p.odr | (value & 0xFFFFu)) & ~(value >> 16); break;
    case SimGpioBRR: p.odr &= ~(value & 0xFFFFu); break;
    // Leaves before an Update exists; the guard releases the lock.
    case SimGpioIDR: return;
    }
    Update update(guard);
    update.port(port);
}

// The drive lasts until sim_gpio_release. It is remembered while a push-pull output overrides it
// and shows once that output lets go.
void sim_gpio_drive(uint32_t port, uint32_t pin, bool level) {
    check_pin(port, pin);
    std::unique_lock guard(lock);
    ports[port].pins[pin].outside = level ? Drive::High : Drive::Low;
    Update update(guard);
    update.port(port);
}

void sim_gpio_release(uint32_t port, uint32_t pin) {
    check_pin(port, pin);
    std::unique_lock guard(lock);
    ports[port].pins[pin].outside = Drive::None;
    Update update(guard);
    update.port(port);
}

// The resistor belongs to the board, so it survives sim_gpio_reset, unlike an outside drive.
void sim_gpio_set_board_pull(uint32_t port, uint32_t pin, uint32_t pull) {
    check_pin(port, pin);
    std::unique_lock guard(lock);
    ports[port].pins[pin].board_pull = pull;
    Update update(guard);
    update.port(port);
}

// The level is stored in whatever mode the pin is; switching to alternate mode later brings it
// out, with an edge if the net changes.
void sim_gpio_set_peripheral_level(uint32_t port, uint32_t pin, bool level) {
    check_pin(port, pin);
    std::unique_lock guard(lock);
    ports[port].pins[pin].peripheral_drives = true;
    ports[port].pins[pin].peripheral_level = level;
    Update update(guard);
    update.port(port);
}

// The level of the net itself, also for an analog pin, which IDR reports as 0.
bool sim_gpio_level(uint32_t port, uint32_t pin) {
    check_pin(port, pin);
    std::lock_guard guard(lock);
    return ports[port].pins[pin].level;
}

uint32_t sim_gpio_mode(uint32_t port, uint32_t pin) {
    check_pin(port, pin);
    std::lock_guard guard(lock);
    return field2(ports[port].moder, pin);
}

// Mirrors the driving branch of resolve and must change with it. On-chip peripherals count as the
// core's side, and an open-drain 1 counts as not driven.
bool sim_gpio_is_driven_by_core(uint32_t port, uint32_t pin) {
    check_pin(port, pin);
    std::lock_guard guard(lock);
    const Port& p = ports[port];
    uint32_t mode = field2(p.moder, pin);
    if(mode != SimGpioModeOutput && !(mode == SimGpioModeAlternate && p.pins[pin].peripheral_drives)) {
        return false;
    }
    bool open_drain = (p.otyper >> pin) & 1u;
    bool high = mode == SimGpioModeOutput ? ((p.odr >> pin) & 1u) : p.pins[pin].peripheral_level;
    return !(open_drain && high);
}

// Takes the first free slot, so an id is reused after sim_gpio_unwatch. The watcher is not told
// the present level, just later changes.
int sim_gpio_watch(uint32_t port, uint32_t pin, SimGpioWatcher watcher, void* context) {
    check_pin(port, pin);
    std::lock_guard guard(lock);
    for(size_t id = 0; id < watches.size(); id++) {
        if(!watches[id].used) {
            watches[id] = Watch{true, port, pin, watcher, context};
            return int(id);
        }
    }
    fprintf(stderr, "sim_gpio: too many watchers\n");
    _exit(1);
}

// An id out of range is ignored, and clearing a free slot changes nothing.
void sim_gpio_unwatch(int id) {
    std::lock_guard guard(lock);
    if(id >= 0 && size_t(id) < watches.size()) watches[size_t(id)] = Watch{};
}

uint32_t sim_exti_read(SimExtiReg reg) {
    std::lock_guard guard(lock);
    switch(reg) {
    case SimExtiRTSR1: return exti.rtsr;
    case SimExtiFTSR1: return exti.ftsr;
    case SimExtiSWIER1: return 0;
    case SimExtiRPR1: return exti.rpr;
    case SimExtiFPR1: return exti.fpr;
    case SimExtiEXTICR1: return exti.exticr[0];
    case SimExtiEXTICR2: return exti.exticr[1];
    case SimExtiEXTICR3: return exti.exticr[2];
    case SimExtiEXTICR4: return exti.exticr[3];
    case SimExtiIMR1: return exti.imr;
    case SimExtiEMR1: return exti.emr;
    }
    return 0;
}

void sim_exti_write(SimExtiReg reg, uint32_t value) {
    std::unique_lock guard(lock);
    // The range test needs the four EXTICR values to be consecutive in the enum. They use all 32
    // bits, the other registers one bit for each of 16 lines.
    value &= (reg >= SimExtiEXTICR1 && reg <= SimExtiEXTICR4) ? 0xFFFFFFFFu : 0xFFFFu;
    switch(reg) {
    case SimExtiRTSR1: exti.rtsr = value; break;
    case SimExtiFTSR1: exti.ftsr = value; break;
    // A software trigger pends as a rising edge, whether or not RTSR selects the line.
    case SimExtiSWIER1: exti.rpr |= value; break;
    // Writing 1 clears: with 0x3 pending, writing 0x1 leaves 0x2.
    case SimExtiRPR1: exti.rpr &= ~value; break;
    case SimExtiFPR1: exti.fpr &= ~value; break;
    case SimExtiEXTICR1: exti.exticr[0] = value; break;
    case SimExtiEXTICR2: exti.exticr[1] = value; break;
    case SimExtiEXTICR3: exti.exticr[2] = value; break;
    case SimExtiEXTICR4: exti.exticr[3] = value; break;
    case SimExtiIMR1: exti.imr = value; break;
    case SimExtiEMR1: exti.emr = value; break;
    }
    /* Unmasking a line with an edge already pending raises it at once, as on the chip. */
    uint32_t pending = (exti.rpr | exti.fpr) & exti.imr;
    guard.unlock();
    if(reg == SimExtiIMR1 || reg == SimExtiSWIER1) {
        for(uint32_t line = 0; line < SimExtiLineCount; line++) {
            if(pending & (1u << line)) sim_nvic_raise(SimExtiFirstIrq + line);
        }
    }
}

void sim_gpio_reset(void) {
    std::lock_guard guard(lock);
    /* What on-chip peripherals drive is theirs to reset, the board's resistors stay; the port
     * forgets the rest. */
    for(Port& p : ports) {
        Port fresh;
        for(uint32_t pin = 0; pin < SimGpioPinsPerPort; pin++) {
            fresh.pins[pin].peripheral_drives = p.pins[pin].peripheral_drives;
            fresh.pins[pin].peripheral_level = p.pins[pin].peripheral_level;
            fresh.pins[pin].board_pull = p.pins[pin].board_pull;
        }
        p = fresh;
        // Runs after the registers are replaced, because resolve reads them. The new levels are
        // stored directly, so the reset causes no edges and no watcher calls; the watchers stay
        // registered.
        for(uint32_t pin = 0; pin < SimGpioPinsPerPort; pin++) p.pins[pin].level = resolve(p, pin);
    }
    exti = Exti{};
}
