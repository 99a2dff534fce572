/* Interrupts masked for the life of the guard: from a task, an interrupt handler, the start-up
 * code or an outside thread (the kernel masks interrupts globally for the latter two). */
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

class HalCritical {
public:
    HalCritical() : from_isr_(kernel_in_isr()) {
        if(from_isr_) {
            saved_ = kernel_critical_enter_from_isr();
        } else {
            kernel_critical_enter();
        }
    }
    ~HalCritical() {
        if(from_isr_) {
            kernel_critical_exit_from_isr(saved_);
        } else {
            kernel_critical_exit();
        }
    }
    HalCritical(const HalCritical&) = delete;
    HalCritical& operator=(const HalCritical&) = delete;

private:
    bool from_isr_;
    uint32_t saved_ = 0;
};
