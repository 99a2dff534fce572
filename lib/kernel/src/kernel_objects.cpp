/* Queues, semaphores, mutexes, event groups and stream buffers. */
#include "kernel_internal.h"

#include <algorithm>
#include <cstring>
#include <new>

using namespace kernel_detail;

namespace {

// Each object carries its number from creation until deletion zeroes it. The numbers differ by
// type, so a handle of the wrong type fails the check just as a deleted one does.
constexpr uint32_t kQueueMagic = 0x7a4b5155u;
constexpr uint32_t kGroupMagic = 0x7a4b4547u;
constexpr uint32_t kStreamMagic = 0x7a4b5342u;

// All four kinds share QueueObject. Semaphores and mutexes have an item size of zero, so only
// their count moves.
enum class QueueKind : uint8_t { Queue, Semaphore, Mutex, RecursiveMutex };

/* A mutex taken before the scheduler starts belongs to this marker. */
Tcb* const kPreSchedulerOwner = reinterpret_cast<Tcb*>(uintptr_t{1});

// A ring of items: the oldest lies at head and the next free slot is count places further on,
// modulo length. The count stays between 0 and length. The object lives in the caller's
// KernelStaticQueue.
struct QueueObject {
    uint32_t magic;
    QueueKind kind;
    // The capacity in items; for a semaphore its maximum count, for a mutex 1.
    uint32_t length;
    uint32_t item_size;
    // Items queued or semaphore units available. For a mutex it is 1 while free and 0 while held.
    uint32_t count;
    uint32_t head;
    // The caller's item buffer, which is not freed here; NULL for semaphores and mutexes.
    unsigned char* storage;
    WaitList senders;
    WaitList receivers;
    // Mutexes only: the owning task, kPreSchedulerOwner, or NULL while free.
    Tcb* holder;
    // Takes beyond the first by the same holder, so 0 means held once.
    uint32_t recursion;
};

// Only the bits and the sleepers are kept here. What each sleeper waits for stands in its own Tcb
// (group_bits, group_all, group_clear).
struct GroupObject {
    uint32_t magic;
    uint32_t bits;
    WaitList waiters;
};

// A ring of bytes, read at head and written at tail. Equal indexes mean empty, so one byte of the
// storage stays unused to tell a full buffer from an empty one.
struct StreamObject {
    uint32_t magic;
    size_t size;
    // The number of buffered bytes at which a send wakes a blocked reader, kept between 1 and size
    // - 1.
    size_t trigger;
    size_t head;
    size_t tail;
    unsigned char* storage;
    WaitList reader;
    WaitList writer;
};

// The objects are constructed in place in the callers' static storage, so a field added here may
// require a larger public type.
static_assert(sizeof(QueueObject) <= sizeof(KernelStaticQueue), "KernelStaticQueue too small");
static_assert(sizeof(GroupObject) <= sizeof(KernelStaticEventGroup), "KernelStaticEventGroup too small");
static_assert(sizeof(StreamObject) <= sizeof(KernelStaticStreamBuffer), "KernelStaticStreamBuffer too small");

QueueObject* queue_of(KernelQueueHandle handle) {
    QueueObject* q = reinterpret_cast<QueueObject*>(handle);
    KERNEL_ASSERT(q && q->magic == kQueueMagic);
    return q;
}

GroupObject* group_of(KernelEventGroupHandle handle) {
    GroupObject* g = reinterpret_cast<GroupObject*>(handle);
    KERNEL_ASSERT(g && g->magic == kGroupMagic);
    return g;
}

StreamObject* stream_of(KernelStreamBufferHandle handle) {
    StreamObject* s = reinterpret_cast<StreamObject*>(handle);
    KERNEL_ASSERT(s && s->magic == kStreamMagic);
    return s;
}

/* The caller of a blocking call: a task, or the start-up thread before the scheduler. */
Tcb* blocking_caller() {
    // With NULL as the caller, deadline_for gives 0 and can_block refuses, so a call from an
    // interrupt never sleeps.
    if(kernel_in_isr()) return nullptr;
    return in_task_context() ? current_task_checked("") : nullptr;
}

// Wakes one waiter at most. In an interrupt no switch is made here; the caller learns through
// higher_woken, which is only ever raised, that one is due.
void wake_and_preempt(WaitList* list, bool* higher_woken) {
    Tcb* woken = wake_first(list);
    if(!woken) return;
    if(higher_woken && higher_than_current(woken)) *higher_woken = true;
    if(!kernel_in_isr()) preempt_if_needed();
}

void finish(Guard& g, Tcb* self) {
    if(self) finish_call(g.lk, self);
}

// A deadline of 0 means the call must not wait. Callers test their condition first, so an expired
// deadline still lets them succeed if the condition has come true.
bool can_block(Tcb* self, uint64_t deadline) {
    if(!self || deadline == 0) return false;
    return now_ticks() < deadline;
}

/* Copy in and out of the ring of items. */
void queue_put_item(QueueObject* q, const void* item) {
    // Without an item size nothing is copied, which is why semaphores may pass a NULL item and
    // have no storage.
    if(q->item_size) {
        // With length 4, head 3 and count 2 the used slots are 3 and 0, and the new item goes to
        // (3 + 2) % 4 = 1.
        uint32_t slot = (q->head + q->count) % q->length;
        // Widened before the multiplication, so the byte offset is not cut to 32 bits where size_t
        // is wider.
        std::memcpy(q->storage + static_cast<size_t>(slot) * q->item_size, item, q->item_size);
    }
    q->count++;
}

void queue_take_item(QueueObject* q, void* item) {
    if(q->item_size) {
        std::memcpy(item, q->storage + static_cast<size_t>(q->head) * q->item_size, q->item_size);
    }
    q->head = (q->head + 1) % q->length;
    q->count--;
}

/* Waits with a deadline: 0 = no wait, kNoDeadline = forever. */
uint64_t deadline_for(Tcb* self, KernelTick timeout) {
    if(!self || timeout == 0) return 0;
    return deadline_after(timeout);
}

// Runs with the lock held by the guard. A wake-up is no promise of room: another sender may have
// filled it first, so the loop checks the count again and sleeps on until the deadline.
bool queue_send_locked(Guard& g, QueueObject* q, const void* item, KernelTick timeout) {
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    for(;;) {
        if(q->count < q->length) {
            // The item goes in before the wake-up, so a woken receiver finds it counted.
            queue_put_item(q, item);
            wake_and_preempt(&q->receivers, nullptr);
            finish(g, self);
            return true;
        }
        if(!can_block(self, deadline)) return false;
        block_current(g.lk, self, &q->senders, deadline);
    }
}

// The mirror of queue_send_locked: it sleeps among the receivers while the queue is empty, and
// each item taken wakes one sender for the freed slot.
bool queue_receive_locked(Guard& g, QueueObject* q, void* item, KernelTick timeout) {
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    for(;;) {
        if(q->count > 0) {
            queue_take_item(q, item);
            wake_and_preempt(&q->senders, nullptr);
            finish(g, self);
            return true;
        }
        if(!can_block(self, deadline)) return false;
        block_current(g.lk, self, &q->receivers, deadline);
    }
}

KernelQueueHandle init_queue(KernelStaticQueue* storage, QueueKind kind, uint32_t length,
    uint32_t item_size, void* items) {
    // A length of zero would make the ring's modulo divide by zero.
    KERNEL_ASSERT(storage && length > 0);
    // The parentheses value-initialize the object, so count, head, holder and recursion start at
    // zero without being set below.
    QueueObject* q = new(storage) QueueObject();
    q->magic = kQueueMagic;
    q->kind = kind;
    q->length = length;
    q->item_size = item_size;
    q->storage = static_cast<unsigned char*>(items);
    return reinterpret_cast<KernelQueueHandle>(q);
}

// Changes a task's priority without leaving it in a stale place: it comes off the ready list while
// it still has its old priority and goes back at the tail under the new one.
void reposition_ready(Tcb* task, KernelPriority priority) {
    bool was_ready = task->in_ready;
    if(was_ready) ready_remove(task);
    task->priority = priority;
    if(was_ready) ready_insert_tail(task);
    if(task->waiting_on) {
        // Kept in a local, because the task is taken off the list before it is inserted again.
        WaitList* list = task->waiting_on;
        wait_remove(task);
        wait_insert(list, task);
    }
}

// With word 5 and bits 6, any-of holds because bit 4 is shared, but all-of fails because bit 2 is
// missing. With no bits asked for, all-of is true at once and any-of can never be.
bool group_condition(uint32_t word, uint32_t bits, bool all) {
    return all ? (word & bits) == bits : (word & bits) != 0;
}

size_t stream_available(const StreamObject* s) {
    // Adding size first keeps the unsigned difference from wrapping: size 8, head 6 and tail 1
    // give (1 + 8 - 6) % 8 = 3 bytes.
    return (s->tail + s->size - s->head) % s->size;
}

size_t stream_space(const StreamObject* s) {
    // A storage of 8 bytes holds 7 at most. Filling the last one would make tail equal head, which
    // reads as empty.
    return s->size - 1 - stream_available(s);
}

// Copies as much as fits and returns that number, possibly 0. Waiting and waking are left to the
// callers.
size_t stream_write(StreamObject* s, const void* data, size_t length) {
    size_t n = std::min(length, stream_space(s));
    const unsigned char* in = static_cast<const unsigned char*>(data);
    for(size_t i = 0; i < n; ++i) {
        s->storage[s->tail] = in[i];
        s->tail = (s->tail + 1) % s->size;
    }
    return n;
}

size_t stream_read(StreamObject* s, void* data, size_t length) {
    size_t n = std::min(length, stream_available(s));
    unsigned char* out = static_cast<unsigned char*>(data);
    for(size_t i = 0; i < n; ++i) {
        out[i] = s->storage[s->head];
        s->head = (s->head + 1) % s->size;
    }
    return n;
}

} // namespace

