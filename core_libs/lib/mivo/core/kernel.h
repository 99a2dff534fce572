/* Kernel state, time, delays and critical sections of the core runtime. */
#pragma once

#include <cstdint>

#include "mivo/core/base.h"

/* True in an interrupt, or while the scheduler runs with interrupts masked. False before the
 * scheduler starts. */
bool mivo_kernel_is_irq_or_masked(void);

/* True once the scheduler runs. */
bool mivo_kernel_is_running(void);

/* Ticks per second (one tick is one millisecond). */
uint32_t mivo_kernel_get_tick_frequency(void);

/* Milliseconds to kernel ticks (the identity at 1000 Hz). */
uint32_t mivo_ms_to_ticks(uint32_t milliseconds);

/* The tick count; safe from interrupts. */
uint32_t mivo_get_tick(void);
/* The tick count since start without the wrap of the 32-bit count (49.7 days): for spans as
 * long as the device's uptime. */
uint64_t mivo_get_tick64(void);

/* pre: a thread context with interrupts unmasked, not the idle task (crash otherwise).
 * 0 yields; otherwise blocks for `ticks`. */
void mivo_delay_tick(uint32_t ticks);

/* Waits at least `milliseconds`: kernel ticks when the scheduler runs and the caller is a
 * thread, a cycle-counted wait otherwise. */
void mivo_delay_ms(uint32_t milliseconds);

/* Cycle-counted wait; crash when `microseconds` in processor cycles does not fit 32 bits. */
void mivo_delay_us(uint32_t microseconds);

/* Token of one critical section; hand it back to __mivo_critical_exit. */
typedef struct {
    uint32_t isrm;        /* saved interrupt mask when entered from an interrupt */
    bool from_isr;
    bool kernel_running;
} __MivoCriticalInfo;

/* Masks interrupts: from an interrupt raises the mask, from a thread with the kernel running
 * takes the kernel's nesting critical section, before the kernel runs disables interrupts. */
__MivoCriticalInfo __mivo_critical_enter(void);
void __mivo_critical_exit(__MivoCriticalInfo info);

/* Paired statement forms, for C-style code:
 *     MIVO_CRITICAL_ENTER();
 *     ...
 *     MIVO_CRITICAL_EXIT();
 */
#define MIVO_CRITICAL_ENTER() __MivoCriticalInfo __mivo_critical_info = __mivo_critical_enter()
#define MIVO_CRITICAL_EXIT() __mivo_critical_exit(__mivo_critical_info)

/* Scoped form: the section ends with the enclosing block. */
class MivoCriticalSection {
public:
    MivoCriticalSection() : info_(__mivo_critical_enter()) {}
    ~MivoCriticalSection() { __mivo_critical_exit(info_); }
    MivoCriticalSection(const MivoCriticalSection&) = delete;
    MivoCriticalSection& operator=(const MivoCriticalSection&) = delete;

private:
    __MivoCriticalInfo info_;
};

#define MIVO_CRITICAL_SECTION_CONCAT_(a, b) a##b
#define MIVO_CRITICAL_SECTION_NAME_(line) MIVO_CRITICAL_SECTION_CONCAT_(__mivo_critical_section_, line)
/* Masks interrupts until the end of the enclosing block. */
#define MIVO_CRITICAL_SECTION() MivoCriticalSection MIVO_CRITICAL_SECTION_NAME_(__LINE__)
