/* Fibers: a task's stack and the switch between stacks on one host thread (see kernel_fiber.h). */
#include "kernel_fiber.h"

#include "kernel_i.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <new>

/* GCC names the sanitizers with macros, clang (the fuzzers' compiler) with __has_feature. */
#if defined(__SANITIZE_ADDRESS__)
#define KERNEL_FIBER_ASAN 1
#endif
#if defined(__SANITIZE_THREAD__)
#define KERNEL_FIBER_TSAN 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KERNEL_FIBER_ASAN 1
#endif
#if __has_feature(thread_sanitizer)
#define KERNEL_FIBER_TSAN 1
#endif
#endif
#if defined(KERNEL_FIBER_ASAN)
#include <sanitizer/common_interface_defs.h>
#include <sanitizer/lsan_interface.h>
#endif
#if defined(KERNEL_FIBER_TSAN)
#include <sanitizer/tsan_interface.h>
#endif

#if !defined(__x86_64__)
#include <ucontext.h>
#endif

namespace kernel_detail {

struct Fiber {
#if defined(__x86_64__)
    void* sp; /* the saved stack pointer, while the fiber is switched out */
#else
    ucontext_t context;
#endif
    FiberEntry entry;
    void* argument;
    unsigned char* map;  /* the mapping: guard page, stack, this record; NULL for a thread's own */
    size_t map_bytes;
    unsigned char* stack_low;
    size_t stack_bytes;
#if defined(KERNEL_FIBER_ASAN)
    void* fake_stack; /* the sanitizer's frames of this fiber while it is switched out */
#endif
#if defined(KERNEL_FIBER_TSAN)
    void* tsan_fiber;
#endif
};

namespace {

/* A thread's own context: no stack of its own to map. */
thread_local Fiber t_thread_fiber;
thread_local bool t_thread_fiber_made;

size_t page_size() {
    static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    return size;
}

[[noreturn]] void fiber_main(Fiber* self) {
#if defined(KERNEL_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(nullptr, nullptr, nullptr);
#endif
    self->entry(self->argument);
    KERNEL_ASSERT(!"a fiber's entry returned");
    __builtin_unreachable();
}

} // namespace
} // namespace kernel_detail

#if defined(__x86_64__)
/* The switch: push the registers a callee keeps and the two floating-point control words, save
 * the stack pointer, load the other one, pop the same. A new fiber's stack is laid out as if it
 * had been switched out just before its start stub, which calls fiber_main(r12) through r13; the
 * stub ends every backtrace and unwinding there. */
extern "C" {
void kernel_fiber_swap(void** save_sp, void* load_sp);
void kernel_fiber_start();
}
__asm__(".text\n"
        ".globl kernel_fiber_swap\n"
        ".hidden kernel_fiber_swap\n"
        ".type kernel_fiber_swap,@function\n"
        "kernel_fiber_swap:\n"
        "  .cfi_startproc\n"
        "  pushq %rbp\n"
        "  pushq %rbx\n"
        "  pushq %r12\n"
        "  pushq %r13\n"
        "  pushq %r14\n"
        "  pushq %r15\n"
        "  subq $16, %rsp\n"
        "  stmxcsr 8(%rsp)\n"
        "  fnstcw (%rsp)\n"
        "  movq %rsp, (%rdi)\n"
        "  movq %rsi, %rsp\n"
        "  fldcw (%rsp)\n"
        "  ldmxcsr 8(%rsp)\n"
        "  addq $16, %rsp\n"
        "  popq %r15\n"
        "  popq %r14\n"
        "  popq %r13\n"
        "  popq %r12\n"
        "  popq %rbx\n"
        "  popq %rbp\n"
        "  ret\n"
        "  .cfi_endproc\n"
        ".size kernel_fiber_swap, .-kernel_fiber_swap\n"
        ".globl kernel_fiber_start\n"
        ".hidden kernel_fiber_start\n"
        ".type kernel_fiber_start,@function\n"
        "kernel_fiber_start:\n"
        "  .cfi_startproc\n"
        "  .cfi_undefined rip\n"
        "  movq %r12, %rdi\n"
        "  callq *%r13\n"
        "  ud2\n"
        "  .cfi_endproc\n"
        ".size kernel_fiber_start, .-kernel_fiber_start\n");
#endif