/* ---- Queues ---- */

KernelQueueHandle kernel_queue_create_static(uint32_t length, uint32_t item_size, void* storage,
    KernelStaticQueue* queue_storage) {
    // Storage may be NULL only for items of size zero, which are counted but not copied.
    KERNEL_ASSERT(item_size == 0 || storage);
    Guard g;
    return init_queue(queue_storage, QueueKind::Queue, length, item_size, storage);
}

KernelQueueHandle kernel_semaphore_create_static(uint32_t max_count, uint32_t initial_count,
    KernelStaticQueue* queue_storage) {
    KERNEL_ASSERT(initial_count <= max_count);
    Guard g;
    KernelQueueHandle h = init_queue(queue_storage, QueueKind::Semaphore, max_count, 0, nullptr);
    queue_of(h)->count = initial_count;
    return h;
}

KernelQueueHandle kernel_mutex_create_static(bool recursive, KernelStaticQueue* queue_storage) {
    Guard g;
    KernelQueueHandle h = init_queue(queue_storage,
        recursive ? QueueKind::RecursiveMutex : QueueKind::Mutex, 1, 0, nullptr);
    // A new mutex is free: count 1 and no holder.
    queue_of(h)->count = 1;
    return h;
}

void kernel_queue_delete(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    // A task still on a list would be left sleeping on a dead object, so deleting a queue with
    // waiters fails.
    KERNEL_ASSERT(q->senders.head == nullptr && q->receivers.head == nullptr);
    q->magic = 0;
}

