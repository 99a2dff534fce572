/* Event groups: 24 usable bits that tasks wait on, all or any of a mask. */
#include "kernel_i.h"

#include <new>

using namespace kernel_detail;

namespace {

// Keeps a word of bits that tasks can block on until any or all of a mask is set. Each call first
// tries a light call without the kernel lock; when that refuses, because a waiter would wake, the
// condition is not met or the handle is bad, the same work is done under Guard. A waiter leaves
// its mask and options in its own Tcb and joins the group's list. The setter tests those fields,
// stores the result in the Tcb and readies the task. Changes from interrupts are passed on through
// the timer module's pended calls.
constexpr uint32_t kGroupMagic = 0x7a4b4547u;

struct GroupObject {
    uint32_t magic;
    uint32_t bits;
    WaitList waiters;
};

// The object is built in place inside the caller's storage, so it must fit there.
static_assert(sizeof(GroupObject) <= sizeof(KernelStaticEventGroup), "KernelStaticEventGroup too small");

GroupObject* group_of(KernelEventGroupHandle handle) {
    GroupObject* g = reinterpret_cast<GroupObject*>(handle);
    KERNEL_ASSERT(g && g->magic == kGroupMagic);
    return g;
}

// With word 0x5 and bits 0x6, any holds (0x4 is shared) but all does not. An empty mask makes all
// true at once and any never true.
bool group_condition(uint32_t word, uint32_t bits, bool all) {
    return all ? (word & bits) == bits : (word & bits) != 0;
}

/* The group of a handle, or NULL: a light call leaves a bad handle to the locked path, which
 * fails on it. */
GroupObject* live_group(KernelEventGroupHandle handle) {
    GroupObject* g = reinterpret_cast<GroupObject*>(handle);
    return g && g->magic == kGroupMagic ? g : nullptr;
}

/* Some waiter's condition holds once `bits` are set too: the set must wake it. */
bool wakes_a_waiter(const GroupObject* grp, uint32_t bits) {
    // Tests the word as it would be after the set, without storing it, so that a refused light
    // call leaves the group unchanged for the locked path.
    const uint32_t word = grp->bits | bits;
    for(const Tcb* t = grp->waiters.head; t; t = t->wait_next) {
        if(group_condition(word, t->group_bits, t->group_all)) return true;
    }
    return false;
}

GroupObject* init_group(KernelStaticEventGroup* storage) {
    // The value-initialisation zeroes the bits and the waiter list, whatever the storage held
    // before.
    GroupObject* grp = new(storage) GroupObject();
    grp->magic = kGroupMagic;
    return grp;
}

} // namespace

KernelEventGroupHandle kernel_event_group_create_static(KernelStaticEventGroup* storage) {
    KERNEL_ASSERT(storage);
    KernelEventGroupHandle handle = nullptr;
    if(light_call([&](Tcb*) {
           handle = reinterpret_cast<KernelEventGroupHandle>(init_group(storage));
           return true;
       })) {
        return handle;
    }
    Guard g;
    return reinterpret_cast<KernelEventGroupHandle>(init_group(storage));
}

void kernel_event_group_delete(KernelEventGroupHandle handle) {
    if(light_call([&](Tcb*) {
           GroupObject* grp = live_group(handle);
           if(!grp || grp->waiters.head) return false;
           // With the magic gone, a later call through this handle fails the check in group_of.
           // The storage stays the caller's.
           grp->magic = 0;
           return true;
       })) {
        return;
    }
    Guard g;
    GroupObject* grp = group_of(handle);
    KERNEL_ASSERT(grp->waiters.head == nullptr);
    grp->magic = 0;
}

uint32_t kernel_event_group_set(KernelEventGroupHandle handle, uint32_t bits) {
    uint32_t word = 0;
    if(light_call([&](Tcb*) {
           GroupObject* grp = live_group(handle);
           if(!grp || wakes_a_waiter(grp, bits)) return false;
           word = grp->bits |= bits;
           return true;
       })) {
        return word;
    }
    Guard g;
    GroupObject* grp = group_of(handle);
    grp->bits |= bits;
    uint32_t to_clear = 0;
    bool woke = false;
    for(Tcb* t = grp->waiters.head; t;) {
        // Read first, because make_ready may take t off this list.
        Tcb* next = t->wait_next;
        if(group_condition(grp->bits, t->group_bits, t->group_all)) {
            t->group_result = grp->bits;
            t->group_met = true;
            // Clearing waits until the walk is over, so that every waiter is judged on the same
            // word. With bits 0x3, one waiter clearing 0x1 and another needing all of 0x3 both
            // wake, and both get 0x3.
            if(t->group_clear) to_clear |= t->group_bits;
            t->timed_out = false;
            make_ready(t);
            woke = true;
        }
        t = next;
    }
    grp->bits &= ~to_clear;
    // Taken after the clearing, so the returned word may lack bits this very call set.
    uint32_t result = grp->bits;
    if(woke) preempt_if_needed();
    return result;
}