namespace kernel_detail {

namespace {

#if defined(__x86_64__)
/* The first switch to a fiber pops this frame. */
struct StartFrame {
    uint16_t fpu_control;
    uint16_t pad0[3];
    uint32_t mxcsr;
    uint32_t pad1;
    uint64_t r15, r14, r13, r12, rbx, rbp;
    uint64_t return_address;
};
static_assert(sizeof(StartFrame) == 72, "the frame kernel_fiber_swap pops");

void prepare_stack(Fiber* fiber) {
    uintptr_t top = reinterpret_cast<uintptr_t>(fiber->stack_low + fiber->stack_bytes);
    /* The start stub calls with the stack 16-byte aligned, as a call must. */
    top = (top & ~uintptr_t{15}) - 16;
    auto* frame = reinterpret_cast<StartFrame*>(top - sizeof(StartFrame));
    std::memset(frame, 0, sizeof(*frame));
    frame->fpu_control = 0x037f; /* the ABI's defaults: round to nearest, all exceptions masked */
    frame->mxcsr = 0x1f80;
    frame->r12 = reinterpret_cast<uint64_t>(fiber);
    frame->r13 = reinterpret_cast<uint64_t>(&fiber_main);
    frame->return_address = reinterpret_cast<uint64_t>(&kernel_fiber_start);
    fiber->sp = frame;
}
#else
void ucontext_main(unsigned high, unsigned low) {
    const uintptr_t address = (static_cast<uintptr_t>(high) << 32) | low;
    fiber_main(reinterpret_cast<Fiber*>(address));
}

void prepare_stack(Fiber* fiber) {
    KERNEL_ASSERT(getcontext(&fiber->context) == 0);
    fiber->context.uc_stack.ss_sp = fiber->stack_low;
    fiber->context.uc_stack.ss_size = fiber->stack_bytes;
    fiber->context.uc_link = nullptr;
    const auto address = reinterpret_cast<uintptr_t>(fiber);
    makecontext(&fiber->context, reinterpret_cast<void (*)()>(&ucontext_main), 2,
                static_cast<unsigned>(address >> 32), static_cast<unsigned>(address & 0xffffffffu));
}
#endif

void swap(Fiber* from, Fiber* to) {
#if defined(__x86_64__)
    kernel_fiber_swap(&from->sp, to->sp);
#else
    KERNEL_ASSERT(swapcontext(&from->context, &to->context) == 0);
#endif
}

} // namespace

/* The fiber's record lives in its own mapping, above the stack: no allocation from the firmware's
 * heap (whose lock comes before the kernel's) while the kernel lock is held, and nothing of the
 * simulator counted in the device's heap. */
Fiber* fiber_create(size_t stack_bytes, unsigned char paint, FiberEntry entry, void* argument) {
    const size_t page = page_size();
    stack_bytes = (stack_bytes + page - 1) & ~(page - 1);
    const size_t record_bytes = (sizeof(Fiber) + page - 1) & ~(page - 1);
    const size_t map_bytes = page + stack_bytes + record_bytes;
    void* map = mmap(nullptr, map_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    KERNEL_ASSERT(map != MAP_FAILED);
    /* An overflow faults on the guard page instead of running into another stack. */
    KERNEL_ASSERT(mprotect(map, page, PROT_NONE) == 0);
    auto* fiber = new(static_cast<unsigned char*>(map) + page + stack_bytes) Fiber();
    fiber->entry = entry;
    fiber->argument = argument;
    fiber->map = static_cast<unsigned char*>(map);
    fiber->map_bytes = map_bytes;
    fiber->stack_low = fiber->map + page;
    fiber->stack_bytes = stack_bytes;
    std::memset(fiber->stack_low, paint, stack_bytes);
    prepare_stack(fiber);
#if defined(KERNEL_FIBER_ASAN)
    /* The leak checker looks for pointers on thread stacks; a task's live blocks may be held by
     * its stack alone. */
    __lsan_register_root_region(fiber->stack_low, fiber->stack_bytes);
#endif
#if defined(KERNEL_FIBER_TSAN)
    fiber->tsan_fiber = __tsan_create_fiber(0);
#endif
    return fiber;
}

void fiber_destroy(Fiber* fiber) {
    if(fiber == nullptr) return;
#if defined(KERNEL_FIBER_ASAN)
    __lsan_unregister_root_region(fiber->stack_low, fiber->stack_bytes);
#endif
#if defined(KERNEL_FIBER_TSAN)
    __tsan_destroy_fiber(fiber->tsan_fiber);
#endif
    /* The record is inside the mapping. */
    unsigned char* const map = fiber->map;
    const size_t map_bytes = fiber->map_bytes;
    fiber->~Fiber();
    munmap(map, map_bytes);
}

Fiber* fiber_of_this_thread() {
    Fiber* fiber = &t_thread_fiber;
    if(t_thread_fiber_made) return fiber;
    *fiber = Fiber{};
    pthread_attr_t attr;
    if(pthread_getattr_np(pthread_self(), &attr) == 0) {
        void* low = nullptr;
        size_t size = 0;
        pthread_attr_getstack(&attr, &low, &size);
        pthread_attr_destroy(&attr);
        fiber->stack_low = static_cast<unsigned char*>(low);
        fiber->stack_bytes = size;
    }
#if defined(KERNEL_FIBER_TSAN)
    fiber->tsan_fiber = __tsan_get_current_fiber();
#endif
    t_thread_fiber_made = true;
    return fiber;
}

void fiber_forget_this_thread() {
    t_thread_fiber_made = false;
}

void fiber_switch(Fiber* from, Fiber* to) {
#if defined(KERNEL_FIBER_ASAN)
    __sanitizer_start_switch_fiber(&from->fake_stack, to->stack_low, to->stack_bytes);
#endif
#if defined(KERNEL_FIBER_TSAN)
    __tsan_switch_to_fiber(to->tsan_fiber, 0);
#endif
    swap(from, to);
#if defined(KERNEL_FIBER_ASAN)
    __sanitizer_finish_switch_fiber(from->fake_stack, nullptr, nullptr);
#endif
}

void fiber_exit_to(Fiber* from, Fiber* to) {
#if defined(KERNEL_FIBER_ASAN)
    /* No way back: the sanitizer drops this fiber's frames. */
    __sanitizer_start_switch_fiber(nullptr, to->stack_low, to->stack_bytes);
#endif
#if defined(KERNEL_FIBER_TSAN)
    __tsan_switch_to_fiber(to->tsan_fiber, 0);
#endif
    swap(from, to);
    __builtin_unreachable();
}

unsigned char* fiber_stack_low(const Fiber* fiber) {
    return fiber->stack_low;
}

size_t fiber_stack_size(const Fiber* fiber) {
    return fiber->stack_bytes;
}

} // namespace kernel_detail