bool kernel_queue_send(KernelQueueHandle handle, const void* item, KernelTick timeout) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Queue && !kernel_in_isr());
    return queue_send_locked(g, q, item, timeout);
}

bool kernel_queue_receive(KernelQueueHandle handle, void* item, KernelTick timeout) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Queue && !kernel_in_isr());
    return queue_receive_locked(g, q, item, timeout);
}

// Never waits: a full queue gives false at once. Semaphore gives arrive here as well, with a NULL
// item.
bool kernel_queue_send_from_isr(KernelQueueHandle handle, const void* item, bool* higher_priority_woken) {
    Guard g;
    QueueObject* q = queue_of(handle);
    if(q->count >= q->length) return false;
    queue_put_item(q, item);
    wake_and_preempt(&q->receivers, higher_priority_woken);
    return true;
}

bool kernel_queue_receive_from_isr(KernelQueueHandle handle, void* item, bool* higher_priority_woken) {
    Guard g;
    QueueObject* q = queue_of(handle);
    if(q->count == 0) return false;
    queue_take_item(q, item);
    wake_and_preempt(&q->senders, higher_priority_woken);
    return true;
}

uint32_t kernel_queue_count(KernelQueueHandle handle) {
    Guard g;
    return queue_of(handle)->count;
}

uint32_t kernel_queue_space(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    return q->length - q->count;
}

