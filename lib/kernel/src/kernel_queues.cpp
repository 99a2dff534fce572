/* Queues, and the semaphores and mutexes built on the same object: a counting queue. */
#include "kernel_i.h"

#include <cstring>
#include <new>

using namespace kernel_detail;

namespace {

constexpr uint32_t kQueueMagic = 0x7a4b5155u;

enum class QueueKind : uint8_t { Queue, Semaphore, Mutex, RecursiveMutex };

struct QueueObject {
    uint32_t magic;
    QueueKind kind;
    uint32_t length;
    uint32_t item_size;
    uint32_t count;
    uint32_t head;
    unsigned char* storage;
    WaitList senders;
    WaitList receivers;
    Mutex mutex; /* mutexes: holder and waiters */
    uint32_t recursion;
};

static_assert(sizeof(QueueObject) <= sizeof(KernelStaticQueue), "KernelStaticQueue too small");

QueueObject* queue_of(KernelQueueHandle handle) {
    QueueObject* q = reinterpret_cast<QueueObject*>(handle);
    KERNEL_ASSERT(q && q->magic == kQueueMagic);
    return q;
}

bool is_mutex(const QueueObject* q) {
    return q->kind == QueueKind::Mutex || q->kind == QueueKind::RecursiveMutex;
}

/* Copy in and out of the ring of items. */
void queue_put_item(QueueObject* q, const void* item) {
    if(q->item_size) {
        uint32_t slot = (q->head + q->count) % q->length;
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

bool queue_send_locked(Guard& g, QueueObject* q, const void* item, KernelTick timeout) {
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    for(;;) {
        if(q->count < q->length) {
            queue_put_item(q, item);
            wake_and_preempt(&q->receivers, nullptr);
            return true;
        }
        if(!can_block(self, deadline)) return false;
        block_current(g.lk, self, &q->senders, deadline);
    }
}

bool queue_receive_locked(Guard& g, QueueObject* q, void* item, KernelTick timeout) {
    Tcb* self = blocking_caller();
    uint64_t deadline = deadline_for(self, timeout);
    for(;;) {
        if(q->count > 0) {
            queue_take_item(q, item);
            wake_and_preempt(&q->senders, nullptr);
            return true;
        }
        if(!can_block(self, deadline)) return false;
        block_current(g.lk, self, &q->receivers, deadline);
    }
}

/* The queue object of a handle, or NULL: a light call leaves a bad handle to the locked path,
 * which fails on it. */
QueueObject* live_queue(KernelQueueHandle handle) {
    QueueObject* q = reinterpret_cast<QueueObject*>(handle);
    return q && q->magic == kQueueMagic ? q : nullptr;
}

/* In a light call: an item goes in, or comes out, only when that wakes nobody (no receiver waits
 * for the item, no sender for the room) and nobody need wait; else the locked path does it. */
bool light_put(QueueObject* q, QueueKind kind, const void* item) {
    if(!q || q->kind != kind || q->count >= q->length || q->receivers.head) return false;
    if(kind == QueueKind::Semaphore) {
        q->count++; /* a semaphore's items are its count alone */
    } else {
        queue_put_item(q, item);
    }
    return true;
}

bool light_take_item(QueueObject* q, QueueKind kind, void* item) {
    if(!q || q->kind != kind || q->count == 0 || q->senders.head) return false;
    if(kind == QueueKind::Semaphore) {
        q->count--;
    } else {
        queue_take_item(q, item);
    }
    return true;
}

KernelQueueHandle init_queue(KernelStaticQueue* storage, QueueKind kind, uint32_t length,
    uint32_t item_size, void* items) {
    KERNEL_ASSERT(storage && length > 0);
    QueueObject* q = new(storage) QueueObject();
    q->magic = kQueueMagic;
    q->kind = kind;
    q->length = length;
    q->item_size = item_size;
    q->storage = static_cast<unsigned char*>(items);
    q->mutex.waiters.mutex = &q->mutex;
    return reinterpret_cast<KernelQueueHandle>(q);
}

void hold(Tcb* task, Mutex* m) {
    m->holder = task ? task : kPreSchedulerOwner;
    m->orphaned = false;
    if(!task) return;
    m->held_next = task->held;
    task->held = m;
    /* Tasks still waiting lend their priority to the new holder. */
    update_inherited_priority(task);
}

void release(Tcb* task, Mutex* m) {
    m->holder = nullptr;
    if(!task) return;
    for(Mutex** p = &task->held; *p; p = &(*p)->held_next) {
        if(*p == m) {
            *p = m->held_next;
            break;
        }
    }
    m->held_next = nullptr;
    /* Its waiters no longer lend their priority. */
    update_inherited_priority(task);
}

} // namespace

/* ---- Queues ---- */

KernelQueueHandle kernel_queue_create_static(uint32_t length, uint32_t item_size, void* storage,
    KernelStaticQueue* queue_storage) {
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
    queue_of(h)->count = 1;
    return h;
}

void kernel_queue_delete(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->senders.head == nullptr && q->receivers.head == nullptr &&
                  q->mutex.waiters.head == nullptr);
    q->magic = 0;
}

bool kernel_queue_send(KernelQueueHandle handle, const void* item, KernelTick timeout) {
    if(light_call([&](Tcb*) { return light_put(live_queue(handle), QueueKind::Queue, item); })) return true;
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Queue && !kernel_in_isr());
    return queue_send_locked(g, q, item, timeout);
}