// Returns the word from before the clearing. Removing bits can never meet a waiter's condition, so
// no list walk is needed.
uint32_t kernel_event_group_clear(KernelEventGroupHandle handle, uint32_t bits) {
    uint32_t before = 0;
    if(light_call([&](Tcb*) {
           GroupObject* grp = live_group(handle);
           if(!grp) return false;
           before = grp->bits;
           grp->bits &= ~bits;
           return true;
       })) {
        return before;
    }
    Guard g;
    GroupObject* grp = group_of(handle);
    before = grp->bits;
    grp->bits &= ~bits;
    return before;
}

uint32_t kernel_event_group_get(KernelEventGroupHandle handle) {
    uint32_t word = 0;
    if(light_call([&](Tcb*) {
           const GroupObject* grp = live_group(handle);
           if(grp) word = grp->bits;
           return grp != nullptr;
       })) {
        return word;
    }
    Guard g;
    return group_of(handle)->bits;
}

uint32_t kernel_event_group_wait(KernelEventGroupHandle handle, uint32_t bits, bool clear_on_exit,
    bool wait_all, KernelTick timeout) {
    /* The bits are there already: nothing to wait for. */
    uint32_t word = 0;
    if(light_call([&](Tcb*) {
           GroupObject* grp = live_group(handle);
           if(!grp || !group_condition(grp->bits, bits, wait_all)) return false;
           word = grp->bits;
           if(clear_on_exit) grp->bits &= ~bits;
           return true;
       })) {
        return word;
    }
    Guard g;
    GroupObject* grp = group_of(handle);
    KERNEL_ASSERT(!kernel_in_isr());
    if(group_condition(grp->bits, bits, wait_all)) {
        uint32_t result = grp->bits;
        if(clear_on_exit) grp->bits &= ~bits;
        return result;
    }
    // NULL outside a task; the deadline is then 0, the loop is skipped and the current bits are
    // returned.
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    /* Only a setter that met the condition (group_met) or the deadline ends the wait: a task
     * suspended and resumed meanwhile waits on, so that a wait for ever never returns a word
     * that does not hold the bits. */
    while(can_block(self, deadline)) {
        self->group_bits = bits;
        self->group_all = wait_all;
        self->group_clear = clear_on_exit;
        // Reset before each block, so that a true left by an earlier wait is not taken for a new
        // wake-up.
        self->group_met = false;
        if(!block_current(g.lk, self, &grp->waiters, deadline)) break;
        // The setter has already done this task's clearing; the word returned is the one from
        // before it.
        if(self->group_met) return self->group_result;
        if(group_condition(grp->bits, bits, wait_all)) {
            uint32_t result = grp->bits;
            if(clear_on_exit) grp->bits &= ~bits;
            return result;
        }
    }
    // Reached without the condition being met, so the caller must test the returned word for its
    // bits.
    return grp->bits;
}

static void group_set_deferred(void* context, uint32_t bits) {
    kernel_event_group_set(static_cast<KernelEventGroupHandle>(context), bits);
}

static void group_clear_deferred(void* context, uint32_t bits) {
    kernel_event_group_clear(static_cast<KernelEventGroupHandle>(context), bits);
}

// The bits change only when the pended call runs, not by the time this returns; the result is that
// of the pending.
bool kernel_event_group_set_from_isr(KernelEventGroupHandle handle, uint32_t bits,
    bool* higher_priority_woken) {
    return kernel_timer_pend_call_from_isr(group_set_deferred, handle, bits, higher_priority_woken);
}

bool kernel_event_group_clear_from_isr(KernelEventGroupHandle handle, uint32_t bits) {
    return kernel_timer_pend_call_from_isr(group_clear_deferred, handle, bits, nullptr);
}