void kernel_queue_reset(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    q->count = 0;
    q->head = 0;
    /* Every blocked sender now has room. */
    bool woke = false;
    while(wake_first(&q->senders)) woke = true;
    // One check after all senders are ready, so that a switch does not come between two wake-ups.
    if(woke) preempt_if_needed();
    finish(g, blocking_caller());
}

/* ---- Semaphores ---- */

bool kernel_semaphore_take(KernelQueueHandle handle, KernelTick timeout) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Semaphore);
    // Taking a semaphore is receiving an item of size zero: it lowers the count or waits for it to
    // rise.
    return queue_receive_locked(g, q, nullptr, timeout);
}

bool kernel_semaphore_give(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Semaphore);
    // A time-out of 0 means a give never waits; at the maximum count it returns false.
    return queue_send_locked(g, q, nullptr, 0);
}

bool kernel_semaphore_take_from_isr(KernelQueueHandle handle, bool* higher_priority_woken) {
    return kernel_queue_receive_from_isr(handle, nullptr, higher_priority_woken);
}

bool kernel_semaphore_give_from_isr(KernelQueueHandle handle, bool* higher_priority_woken) {
    return kernel_queue_send_from_isr(handle, nullptr, higher_priority_woken);
}

/* ---- Mutexes ---- */

bool kernel_mutex_take(KernelQueueHandle handle, KernelTick timeout) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Mutex || q->kind == QueueKind::RecursiveMutex);
    KERNEL_ASSERT(!kernel_in_isr());
    Tcb* self = blocking_caller();
    // Before the scheduler starts there is no task to name, so the marker stands in and a later
    // give by the start-up thread still matches.
    Tcb* owner = self ? self : kPreSchedulerOwner;
    uint64_t deadline = deadline_for(self, timeout);
    for(;;) {
        if(q->holder == nullptr) {
            q->holder = owner;
            q->count = 0;
            q->recursion = 0;
            // Counted because kernel_mutex_give restores the base priority only when the last held
            // mutex goes.
            if(self) self->mutexes_held++;
            return true;
        }
        if(q->holder == owner && q->kind == QueueKind::RecursiveMutex) {
            q->recursion++;
            return true;
        }
        if(!can_block(self, deadline)) return false;
        /* Priority inheritance: the holder runs at least at the waiter's priority. */
        if(q->kind == QueueKind::Mutex && q->holder != kPreSchedulerOwner &&
           q->holder->priority < self->priority) {
            // The marker was ruled out above because it is not a real Tcb and has no priority to
            // read. For example, a holder at priority 2 is raised to 5 when a task at 5 waits, and
            // stays there until it gives its last mutex. Recursive mutexes do not lend priority
            // here.
            reposition_ready(q->holder, self->priority);
        }
        block_current(g.lk, self, &q->receivers, deadline);
    }
}

