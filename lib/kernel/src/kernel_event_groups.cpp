/* Event groups: 24 usable bits that tasks wait on, all or any of a mask. */
#include "kernel_i.h"

#include <new>

using namespace kernel_detail;

namespace {

constexpr uint32_t kGroupMagic = 0x7a4b4547u;

struct GroupObject {
    uint32_t magic;
    uint32_t bits;
    WaitList waiters;
};

static_assert(sizeof(GroupObject) <= sizeof(KernelStaticEventGroup), "KernelStaticEventGroup too small");

GroupObject* group_of(KernelEventGroupHandle handle) {
    GroupObject* g = reinterpret_cast<GroupObject*>(handle);
    KERNEL_ASSERT(g && g->magic == kGroupMagic);
    return g;
}

bool group_condition(uint32_t word, uint32_t bits, bool all) {
    return all ? (word & bits) == bits : (word & bits) != 0;
}

} // namespace

KernelEventGroupHandle kernel_event_group_create_static(KernelStaticEventGroup* storage) {
    KERNEL_ASSERT(storage);
    Guard g;
    GroupObject* grp = new(storage) GroupObject();
    grp->magic = kGroupMagic;
    return reinterpret_cast<KernelEventGroupHandle>(grp);
}

void kernel_event_group_delete(KernelEventGroupHandle handle) {
    Guard g;
    GroupObject* grp = group_of(handle);
    KERNEL_ASSERT(grp->waiters.head == nullptr);
    grp->magic = 0;
}

uint32_t kernel_event_group_set(KernelEventGroupHandle handle, uint32_t bits) {
    Guard g;
    GroupObject* grp = group_of(handle);
    grp->bits |= bits;
    uint32_t to_clear = 0;
    bool woke = false;
    for(Tcb* t = grp->waiters.head; t;) {
        Tcb* next = t->wait_next;
        if(group_condition(grp->bits, t->group_bits, t->group_all)) {
            t->group_result = grp->bits;
            t->group_met = true;
            if(t->group_clear) to_clear |= t->group_bits;
            t->timed_out = false;
            make_ready(t);
            woke = true;
        }
        t = next;
    }
    grp->bits &= ~to_clear;
    uint32_t result = grp->bits;
    if(woke) preempt_if_needed();
    return result;
}

uint32_t kernel_event_group_clear(KernelEventGroupHandle handle, uint32_t bits) {
    Guard g;
    GroupObject* grp = group_of(handle);
    uint32_t before = grp->bits;
    grp->bits &= ~bits;
    return before;
}

uint32_t kernel_event_group_get(KernelEventGroupHandle handle) {
    Guard g;
    return group_of(handle)->bits;
}

uint32_t kernel_event_group_wait(KernelEventGroupHandle handle, uint32_t bits, bool clear_on_exit,
    bool wait_all, KernelTick timeout) {
    Guard g;
    GroupObject* grp = group_of(handle);
    KERNEL_ASSERT(!kernel_in_isr());
    if(group_condition(grp->bits, bits, wait_all)) {
        uint32_t result = grp->bits;
        if(clear_on_exit) grp->bits &= ~bits;
        return result;
    }
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    /* Only a setter that met the condition (group_met) or the deadline ends the wait: a task
     * suspended and resumed meanwhile waits on, so that a wait for ever never returns a word
     * that does not hold the bits. */
    while(can_block(self, deadline)) {
        self->group_bits = bits;
        self->group_all = wait_all;
        self->group_clear = clear_on_exit;
        self->group_met = false;
        if(!block_current(g.lk, self, &grp->waiters, deadline)) break;
        if(self->group_met) return self->group_result;
        if(group_condition(grp->bits, bits, wait_all)) {
            uint32_t result = grp->bits;
            if(clear_on_exit) grp->bits &= ~bits;
            return result;
        }
    }
    return grp->bits;
}

static void group_set_deferred(void* context, uint32_t bits) {
    kernel_event_group_set(static_cast<KernelEventGroupHandle>(context), bits);
}

static void group_clear_deferred(void* context, uint32_t bits) {
    kernel_event_group_clear(static_cast<KernelEventGroupHandle>(context), bits);
}

bool kernel_event_group_set_from_isr(KernelEventGroupHandle handle, uint32_t bits,
    bool* higher_priority_woken) {
    return kernel_timer_pend_call_from_isr(group_set_deferred, handle, bits, higher_priority_woken);
}

bool kernel_event_group_clear_from_isr(KernelEventGroupHandle handle, uint32_t bits) {
    return kernel_timer_pend_call_from_isr(group_clear_deferred, handle, bits, nullptr);
}
