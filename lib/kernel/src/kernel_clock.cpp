/* The one clock: ticks, timeouts, the real-time clock thread, the stepped clock and idleness,
 * and the simulated world's threads that wait on the clock. */
#include "kernel_i.h"

#include <pthread.h>
#include <time.h>
#if defined(__x86_64__)
#include <x86intrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <chrono>
#include <thread>

namespace kernel_detail {

namespace {

std::thread g_clock_thread;
std::atomic<uint64_t> g_host_epoch_us; /* read by outside threads without the lock */
uint64_t g_run_clock_epoch;            /* the run clock at the epoch, under the lock */
thread_local bool t_holds_wake_busy;   /* outside waiter woken by the clock */

uint64_t next_task_deadline() {
    uint64_t next = kNoDeadline;
    for(Tcb* t = kernel().all_tasks; t; t = t->all_next) {
        if(t->state == TaskState::Blocked && t->deadline < next) next = t->deadline;
    }
    return next;
}

/* Stepped clock: due sleepers leave the list and hold the world busy until they wait again. */
void wake_due_sleepers() {
    Kernel& k = kernel();
    uint64_t now = now_ticks();
    for(OutsideSleeper** p = &k.sleepers; *p;) {
        OutsideSleeper* s = *p;
        if(s->deadline <= now) {
            *p = s->next;
            s->woken = true;
            k.world_busy++;
        } else {
            p = &s->next;
        }
    }
    k.clock_wake.notify_all();
}

uint64_t next_sleeper_deadline() {
    uint64_t next = kNoDeadline;
    for(OutsideSleeper* s = kernel().sleepers; s; s = s->next) {
        if(s->deadline < next) next = s->deadline;
    }
    return next;
}

/* The real-time clock: sleeps until the earliest task deadline, which note_task_deadline()
 * brings forward. Outside threads sleeping on the clock keep their own deadlines and are no
 * business of it. */
void clock_thread_main() {
    pthread_setname_np(pthread_self(), "clock");
    Kernel& k = kernel();
    KernelLock guard(k.lock);
    while(!k.stop_threads) {
        uint64_t next = next_task_deadline();
        k.clock_thread_deadline = next;
        if(next == kNoDeadline) {
            k.clock_thread_wake.wait(guard);
        } else {
            uint64_t now = now_ticks();
            if(next > now) k.clock_thread_wake.wait_for(guard, std::chrono::milliseconds(next - now));
        }
        /* Awake: every deadline is looked at again before the next sleep. A waiter that times
         * out of a mutex changes its holder's priority: the running task may be that holder. */
        k.clock_thread_deadline = 0;
        if(k.stop_threads) break;
        settle_light_calls(k.current);
        process_timeouts();
        if(k.running) preempt_if_needed();
    }
}

void drop_wake_hold() {
    Kernel& k = kernel();
    if(t_holds_wake_busy) {
        t_holds_wake_busy = false;
        --k.world_busy;
        wake_idle_waiters_if_idle();
    }
}

} // namespace

uint64_t host_now_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000000u + static_cast<uint64_t>(ts.tv_nsec) / 1000u;
}

uint64_t host_epoch_us() {
    return g_host_epoch_us.load(std::memory_order_relaxed);
}

void set_host_epoch_now() {
    g_host_epoch_us.store(host_now_us(), std::memory_order_relaxed);
    g_run_clock_epoch = run_clock_now();
}

/* Every switch of tasks reads the run clock, so it is the processor's time-stamp counter
 * where there is one (a few cycles, where the host's clock takes a system page's arithmetic),
 * and the host's microseconds elsewhere. */
uint64_t run_clock_now() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return host_now_us();
#endif
}

RunClockScale run_clock_scale() {
    return RunClockScale{run_clock_now() - g_run_clock_epoch, host_now_us() - host_epoch_us()};
}

uint64_t RunClockScale::to_us(uint64_t run_counts) const {
#if defined(__x86_64__)
    /* The counter's rate is what it has shown against the host's clock since the epoch. */
    if(counts == 0) return 0;
    return static_cast<uint64_t>(static_cast<unsigned __int128>(run_counts) * us / counts);
#else
    return run_counts;
#endif
}

uint64_t now_ticks() {
    Kernel& k = kernel();
    if(k.mode == KernelClockStepped) return k.stepped_now.load(std::memory_order_relaxed);
    /* The tick counts from the start of the scheduler, as on the device. */
    if(!k.running) return 0;
    return (host_now_us() - host_epoch_us()) / 1000u;
}