bool kernel_mutex_give(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Mutex || q->kind == QueueKind::RecursiveMutex);
    KERNEL_ASSERT(!kernel_in_isr());
    // Giving a free mutex just returns false, whereas giving one that another task holds is a
    // kernel failure.
    if(q->holder == nullptr) return false;
    Tcb* self = blocking_caller();
    Tcb* owner = self ? self : kPreSchedulerOwner;
    if(q->holder != owner) {
        kernel_fail(__FILE__, __LINE__, "mutex given by a task that does not hold it");
    }
    // Three takes leave recursion at 2: the first two gives lower it to 0 and only the third frees
    // the mutex.
    if(q->recursion > 0) {
        q->recursion--;
        return true;
    }
    q->holder = nullptr;
    q->count = 1;
    if(self) {
        KERNEL_ASSERT(self->mutexes_held > 0);
        self->mutexes_held--;
        // While another mutex is still held the raised priority stays, since its waiters may be
        // the ones that lent it.
        if(self->mutexes_held == 0 && self->priority != self->base_priority) {
            reposition_ready(self, self->base_priority);
        }
    }
    // The mutex is not handed over: the woken task goes round the loop in kernel_mutex_take and
    // may find that another task took it first.
    Tcb* woken = wake_first(&q->receivers);
    if(woken || (self && self->priority == self->base_priority)) preempt_if_needed();
    finish(g, self);
    return true;
}

KernelTaskHandle kernel_mutex_holder(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    // The marker must not leak out as a task handle, so a mutex held from before the scheduler
    // reads as having no holder.
    if(q->holder == kPreSchedulerOwner) return nullptr;
    return reinterpret_cast<KernelTaskHandle>(q->holder);
}

/* ---- Event groups ---- */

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
        // Read first, because waking the task takes it off the list being walked.
        Tcb* next = t->wait_next;
        if(group_condition(grp->bits, t->group_bits, t->group_all)) {
            // Each woken task gets the bits as they were before any clearing, so it can see which
            // ones satisfied it.
            t->group_result = grp->bits;
            // Clearing is put off until the walk ends, so all waiters are judged on the same bits:
            // two tasks waiting for bit 1 both wake even if the first asked to clear it.
            if(t->group_clear) to_clear |= t->group_bits;
            t->timed_out = false;
            make_ready(t);
            woke = true;
        }
        t = next;
    }
    grp->bits &= ~to_clear;
    // Taken after the clearing, so the result may lack bits that this very call set.
    uint32_t result = grp->bits;
    if(woke) preempt_if_needed();
    finish(g, blocking_caller());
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

// Returns bits, not success: after a time-out it is the group's current bits, and the caller has
// to test them for the ones it wanted.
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
    if(!can_block(self, deadline)) return grp->bits;
    // Stored before sleeping, because kernel_event_group_set decides from these fields whether to
    // wake the task.
    self->group_bits = bits;
    self->group_all = wait_all;
    self->group_clear = clear_on_exit;
    // The setter's snapshot is returned, since the group's own bits may already have been cleared
    // for this task.
    if(block_current(g.lk, self, &grp->waiters, deadline)) return self->group_result;
    return grp->bits;
}

// Runs the set for an interrupt as a pended timer call, with the handle passed as the context.
static void group_set_deferred(void* context, uint32_t bits) {
    kernel_event_group_set(static_cast<KernelEventGroupHandle>(context), bits);
}

static void group_clear_deferred(void* context, uint32_t bits) {
    kernel_event_group_clear(static_cast<KernelEventGroupHandle>(context), bits);
}

bool kernel_event_group_set_from_isr(KernelEventGroupHandle handle, uint32_t bits,
    bool* higher_priority_woken) {
    // The result is that of pending the call. The bits change only when the deferred call runs, so
    // reading the group straight after may still show the old ones.
    return kernel_timer_pend_call_from_isr(group_set_deferred, handle, bits, higher_priority_woken);
}

bool kernel_event_group_clear_from_isr(KernelEventGroupHandle handle, uint32_t bits) {
    return kernel_timer_pend_call_from_isr(group_clear_deferred, handle, bits, nullptr);
}

/* ---- Stream buffers ---- */

KernelStreamBufferHandle kernel_stream_buffer_create_static(size_t storage_size, size_t trigger_level,
    void* storage, KernelStaticStreamBuffer* buffer_storage) {
    // One byte stays unused, so a storage of 1 could never hold anything.
    KERNEL_ASSERT(storage && buffer_storage && storage_size >= 2);
    Guard g;
    StreamObject* s = new(buffer_storage) StreamObject();
    s->magic = kStreamMagic;
    s->size = storage_size;
    s->storage = static_cast<unsigned char*>(storage);
    // A level above the capacity of size - 1 could never be reached and would leave the reader
    // asleep until its deadline; 0 is treated as 1.
    s->trigger = trigger_level == 0 ? 1 : std::min(trigger_level, storage_size - 1);
    return reinterpret_cast<KernelStreamBufferHandle>(s);
}