bool kernel_queue_receive(KernelQueueHandle handle, void* item, KernelTick timeout) {
    if(light_call([&](Tcb*) { return light_take_item(live_queue(handle), QueueKind::Queue, item); })) return true;
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Queue && !kernel_in_isr());
    return queue_receive_locked(g, q, item, timeout);
}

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

namespace {

uint32_t items_in(const QueueObject* q) {
    return q->count;
}

uint32_t room_in(const QueueObject* q) {
    return q->length - q->count;
}

/* What `read` says of the queue, in a light call while the gate is open, else under the lock
 * (where a bad handle fails). */
uint32_t read_queue(KernelQueueHandle handle, uint32_t (*read)(const QueueObject*)) {
    uint32_t value = 0;
    if(light_call([&](Tcb*) {
           const QueueObject* q = live_queue(handle);
           if(q) value = read(q);
           return q != nullptr;
       })) {
        return value;
    }
    Guard g;
    return read(queue_of(handle));
}

} // namespace

uint32_t kernel_queue_count(KernelQueueHandle handle) {
    return read_queue(handle, items_in);
}

uint32_t kernel_queue_space(KernelQueueHandle handle) {
    return read_queue(handle, room_in);
}

void kernel_queue_reset(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    q->count = 0;
    q->head = 0;
    /* Every blocked sender now has room. */
    bool woke = false;
    while(wake_first(&q->senders)) woke = true;
    if(woke) preempt_if_needed();
}

/* ---- Semaphores ---- */

bool kernel_semaphore_take(KernelQueueHandle handle, KernelTick timeout) {
    if(light_call([&](Tcb*) { return light_take_item(live_queue(handle), QueueKind::Semaphore, nullptr); })) {
        return true;
    }
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Semaphore);
    return queue_receive_locked(g, q, nullptr, timeout);
}

bool kernel_semaphore_give(KernelQueueHandle handle) {
    if(light_call([&](Tcb*) { return light_put(live_queue(handle), QueueKind::Semaphore, nullptr); })) return true;
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(q->kind == QueueKind::Semaphore);
    return queue_send_locked(g, q, nullptr, 0);
}

bool kernel_semaphore_take_from_isr(KernelQueueHandle handle, bool* higher_priority_woken) {
    return kernel_queue_receive_from_isr(handle, nullptr, higher_priority_woken);
}

bool kernel_semaphore_give_from_isr(KernelQueueHandle handle, bool* higher_priority_woken) {
    return kernel_queue_send_from_isr(handle, nullptr, higher_priority_woken);
}

