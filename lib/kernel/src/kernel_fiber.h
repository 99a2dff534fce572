/* A task's own stack and registers on the one host thread that runs the simulated CPU.
 *
 * Every task runs on a stack of its own; the CPU thread switches between them only at kernel
 * calls, as the one core switches tasks. A switch saves and loads the registers a called function
 * must keep (and the floating-point control words), so it costs a few nanoseconds where a hand-over
 * between two host threads costs a host wake-up. The sanitizers are told of every switch: the
 * address sanitizer keeps its view of which stack is in use, the thread sanitizer treats each
 * stack as a thread of its own. */
#pragma once

#include <cstddef>

namespace kernel_detail {

struct Fiber;

using FiberEntry = void (*)(void* argument);

/* A fiber on a fresh stack of `stack_bytes` (rounded up to pages, a guard page below it), painted
 * with `paint` so that its deepest use can be read back; it runs `entry(argument)` when first
 * switched to. `entry` must never return: a fiber ends with fiber_exit_to(). */
Fiber* fiber_create(size_t stack_bytes, unsigned char paint, FiberEntry entry, void* argument);
/* Frees a fiber that has ended or never ran. Not the calling one. */
void fiber_destroy(Fiber* fiber);

/* The calling host thread's own context, to switch back to; one per thread, made on first use. */
Fiber* fiber_of_this_thread();
/* Drops the calling thread's own context, before the thread ends. */
void fiber_forget_this_thread();

/* Saves the caller's registers in `from` and goes on in `to`; returns once a switch comes back
 * to `from`. The caller runs on `from`. */
void fiber_switch(Fiber* from, Fiber* to);
/* As fiber_switch, for a fiber that has ended: nothing switches back to it. */
[[noreturn]] void fiber_exit_to(Fiber* from, Fiber* to);

/* The stack, for its high-water mark. */
unsigned char* fiber_stack_low(const Fiber* fiber);
size_t fiber_stack_size(const Fiber* fiber);

} // namespace kernel_detail
