#include "board/ns4168.h"

#include <mutex>

#include "board/gpio.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kPortH = 7;
constexpr uint32_t kPin = 3;
constexpr uint64_t kResetLowNs = 100000;

struct Amplifier {
    SimNs4168State state{};
    uint64_t low_since_ns = 0;
    KernelTick low_since_tick = 0;
    bool low_is_long = true; /* the pin has been low since power-up */
};

std::mutex lock;
Amplifier amp;

void on_level(uint32_t, uint32_t, bool level, uint64_t host_ns, void*) {
    std::lock_guard guard(lock);
    KernelTick tick = kernel_tick();
    if(!level) {
        amp.state.on = false;
        amp.low_since_ns = host_ns;
        amp.low_since_tick = tick;
        amp.low_is_long = false;
        return;
    }
    /* In stepped time the driver's microsecond waits take no time at all: only a tick tells a
     * long low from a pulse. */
    bool long_low = amp.low_is_long || tick != amp.low_since_tick ||
                    (kernel_clock_mode() == KernelClockReal && host_ns - amp.low_since_ns >= kResetLowNs);
    amp.state.on = true;
    if(long_low) {
        amp.state.pulses = 1;
        amp.state.trains++;
    } else {
        amp.state.pulses++;
    }
}

} // namespace

void sim_ns4168_attach(void) {
    static std::once_flag once;
    std::call_once(once, [] { sim_gpio_watch(kPortH, kPin, on_level, nullptr); });
}

SimNs4168State sim_ns4168_state(void) {
    sim_ns4168_attach();
    std::lock_guard guard(lock);
    return amp.state;
}

void sim_ns4168_reset(void) {
    sim_ns4168_attach();
    std::lock_guard guard(lock);
    amp = Amplifier{};
}
