/*
 * Puts a kernel event group and an event loop link into one object, so that threads can wait on
 * the bits while a loop watches them. In a task, set, clear and a satisfied wait work on the group
 * first and notify the link afterwards, so a woken loop reads the new level. From an interrupt,
 * set and clear are queued to the timer task, which calls the same function again. The contract at
 * the end gives the loop the link and the level without showing it the struct.
 */
#include "mivo/core/event_flag.h"

#include <cstdlib>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop_i.h"

namespace {

// The kernel keeps the top byte of an event group for itself.
constexpr uint32_t kUsableBits = 0x00FFFFFFu;

} // namespace

struct MivoEventFlag {
    // The group is stored in the object itself, so its address serves as the kernel handle; alloc
    // checks that the kernel agrees.
    KernelStaticEventGroup container;
    MivoEventLoopLink link;
};

static KernelEventGroupHandle event_flag_handle(MivoEventFlag* flag) {
    return reinterpret_cast<KernelEventGroupHandle>(&flag->container);
}

static void event_flag_check_bits(uint32_t flags) {
    mivo_check((flags & ~kUsableBits) == 0);
}

MivoEventFlag* mivo_event_flag_alloc(void) {
    mivo_check(!kernel_in_isr());
    auto* flag = static_cast<MivoEventFlag*>(calloc(1, sizeof(MivoEventFlag)));
    mivo_check(flag);
    KernelEventGroupHandle handle = kernel_event_group_create_static(&flag->container);
    mivo_check(handle == event_flag_handle(flag));
    return flag;
}

void mivo_event_flag_free(MivoEventFlag* flag) {
    mivo_check(!kernel_in_isr());
    mivo_check(flag);
    // A loop's item left in the link would go on pointing at this object after the free.
    mivo_check(mivo_event_loop_link_is_empty(&flag->link));
    kernel_event_group_delete(event_flag_handle(flag));
    free(flag);
}

/* An interrupt cannot change an event group itself: the timer task does it, and only then is
 * there something for a watching event loop to see. So the whole set, notification included,
 * runs there. */
static void event_flag_deferred_set(void* context, uint32_t flags) {
    mivo_event_flag_set(static_cast<MivoEventFlag*>(context), flags);
}

static void event_flag_deferred_clear(void* context, uint32_t flags) {
    mivo_event_flag_clear(static_cast<MivoEventFlag*>(context), flags);
}

uint32_t mivo_event_flag_set(MivoEventFlag* flag, uint32_t flags) {
    mivo_check(flag);
    event_flag_check_bits(flags);

    if(kernel_in_isr()) {
        bool woken = false;
        if(!kernel_timer_pend_call_from_isr(event_flag_deferred_set, flag, flags, &woken)) {
            return MivoFlagErrorResource;
        }
        return flags;
    }

    const uint32_t result = kernel_event_group_set(event_flag_handle(flag), flags);
    if(result & flags) mivo_event_loop_link_notify(&flag->link, MivoEventLoopEventIn);
    return result;
}

uint32_t mivo_event_flag_clear(MivoEventFlag* flag, uint32_t flags) {
    mivo_check(flag);
    event_flag_check_bits(flags);

    if(kernel_in_isr()) {
        // Read before the clear is queued, so the result still shows the bits that the timer task
        // will clear later.
        const uint32_t now = kernel_event_group_get(event_flag_handle(flag));
        bool woken = false;
        if(!kernel_timer_pend_call_from_isr(event_flag_deferred_clear, flag, flags, &woken)) {
            return MivoFlagErrorResource;
        }
        return now;
    }

    const uint32_t before = kernel_event_group_clear(event_flag_handle(flag), flags);
    // With 0x5 set, clearing 0x2 changes nothing and wakes nobody.
    if(before & flags) mivo_event_loop_link_notify(&flag->link, MivoEventLoopEventOut);
    return before;
}

uint32_t mivo_event_flag_get(MivoEventFlag* flag) {
    mivo_check(flag);
    return kernel_event_group_get(event_flag_handle(flag));
}

uint32_t mivo_event_flag_wait(MivoEventFlag* flag, uint32_t flags, uint32_t options, MivoWait timeout) {
    mivo_check(!kernel_in_isr());
    mivo_check(flag);
    mivo_check(flags != 0);
    event_flag_check_bits(flags);

    const bool wait_all = (options & MivoFlagWaitAll) != 0;
    const bool clear_on_exit = (options & MivoFlagNoClear) == 0;
    const uint32_t seen =
        kernel_event_group_wait(event_flag_handle(flag), flags, clear_on_exit, wait_all, timeout);

    // The condition is tested again on the returned word, as that alone tells success from a
    // timeout: for flags 0x3 a word of 0x1 meets "any" but not "all".
    const bool met = wait_all ? (seen & flags) == flags : (seen & flags) != 0;
    if(!met) return timeout == 0 ? MivoFlagErrorResource : MivoFlagErrorTimeout;

    mivo_event_loop_link_notify(&flag->link, MivoEventLoopEventOut);
    return seen;
}

static MivoEventLoopLink* event_flag_get_link(MivoEventLoopObject object) {
    return &static_cast<MivoEventFlag*>(object)->link;
}

static bool event_flag_get_level(MivoEventLoopObject object, MivoEventLoopEvent event) {
    const uint32_t bits = kernel_event_group_get(event_flag_handle(static_cast<MivoEventFlag*>(object))) &
                          kUsableBits;
    // Both levels can hold at once: a word of 0x000001 has a bit set for In and 23 clear ones for
    // Out.
    if(event == MivoEventLoopEventIn) return bits != 0;
    if(event == MivoEventLoopEventOut) return bits != kUsableBits;
    mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
}

const MivoEventLoopContract mivo_event_flag_contract = {
    .get_link = event_flag_get_link,
    .get_level = event_flag_get_level,
};