/* ---- Mutexes ----
 * Both kinds pass the priority of their waiters to the holder (the wait list does that), and
 * the holder falls back as soon as a waiter leaves: it got the mutex, gave up on a time-out, or
 * was suspended or deleted.
 *
 * The running task takes a mutex that nobody holds or waits for, takes its own recursive one
 * again, and gives one that nobody waits for, in a light call: with the gate open no other thread
 * looks at the mutex or at the task's held mutexes. No priority changes there (a mutex without
 * waiters lends none), so no switch falls due. */

namespace {

bool is_live_mutex(KernelQueueHandle handle) {
    const QueueObject* q = live_queue(handle);
    return q && is_mutex(q);
}

bool light_take(QueueObject* q, Tcb* self) {
    Mutex& m = q->mutex;
    if(m.holder == nullptr && m.waiters.head == nullptr) {
        m.holder = self;
        m.orphaned = false;
        m.held_next = self->held;
        self->held = &m;
        q->count = 0;
        q->recursion = 0;
        return true;
    }
    if(m.holder == self && !m.orphaned && q->kind == QueueKind::RecursiveMutex) {
        q->recursion++;
        return true;
    }
    return false;
}

bool light_give(QueueObject* q, Tcb* self) {
    Mutex& m = q->mutex;
    if(m.holder != self || m.orphaned) return false;
    if(q->recursion > 0) {
        q->recursion--;
        return true;
    }
    if(m.waiters.head != nullptr) return false;
    for(Mutex** p = &self->held; *p; p = &(*p)->held_next) {
        if(*p == &m) {
            *p = m.held_next;
            break;
        }
    }
    m.held_next = nullptr;
    m.holder = nullptr;
    q->count = 1;
    return true;
}

} // namespace

bool kernel_mutex_take(KernelQueueHandle handle, KernelTick timeout) {
    if(Tcb* self = light_begin()) {
        /* A handle that is no mutex fails on the locked path. */
        const bool taken = is_live_mutex(handle) && light_take(queue_of(handle), self);
        light_done(self);
        if(taken) return true;
    }
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(is_mutex(q));
    KERNEL_ASSERT(!kernel_in_isr());
    Tcb* self = blocking_caller();
    Tcb* owner = self ? self : kPreSchedulerOwner;
    uint64_t deadline = deadline_for(self, timeout);
    for(;;) {
        if(q->mutex.holder == nullptr) {
            hold(self, &q->mutex);
            q->count = 0;
            q->recursion = 0;
            return true;
        }
        if(q->mutex.holder == owner && !q->mutex.orphaned && q->kind == QueueKind::RecursiveMutex) {
            q->recursion++;
            return true;
        }
        if(!can_block(self, deadline)) return false;
        block_current(g.lk, self, &q->mutex.waiters, deadline);
    }
}

bool kernel_mutex_give(KernelQueueHandle handle) {
    if(Tcb* self = light_begin()) {
        const bool given = is_live_mutex(handle) && light_give(queue_of(handle), self);
        light_done(self);
        if(given) return true;
    }
    Guard g;
    QueueObject* q = queue_of(handle);
    KERNEL_ASSERT(is_mutex(q));
    KERNEL_ASSERT(!kernel_in_isr());
    if(q->mutex.holder == nullptr) return false;
    Tcb* self = blocking_caller();
    Tcb* owner = self ? self : kPreSchedulerOwner;
    if(q->mutex.holder != owner || q->mutex.orphaned) {
        kernel_fail(__FILE__, __LINE__, "mutex given by a task that does not hold it");
    }
    if(q->recursion > 0) {
        q->recursion--;
        return true;
    }
    /* A switch can fall due only when a waiter woke or the giver lost an inherited priority. */
    const KernelPriority before = self ? self->priority : 0;
    release(self, &q->mutex);
    q->count = 1;
    const bool woke = wake_first(&q->mutex.waiters) != nullptr;
    if(woke || (self && self->priority < before)) preempt_if_needed();
    return true;
}

KernelTaskHandle kernel_mutex_holder(KernelQueueHandle handle) {
    Guard g;
    QueueObject* q = queue_of(handle);
    if(q->mutex.holder == kPreSchedulerOwner) return nullptr;
    return reinterpret_cast<KernelTaskHandle>(q->mutex.holder);
}