uint64_t deadline_after(KernelTick timeout) {
    if(timeout == KERNEL_WAIT_FOREVER) return kNoDeadline;
    return now_ticks() + timeout;
}

void process_timeouts() {
    uint64_t now = now_ticks();
    for(Tcb* t = kernel().all_tasks; t; t = t->all_next) {
        if(t->state == TaskState::Blocked && t->deadline != kNoDeadline && t->deadline <= now) {
            t->timed_out = true;
            make_ready(t);
        }
    }
}

/* Idle: no task holds or waits for the CPU, no task thread runs task code, no interrupt is
 * pending or running, and no simulated device has work in hand. Once the crash routine has
 * halted the others, only its own task (if a task runs it) and its handler count. */
bool cpu_is_idle() {
    Kernel& k = kernel();
    if(!k.running) return false;
    if(k.world_busy != 0 || k.isr_active) return false;
    if(k.halted) {
        Tcb* owner = k.halt_owner;
        return owner == nullptr || (owner != k.current && !owner->in_ready);
    }
    return k.current == k.idle && k.pending_irqs.empty() && k.executing == 0 && highest_ready() == nullptr;
}

void wake_idle_waiters_if_idle() {
    Kernel& k = kernel();
    if(!k.running || cpu_is_idle()) k.idle_wake.notify_all();
}

void note_task_deadline(uint64_t deadline) {
    Kernel& k = kernel();
    if(k.mode != KernelClockReal || deadline >= k.clock_thread_deadline) return;
    k.clock_thread_deadline = deadline;
    k.clock_thread_wake.notify_one();
}

void start_clock_thread() {
    kernel().clock_thread_deadline = 0;
    g_clock_thread = std::thread(clock_thread_main);
}

void join_clock_thread() {
    std::thread clock = std::move(g_clock_thread);
    if(clock.joinable()) clock.join();
}

} // namespace kernel_detail

using namespace kernel_detail;

/* The gate is open only while the kernel runs, so the light reading needs no look at `running`;
 * the stepped clock moves only while no task runs task code. */
static uint64_t light_ticks() {
    Kernel& k = kernel();
    if(k.mode == KernelClockStepped) return k.stepped_now.load(std::memory_order_relaxed);
    return (host_now_us() - host_epoch_us()) / 1000u;
}

KernelTick kernel_tick(void) {
    if(Tcb* self = light_begin()) {
        uint64_t now = light_ticks();
        light_done(self);
        return static_cast<KernelTick>(now);
    }
    Guard g;
    return static_cast<KernelTick>(now_ticks());
}

uint64_t kernel_tick64(void) {
    if(Tcb* self = light_begin()) {
        uint64_t now = light_ticks();
        light_done(self);
        return now;
    }
    Guard g;
    return now_ticks();
}

uint64_t kernel_host_us(void) {
    return host_now_us() - host_epoch_us();
}

/* A busy wait holds the CPU, but interrupts may run during it, as on the device: the task does
 * not count as running task code while it waits, lets the CPU thread serve what falls due, and
 * waits for the CPU before it goes on. */
