/* Indexed task notifications: a 32-bit value and a pending flag per slot. */
#include "kernel_i.h"

using namespace kernel_detail;

namespace {

// Applies the action and returns true only when it woke the task, so the caller knows whether a
// switch can fall due. The task's slots must not change meanwhile: callers hold the lock or run
// inside a light call.
bool apply_notify(Tcb* task, uint32_t index, uint32_t value, KernelNotifyAction action,
    uint32_t* previous) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    auto& slot = task->notify[index];
    // Read before the action, so the caller gets the value as it was, even for an overwrite.
    if(previous) *previous = slot.value;
    switch(action) {
    case KernelNotifyNoAction: break;
    case KernelNotifySetBits: slot.value |= value; break;
    case KernelNotifyIncrement: slot.value++; break;
    case KernelNotifyOverwrite: slot.value = value; break;
    }
    // Set for each action, KernelNotifyNoAction included: a notification can be a bare signal that
    // leaves the value alone.
    slot.pending = true;
    // Only a wait on this very slot ends. A task blocked on slot 2 sleeps on through a
    // notification to slot 0, which stays pending until it is consumed or cleared.
    if(task->state == TaskState::Blocked && task->notify_waiting == static_cast<int32_t>(index)) {
        task->timed_out = false;
        make_ready(task);
        return true;
    }
    return false;
}

/* The task of a handle, or NULL: a light call leaves a bad handle or slot to the locked path,
 * which fails on it. */
Tcb* live_task(KernelTaskHandle handle, uint32_t index) {
    Tcb* task = reinterpret_cast<Tcb*>(handle);
    return task && task->magic == kTaskMagic && index < KERNEL_NOTIFY_SLOTS ? task : nullptr;
}

// The same test as in apply_notify: when it holds, applying would wake the task, and that belongs
// to the locked path.
bool waits_on_slot(const Tcb* task, uint32_t index) {
    return task->state == TaskState::Blocked && task->notify_waiting == static_cast<int32_t>(index);
}

} // namespace

void kernel_notify(KernelTaskHandle handle, uint32_t index, uint32_t value, KernelNotifyAction action,
    uint32_t* previous) {
    /* A task that does not wait on the slot is not woken: the value changes without a switch. */
    if(light_call([&](Tcb*) {
           Tcb* task = live_task(handle, index);
           // Refused before anything is changed, so the locked path can apply the whole
           // notification without doing it twice.
           if(!task || waits_on_slot(task, index)) return false;
           apply_notify(task, index, value, action, previous);
           return true;
       })) {
        return;
    }
    Guard g;
    Tcb* task = task_from_handle(handle);
    if(apply_notify(task, index, value, action, previous)) preempt_if_needed();
}

void kernel_notify_from_isr(KernelTaskHandle handle, uint32_t index, uint32_t value,
    KernelNotifyAction action, uint32_t* previous, bool* higher_priority_woken) {
    Guard g;
    Tcb* task = task_from_handle(handle);
    bool woke = apply_notify(task, index, value, action, previous);
    // The flag is only ever raised, never lowered: one flag can gather several calls, and the
    // caller has to start it at false.
    if(higher_priority_woken && woke && higher_than_current(task)) *higher_priority_woken = true;
    if(!t_in_isr && woke) preempt_if_needed();
}

// Returns true when a notification was consumed. With a value of 5 and clear_on_exit of 1, the
// caller reads 5 and the slot keeps 4.
bool kernel_notify_wait(uint32_t index, uint32_t clear_on_entry, uint32_t clear_on_exit,
    uint32_t* value, KernelTick timeout) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    Tcb* self = current_task_checked("kernel_notify_wait outside a task");
    /* A notification is pending already: nothing to wait for. */
    if(light_call([&](Tcb*) {
           auto& slot = self->notify[index];
           if(!slot.pending) return false;
           if(value) *value = slot.value;
           slot.value &= ~clear_on_exit;
           slot.pending = false;
           return true;
       })) {
        return true;
    }
    Guard g;
    auto& slot = self->notify[index];
    if(!slot.pending) {
        // Cleared only when nothing is pending, so the bits of a notification that has already
        // arrived are not lost.
        slot.value &= ~clear_on_entry;
        /* Until a notification or the deadline: a task suspended and resumed meanwhile waits on. */
        const uint64_t deadline = deadline_for(self, timeout);
        while(!slot.pending && can_block(self, deadline)) {
            // Set before blocking, because apply_notify wakes only a task that names its slot
            // here, and reset to -1 after, so that a later block for another reason is not ended
            // by this slot.
            self->notify_waiting = static_cast<int32_t>(index);
            const bool woken = block_current(g.lk, self, nullptr, deadline);
            self->notify_waiting = -1;
            if(!woken) break;
        }
    }
    // Copied before the clear on exit, and on a time-out too: the return value alone tells whether
    // a notification came.
    if(value) *value = slot.value;
    if(!slot.pending) return false;
    slot.value &= ~clear_on_exit;
    slot.pending = false;
    return true;
}

// Drops the pending flag and leaves the value. A NULL handle means the calling task.
void kernel_notify_clear(KernelTaskHandle handle, uint32_t index) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    if(light_call([&](Tcb* self) {
           Tcb* task = handle ? live_task(handle, index) : self;
           if(task) task->notify[index].pending = false;
           return task != nullptr;
       })) {
        return;
    }
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("notify_clear(NULL)");
    task->notify[index].pending = false;
}

// Clears bits of the value, leaves the pending flag alone and returns the value from before the
// clear.
uint32_t kernel_notify_clear_bits(KernelTaskHandle handle, uint32_t index, uint32_t bits) {
    KERNEL_ASSERT(index < KERNEL_NOTIFY_SLOTS);
    uint32_t before = 0;
    if(light_call([&](Tcb* self) {
           Tcb* task = handle ? live_task(handle, index) : self;
           if(!task) return false;
           before = task->notify[index].value;
           task->notify[index].value &= ~bits;
           return true;
       })) {
        return before;
    }
    Guard g;
    Tcb* task = handle ? task_from_handle(handle) : current_task_checked("notify_clear_bits(NULL)");
    before = task->notify[index].value;
    task->notify[index].value &= ~bits;
    return before;
}