void kernel_stream_buffer_delete(KernelStreamBufferHandle handle) {
    Guard g;
    StreamObject* s = stream_of(handle);
    KERNEL_ASSERT(s->reader.head == nullptr && s->writer.head == nullptr);
    s->magic = 0;
}

size_t kernel_stream_buffer_send(KernelStreamBufferHandle handle, const void* data, size_t length,
    KernelTick timeout) {
    Guard g;
    StreamObject* s = stream_of(handle);
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    // A message longer than the buffer waits for an empty buffer, not for room that can never
    // exist. With size 8 and length 10 it waits for 7 bytes, writes 7 and returns 7.
    size_t wanted = std::min(length, s->size - 1);
    while(stream_space(s) < wanted && can_block(self, deadline)) {
        block_current(g.lk, self, &s->writer, deadline);
    }
    // After a time-out this writes whatever fits, so the caller has to compare the result with
    // length.
    size_t written = stream_write(s, data, length);
    // Below the trigger level a blocked reader sleeps on while the bytes gather.
    if(written > 0 && stream_available(s) >= s->trigger) {
        wake_and_preempt(&s->reader, nullptr);
    }
    finish(g, self);
    return written;
}

size_t kernel_stream_buffer_receive(KernelStreamBufferHandle handle, void* data, size_t length,
    KernelTick timeout) {
    Guard g;
    StreamObject* s = stream_of(handle);
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    // Only an empty buffer makes a reader wait; a single byte is returned at once, whatever the
    // trigger level. A reader whose time runs out still collects the bytes that stayed below that
    // level.
    while(stream_available(s) == 0 && can_block(self, deadline)) {
        block_current(g.lk, self, &s->reader, deadline);
    }
    size_t read = stream_read(s, data, length);
    // Each read that frees room wakes one writer, which checks for itself whether its whole
    // message fits and sleeps again if not.
    if(read > 0) wake_and_preempt(&s->writer, nullptr);
    finish(g, self);
    return read;
}

// Never waits: it stores what fits, possibly nothing, and applies the same trigger rule as the
// blocking send.
size_t kernel_stream_buffer_send_from_isr(KernelStreamBufferHandle handle, const void* data,
    size_t length, bool* higher_priority_woken) {
    Guard g;
    StreamObject* s = stream_of(handle);
    size_t written = stream_write(s, data, length);
    if(written > 0 && stream_available(s) >= s->trigger) {
        wake_and_preempt(&s->reader, higher_priority_woken);
    }
    return written;
}

size_t kernel_stream_buffer_receive_from_isr(KernelStreamBufferHandle handle, void* data,
    size_t length, bool* higher_priority_woken) {
    Guard g;
    StreamObject* s = stream_of(handle);
    size_t read = stream_read(s, data, length);
    if(read > 0) wake_and_preempt(&s->writer, higher_priority_woken);
    return read;
}

size_t kernel_stream_buffer_bytes_available(KernelStreamBufferHandle handle) {
    Guard g;
    return stream_available(stream_of(handle));
}

size_t kernel_stream_buffer_spaces_available(KernelStreamBufferHandle handle) {
    Guard g;
    return stream_space(stream_of(handle));
}

bool kernel_stream_buffer_reset(KernelStreamBufferHandle handle) {
    Guard g;
    StreamObject* s = stream_of(handle);
    // Refused while a task sleeps on the buffer, in which case nothing is changed.
    if(s->reader.head || s->writer.head) return false;
    s->head = s->tail = 0;
    return true;
}

// Clamped as at creation. Nobody is woken here: a reader already asleep is measured against the
// new level at the next send.
void kernel_stream_buffer_set_trigger_level(KernelStreamBufferHandle handle, size_t trigger_level) {
    Guard g;
    StreamObject* s = stream_of(handle);
    s->trigger = trigger_level == 0 ? 1 : std::min(trigger_level, s->size - 1);
}
