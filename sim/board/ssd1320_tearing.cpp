#include "board/ssd1320_tearing.h"

#include <pthread.h>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "board/gpio.h"
#include "kernel/kernel.h"

namespace {

constexpr uint32_t kPortC = 2;
constexpr uint32_t kFrPin = 5;     /* PC5 */
constexpr uint32_t kSupplyPin = 0; /* PC0 */

/* Never destroyed: the generator thread may still wait on them while the process exits. */
std::mutex& lock = *new std::mutex;
std::condition_variable& supply_changed = *new std::condition_variable;
std::atomic<uint32_t> pulses{0};
std::atomic<bool> held{false};

/* The first tick after `now` on which a new sixtieth of a second begins. */
KernelTick next_pulse_after(KernelTick now) {
    uint64_t frames = (uint64_t(now) * SimSsd1320TearingHz) / 1000u + 1;
    return KernelTick((frames * 1000u + SimSsd1320TearingHz - 1) / SimSsd1320TearingHz);
}

void pulse() {
    sim_gpio_drive(kPortC, kFrPin, true);
    sim_gpio_drive(kPortC, kFrPin, false);
    pulses++;
}

/* The pin itself, not the last change seen: a reset of the board's pins tells no watcher. */
bool supply_on() {
    return sim_gpio_level(kPortC, kSupplyPin);
}

void generator_thread() {
    pthread_setname_np(pthread_self(), "oled-tearing");
    for(;;) {
        {
            std::unique_lock guard(lock);
            if(!supply_on() || !kernel_is_running()) {
                /* Idle: nothing due from us, the clock may move on. */
                guard.unlock();
                if(kernel_is_initialised()) kernel_outside_done();
                guard.lock();
                /* A kernel that is not running cannot say when it starts again: look now and
                 * then, only while the supply is on. */
                supply_changed.wait_for(guard, std::chrono::milliseconds(5),
                    [] { return supply_on() && kernel_is_running(); });
                continue;
            }
        }
        if(!kernel_outside_wait_until(next_pulse_after(kernel_tick()))) continue;
        if(supply_on() && !held) pulse();
    }
}

void on_supply(uint32_t, uint32_t, bool level, uint64_t, void*) {
    bool stepped = kernel_is_running() && kernel_clock_mode() == KernelClockStepped;
    uint32_t sleepers_before = stepped ? kernel_outside_sleeper_count() : 0;
    {
        /* Under the lock, so the generator cannot miss it between its look and its wait. */
        std::lock_guard guard(lock);
    }
    supply_changed.notify_all();
    /* In stepped time the clock must not pass the first pulse before the generator waits for
     * it; the firmware thread that switched the supply on holds the clock meanwhile. */
    if(level && stepped) kernel_outside_wait_for_sleeper(sleepers_before);
}

} // namespace

void sim_ssd1320_tearing_attach(void) {
    static std::once_flag once;
    std::call_once(once, [] {
        sim_gpio_watch(kPortC, kSupplyPin, on_supply, nullptr);
        std::thread(generator_thread).detach();
    });
}

void sim_ssd1320_tearing_hold(bool hold) {
    held = hold;
}

void sim_ssd1320_tearing_pulse_now(void) {
    pulse();
}

uint32_t sim_ssd1320_tearing_pulses(void) {
    return pulses;
}

void sim_ssd1320_tearing_reset_count(void) {
    pulses = 0;
}