void kernel_busy_wait_us(uint64_t us) {
    Guard g;
    Kernel& k = kernel();
    if(k.mode == KernelClockStepped || us == 0) return;
    if(!on_cpu_thread()) {
        timespec ts{static_cast<time_t>(us / 1000000u), static_cast<long>((us % 1000000u) * 1000u)};
        t_in_kernel = false;
        g.lk.unlock();
        while(nanosleep(&ts, &ts) != 0 && errno == EINTR) {
        }
        g.lk.lock();
        t_in_kernel = true;
        return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(us);
    for(;;) {
        if(irq_may_run()) {
            run_elsewhere(g.lk);
            continue;
        }
        if(std::chrono::steady_clock::now() >= until) return;
        /* Whoever pends an interrupt wakes the CPU thread, here as in its loop. */
        k.cpu_thread_sleeping = true;
        k.cpu_wake.wait_until(g.lk, until);
        k.cpu_thread_sleeping = false;
    }
}

void kernel_wait_idle(void) {
    KERNEL_ASSERT(on_outside_thread());
    Guard g;
    kernel().idle_wake.wait(g.lk, [] { return !kernel().running || cpu_is_idle(); });
}

void kernel_clock_advance(KernelTick ticks) {
    KERNEL_ASSERT(on_outside_thread());
    Guard g;
    Kernel& k = kernel();
    KERNEL_ASSERT(k.mode == KernelClockStepped);
    uint64_t target = k.stepped_now.load(std::memory_order_relaxed) + ticks;
    for(;;) {
        k.idle_wake.wait(g.lk, [] { return !kernel().running || cpu_is_idle(); });
        if(!k.running) return;
        uint64_t next = next_task_deadline();
        uint64_t sleeper = next_sleeper_deadline();
        if(sleeper < next) next = sleeper;
        if(next > target) {
            k.stepped_now.store(target, std::memory_order_relaxed);
            return;
        }
        if(next > k.stepped_now.load(std::memory_order_relaxed)) {
            k.stepped_now.store(next, std::memory_order_relaxed);
        }
        process_timeouts();
        wake_due_sleepers();
        preempt_if_needed();
    }
}

/* The world-busy count takes the kernel lock only, never the CPU: board models call these under
 * their own locks, and a task that waited there for an interrupt handler to finish would never
 * see it finish when that handler needs the same model. */
void kernel_world_busy_begin(void) {
    std::lock_guard guard(kernel().lock);
    kernel().world_busy++;
}

void kernel_world_busy_end(void) {
    std::lock_guard guard(kernel().lock);
    Kernel& k = kernel();
    KERNEL_ASSERT(k.world_busy > 0);
    --k.world_busy;
    wake_idle_waiters_if_idle();
}

namespace {

/* `mark`: the wake-ups counted when the caller decided to wait (null: now). */
bool outside_wait_until(KernelTick tick, const uint32_t* mark) {
    KERNEL_ASSERT(on_outside_thread());
    Guard g;
    Kernel& k = kernel();
    drop_wake_hold();
    uint32_t generation = mark ? *mark : k.outside_generation;
    /* Ticks are 32-bit: take the nearest future reading of `tick`. */
    uint64_t now = now_ticks();
    uint64_t deadline = (now & ~0xFFFFFFFFull) | tick;
    if(deadline < now && now - deadline > 0x80000000ull) deadline += 0x100000000ull;
    if(deadline <= now) return true;
    OutsideSleeper me{deadline, false, nullptr};
    bool stepped = k.mode == KernelClockStepped;
    if(stepped) {
        me.next = k.sleepers;
        k.sleepers = &me;
    }
    bool early = false;
    for(;;) {
        if(me.woken || (!stepped && now_ticks() >= deadline)) break;
        if(k.outside_generation != generation) {
            early = true;
            break;
        }
        if(stepped) {
            k.clock_wake.wait(g.lk);
        } else {
            k.clock_wake.wait_for(g.lk, std::chrono::milliseconds(deadline - now_ticks()));
        }
    }
    if(me.woken) {
        t_holds_wake_busy = true;
    } else if(stepped) {
        for(OutsideSleeper** p = &k.sleepers; *p; p = &(*p)->next) {
            if(*p == &me) {
                *p = me.next;
                break;
            }
        }
    }
    return !early;
}

} // namespace

bool kernel_outside_wait_until(KernelTick tick) {
    return outside_wait_until(tick, nullptr);
}

uint32_t kernel_outside_wake_mark(void) {
    Guard g;
    return kernel().outside_generation;
}

bool kernel_outside_wait_until_marked(KernelTick tick, uint32_t mark) {
    return outside_wait_until(tick, &mark);
}

void kernel_outside_done(void) {
    Guard g;
    drop_wake_hold();
}

void kernel_outside_adopt_busy(void) {
    Guard g;
    Kernel& k = kernel();
    KERNEL_ASSERT(k.world_busy > 0);
    /* One hold a thread: a second is given back at once. */
    if(t_holds_wake_busy) {
        --k.world_busy;
        wake_idle_waiters_if_idle();
    } else {
        t_holds_wake_busy = true;
    }
}

uint32_t kernel_outside_sleeper_count(void) {
    Guard g;
    uint32_t n = 0;
    for(OutsideSleeper* s = kernel().sleepers; s; s = s->next) ++n;
    return n;
}

bool kernel_outside_wait_for_sleeper(uint32_t before) {
    if(kernel_clock_mode() != KernelClockStepped) return true;
    for(int spin = 0; spin < 100000; spin++) {
        if(kernel_outside_sleeper_count() > before) return true;
        std::this_thread::yield();
    }
    return kernel_outside_sleeper_count() > before;
}

void kernel_outside_wake_all(void) {
    Guard g;
    Kernel& k = kernel();
    k.outside_generation++;
    k.clock_wake.notify_all();
}
