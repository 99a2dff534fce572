/*
 * Keeps enabled, pending and priority per interrupt and passes an interrupt to the kernel once it
 * is both pending and enabled, whichever came first. The priority is stored and read back but does
 * not affect delivery here.
 */
#include "board/nvic.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <unistd.h>

#include "kernel/kernel.h"

namespace {

struct Line {
    bool enabled = false;
    bool pending = false;
    uint8_t priority = 0;
};

std::mutex lock;
std::array<Line, SimNvicInterruptCount> lines{};

Line& line(uint32_t irq) {
    if(irq >= SimNvicInterruptCount) {
        fprintf(stderr, "sim_nvic: no interrupt %u\n", irq);
        // Ends the process at once, without exit handlers or destructors; the caller still holds
        // `lock` here.
        _exit(1);
    }
    return lines[irq];
}

} // namespace

void sim_nvic_enable(uint32_t irq) {
    bool deliver;
    {
        std::lock_guard guard(lock);
        Line& l = line(irq);
        l.enabled = true;
        deliver = l.pending;
    }
    // Called after the lock is released, so that a handler reached from the kernel can call back
    // into these functions without deadlock.
    if(deliver) kernel_irq_pend(irq);
}

void sim_nvic_disable(uint32_t irq) {
    std::lock_guard guard(lock);
    line(irq).enabled = false;
}

bool sim_nvic_is_enabled(uint32_t irq) {
    std::lock_guard guard(lock);
    return line(irq).enabled;
}

void sim_nvic_set_priority(uint32_t irq, uint8_t priority) {
    std::lock_guard guard(lock);
    line(irq).priority = priority;
}

uint8_t sim_nvic_get_priority(uint32_t irq) {
    std::lock_guard guard(lock);
    return line(irq).priority;
}

void sim_nvic_clear_pending(uint32_t irq) {
    std::lock_guard guard(lock);
    line(irq).pending = false;
}

bool sim_nvic_is_pending(uint32_t irq) {
    std::lock_guard guard(lock);
    return line(irq).pending;
}

void sim_nvic_raise(uint32_t irq) {
    bool deliver;
    {
        std::lock_guard guard(lock);
        Line& l = line(irq);
        // Stays set while the interrupt is disabled, so that sim_nvic_enable() can deliver it
        // later.
        l.pending = true;
        deliver = l.enabled;
    }
    if(deliver) kernel_irq_pend(irq);
}

void sim_nvic_acknowledge(uint32_t irq) {
    std::lock_guard guard(lock);
    line(irq).pending = false;
}

void sim_nvic_reset(void) {
    std::lock_guard guard(lock);
    lines.fill(Line{});
}
