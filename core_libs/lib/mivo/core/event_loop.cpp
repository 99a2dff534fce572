/*
 * Runs callbacks on one thread for watched objects, timers, pending calls, custom events and a
 * tick. Notifiers queue an item or collect event bits and then set a flag in the thread's
 * notification word; the run loop takes the flags, serves one waiting item and the queued
 * requests, then fires one due timer or else the tick. Timer lists and the pending queue belong to
 * the loop's thread and have no lock, while the waiting list, the link slots and the custom bits
 * are changed in critical sections. Allocation, run and free happen on the same thread, and free
 * needs a stopped loop.
 */
#include "mivo/core/event_loop.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop_i.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/thread.h"

#define TAG "MivoEventLoop"

namespace {

// The loop's wake-up word: task notification slot 2 of its thread.
constexpr uint32_t kNotifySlot = 2;

enum MivoEventLoopFlag : uint32_t {
    MivoEventLoopFlagEvent = 1u << 0,   /* the waiting list is not empty */
    MivoEventLoopFlagStop = 1u << 1,
    MivoEventLoopFlagTimer = 1u << 2,   /* timer requests queued */
    MivoEventLoopFlagPending = 1u << 3,
    MivoEventLoopFlagCustom = 1u << 4,
    // The five bits above together (1 + 2 + 4 + 8 + 16 = 0x1F): what the run loop takes out of the
    // notification word at each wake-up.
    MivoEventLoopFlagAll = 0x1Fu,
};

typedef enum {
    MivoEventLoopStateStopped = 0,
    MivoEventLoopStateRunning = 1,
} MivoEventLoopState;

typedef enum : uint8_t {
    MivoEventLoopTimerRequestNone = 0,
    MivoEventLoopTimerRequestStart = 1,
    MivoEventLoopTimerRequestStop = 2,
    MivoEventLoopTimerRequestFree = 3,
} MivoEventLoopTimerRequest;

/* A link of an intrusive, circular, doubly linked list. Out of any list both pointers are NULL;
 * in a list both are set (the list's own head closes the circle), so membership is visible from
 * the element alone. */
template <typename T>
struct ListLink {
    ListLink* prev;
    ListLink* next;
    T* element; /* NULL for the list head */

    bool is_linked() const { return prev != nullptr || next != nullptr; }
};

template <typename T>
class List {
public:
    // An empty list is a head that points at itself. Its NULL element makes front() and back()
    // return NULL on an empty list and ends a backward walk.
    List() { head_.prev = head_.next = &head_; head_.element = nullptr; }
    // The neighbours store the address of the head, so a copied list would have links that lead
    // back to the first one.
    List(const List&) = delete;
    List& operator=(const List&) = delete;

    bool empty() const { return head_.next == &head_; }
    T* front() const { return head_.next->element; }
    T* back() const { return head_.prev->element; }

    void push_back(ListLink<T>* link) { insert_between(link, head_.prev, &head_); }
    void push_front(ListLink<T>* link) { insert_between(link, &head_, head_.next); }
    void insert_after(ListLink<T>* position, ListLink<T>* link) { insert_between(link, position, position->next); }

    void remove(ListLink<T>* link) {
        // pre: `link` is in a list. The neighbours are patched without knowing which list it is,
        // and the NULL pointers afterwards make is_linked() false again.
        link->prev->next = link->next;
        link->next->prev = link->prev;
        link->prev = link->next = nullptr;
    }

    T* pop_front() {
        if(empty()) return nullptr;
        ListLink<T>* link = head_.next;
        remove(link);
        return link->element;
    }

    /* The element before `link`, NULL at the front. */
    static T* previous(const ListLink<T>* link) { return link->prev->element; }

private:
    static void insert_between(ListLink<T>* link, ListLink<T>* before, ListLink<T>* after) {
        // A link fits into one list at a time; inserting it twice would tear the circle it is
        // already in.
        mivo_check(!link->is_linked());
        link->prev = before;
        link->next = after;
        before->next = link;
        after->prev = link;
    }

    ListLink<T> head_;
};

} // namespace

struct MivoEventLoopItem {
    MivoEventLoop* owner; /* NULL: unsubscribed during its own callback, free it afterwards */
    // Holds the direction together with the edge and once flags; the helpers below split them with
    // masks.
    MivoEventLoopEvent event;
    MivoEventLoopObject object;
    const MivoEventLoopContract* contract;
    MivoEventLoopEventCallback callback;
    void* callback_context;
    ListLink<MivoEventLoopItem> waiting_link;
    MivoEventLoopItem* map_next; /* subscription map, ordered by object address */
};

struct MivoEventLoopTimer {
    MivoEventLoop* owner;
    MivoEventLoopTimerCallback callback;
    void* context;
    uint32_t interval;
    uint32_t start_time;
    // The interval asked for by a start. It moves to `interval` when the request is served,
    // because changing `interval` earlier would upset the order of timer_list.
    uint32_t next_interval;
    // A running timer can also have a request queued, so it needs one link for timer_list and
    // another for timer_queue.
    ListLink<MivoEventLoopTimer> list_link;
    ListLink<MivoEventLoopTimer> queue_link;
    MivoEventLoopTimerRequest request;
    // True while the timer is in timer_list; the request processing relies on it to know whether
    // there is something to unlink.
    bool active;
    bool periodic;
};

namespace {

struct PendingNode {
    MivoEventLoopPendingCallback callback;
    void* context;
    ListLink<PendingNode> link;
};

} // namespace

typedef struct {
    uint32_t interval;
    uint32_t prev_time;
    MivoEventLoopTickCallback callback;
    void* callback_context;
} MivoEventLoopTick;

typedef struct {
    // Collected by OR: the same bit set twice before it is served reaches the callback once.
    uint32_t events;
    MivoEventLoopCustomCallback callback;
    void* context;
} MivoEventLoopCustom;

struct MivoEventLoop {
    MivoThreadId thread_id;
    volatile MivoEventLoopState state;
    // The item being served. Unsubscribe compares against it to leave the release of that item to
    // the code that is still using it.
    MivoEventLoopItem* volatile current_item;
    MivoEventLoopItem* tree;
    List<MivoEventLoopItem> waiting_list;
    List<MivoEventLoopTimer> timer_list;
    List<MivoEventLoopTimer> timer_queue;
    List<PendingNode> pending_queue;
    MivoEventLoopTick tick;
    MivoEventLoopCustom custom;
    bool signal_callback_installed;
};

/* ---- Helpers ---- */

static void event_loop_check_thread(const MivoEventLoop* loop) {
    mivo_check(mivo_thread_get_current_id() == loop->thread_id);
}

static KernelTaskHandle event_loop_task(const MivoEventLoop* loop) {
    return static_cast<KernelTaskHandle>(loop->thread_id);
}

/* Wakes the loop: safe from any thread or interrupt. */
static void event_loop_notify(MivoEventLoop* loop, uint32_t flags) {
    if(kernel_in_isr()) {
        bool woken = false;
        kernel_notify_from_isr(event_loop_task(loop), kNotifySlot, flags, KernelNotifySetBits, nullptr, &woken);
    } else {
        kernel_notify(event_loop_task(loop), kNotifySlot, flags, KernelNotifySetBits, nullptr);
    }
}

/* Ticks left until `start + interval`, 0 once that point has passed. */
static uint32_t event_loop_remaining(uint32_t start, uint32_t interval, uint32_t now) {
    // Unsigned subtraction stays right when the tick counter wraps: start 0xFFFFFFF0 and now 0x10
    // give 32 elapsed ticks, so an interval of 50 has 18 left.
    const uint32_t elapsed = now - start;
    return elapsed >= interval ? 0 : interval - elapsed;
}

/* ---- Subscription map ---- */

static MivoEventLoopItem* event_loop_map_find(MivoEventLoop* loop, MivoEventLoopObject object) {
    const auto key = reinterpret_cast<uintptr_t>(object);
    // The map is sorted by address, so the search can end at the first object above the key.
    for(MivoEventLoopItem* item = loop->tree; item != nullptr && reinterpret_cast<uintptr_t>(item->object) <= key;
        item = item->map_next) {
        if(item->object == object) return item;
    }
    return nullptr;
}

static void event_loop_map_insert(MivoEventLoop* loop, MivoEventLoopItem* item) {
    // Walks the pointers that lead to items, not the items, so inserting at the front or into an
    // empty map needs no case of its own.
    MivoEventLoopItem** position = &loop->tree;
    const auto key = reinterpret_cast<uintptr_t>(item->object);
    while(*position != nullptr && reinterpret_cast<uintptr_t>((*position)->object) < key) {
        position = &(*position)->map_next;
    }
    item->map_next = *position;
    *position = item;
}

static MivoEventLoopItem* event_loop_map_remove(MivoEventLoop* loop, MivoEventLoopObject object) {
    for(MivoEventLoopItem** position = &loop->tree; *position != nullptr; position = &(*position)->map_next) {
        MivoEventLoopItem* item = *position;
        if(item->object == object) {
            *position = item->map_next;
            item->map_next = nullptr;
            return item;
        }
    }
    return nullptr;
}

// An object has one slot for each direction, so one loop can watch its input while another watches
// its output.
static MivoEventLoopItem** event_loop_link_slot(MivoEventLoopLink* link, MivoEventLoopEvent direction) {
    if(direction == MivoEventLoopEventIn) return &link->item_in;
    if(direction == MivoEventLoopEventOut) return &link->item_out;
    mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
}

static MivoEventLoopEvent event_loop_item_direction(const MivoEventLoopItem* item) {
    return item->event & MivoEventLoopEventMask;
}

static bool event_loop_item_is_edge(const MivoEventLoopItem* item) {
    return (item->event & MivoEventLoopEventFlagEdge) != 0;
}

static bool event_loop_item_is_once(const MivoEventLoopItem* item) {
    return (item->event & MivoEventLoopEventFlagOnce) != 0;
}

// Subscribing calls this inside a critical section, so a contract's get_level must not block.
static bool event_loop_item_level(const MivoEventLoopItem* item) {
    return item->contract->get_level(item->object, event_loop_item_direction(item));
}

/* pre: inside a critical section. */
static void event_loop_item_notify_locked(MivoEventLoopItem* item) {
    mivo_check(item);
    MivoEventLoop* loop = item->owner;
    // Unsubscribe clears the owner in the same critical section as the slot, so an item found
    // through a slot still has its loop.
    mivo_check(loop);
    // An item that already waits is not queued again: several notifications before it is served
    // lead to one callback.
    if(!item->waiting_link.is_linked()) loop->waiting_list.push_back(&item->waiting_link);
    event_loop_notify(loop, MivoEventLoopFlagEvent);
}

void mivo_event_loop_link_notify(MivoEventLoopLink* link, MivoEventLoopEvent event) {
    mivo_check(link);
    // Takes a bare direction; the edge and once flags belong to the subscription and are a crash
    // here.
    if(event != MivoEventLoopEventIn && event != MivoEventLoopEventOut) mivo_crash(MIVO_CRASH_MESSAGE_FATAL);

    MivoEventLoopItem** slot = event_loop_link_slot(link, event);
    // Most objects have nobody watching a direction: an empty slot needs no lock, as a
    // subscription it misses is one made after this look, which checks the level itself.
    if(std::atomic_ref<MivoEventLoopItem*>(*slot).load(std::memory_order_acquire) == nullptr) return;
    // A watched slot is read again under the same lock as the loop's unsubscribe clears it: a
    // subscription is either seen whole or not at all.
    MIVO_CRITICAL_SECTION();
    MivoEventLoopItem* item = *slot;
    if(item != nullptr) event_loop_item_notify_locked(item);
}

/* ---- Signal ---- */

static bool event_loop_signal_callback(uint32_t signal, void* arg, void* context) {
    // The exit signal becomes an ordinary stop request. The context is the loop itself, which is
    // why free has to take this callback back.
    if(signal != MivoSignalExit) return false;
    mivo_event_loop_stop(static_cast<MivoEventLoop*>(context));
    return true;
}

/* ---- Loop ---- */

MivoEventLoop* mivo_event_loop_alloc(void) {
    MivoThread* thread = mivo_thread_get_current();
    mivo_check(thread);

    void* memory = malloc(sizeof(MivoEventLoop));
    mivo_check(memory);
    // Placement new runs the list constructors that close the empty circles, and the parentheses
    // zero the plain fields such as `tree`, `tick` and `custom`. Free calls the destructor by hand
    // to match.
    auto* loop = new(memory) MivoEventLoop();
    loop->thread_id = mivo_thread_get_current_id();
    loop->state = MivoEventLoopStateStopped;

    KernelTaskHandle task = event_loop_task(loop);
    // The slot belongs to the thread, not to the loop: flags left by earlier use would otherwise
    // wake the new loop, and an old stop flag would end its first run.
    kernel_notify_clear(task, kNotifySlot);
    kernel_notify_clear_bits(task, kNotifySlot, UINT32_MAX);

    // A callback that the thread already has is kept, and signal_callback_installed stays false so
    // that free does not remove it.
    if(mivo_thread_get_signal_callback(thread) == nullptr) {
        mivo_thread_set_signal_callback(thread, event_loop_signal_callback, loop);
        loop->signal_callback_installed = true;
    }
    return loop;
}

static void event_loop_process_timer_queue(MivoEventLoop* loop);

void mivo_event_loop_free(MivoEventLoop* loop) {
    mivo_check(loop);
    event_loop_check_thread(loop);
    mivo_check(loop->state == MivoEventLoopStateStopped);

    if(loop->signal_callback_installed) {
        MivoThread* thread = mivo_thread_get_current();
        // The callback may have been replaced since the allocation; one that is not the loop's own
        // stays.
        if(mivo_thread_get_signal_callback(thread) == event_loop_signal_callback) {
            mivo_thread_set_signal_callback(thread, nullptr, nullptr);
        }
    }

    // Freeing a timer merely queues its release, so the queue is served once more here. A timer
    // that is still active afterwards fails the next check.
    event_loop_process_timer_queue(loop);
    mivo_check(loop->timer_list.empty());
    // An item with an unserved event counts as a use of the loop: such an object must be
    // unsubscribed before the loop is freed.
    mivo_check(loop->waiting_list.empty());

    // Subscriptions left behind belong to objects that outlive the loop: unhook them so those
    // objects do not notify freed memory.
    while(loop->tree != nullptr) {
        mivo_event_loop_unsubscribe(loop, loop->tree->object);
    }
    while(PendingNode* node = loop->pending_queue.pop_front()) free(node);

    KernelTaskHandle task = event_loop_task(loop);
    const uint32_t unprocessed = kernel_notify_clear_bits(task, kNotifySlot, UINT32_MAX);
    kernel_notify_clear(task, kNotifySlot);
    if(unprocessed != 0) {
        MIVO_LOG_D(TAG, "Some events were not processed: 0x%lx", static_cast<unsigned long>(unprocessed));
    }

    loop->~MivoEventLoop();
    free(loop);
}

void mivo_event_loop_stop(MivoEventLoop* loop) {
    mivo_check(loop);
    // Sets a flag and returns at once, so the loop may still be in a callback afterwards. It has
    // no thread check because other threads and interrupts may call it.
    event_loop_notify(loop, MivoEventLoopFlagStop);
}

/* ---- Waiting items ---- */

static void event_loop_item_free(MivoEventLoopItem* item) {
    free(item);
}

// Serves one item for each call, so that timers and other requests get their turn between the
// callbacks of busy objects.
static void event_loop_process_waiting(MivoEventLoop* loop) {
    MivoEventLoopItem* item;
    {
        MIVO_CRITICAL_SECTION();
        item = loop->waiting_list.pop_front();
    }
    if(item == nullptr) return;

    const bool edge = event_loop_item_is_edge(item);
    // A level item whose level has gone meanwhile is not called, and a once-only subscription
    // stays until its callback has really run.
    const bool call = edge || event_loop_item_level(item);

    // Must come before the unsubscribe below: being the current item is what keeps a once-only
    // item allocated until its callback has returned.
    loop->current_item = item;
    // Done before the callback, so that the callback can subscribe the same object again without
    // hitting the duplicate check.
    if(call && event_loop_item_is_once(item)) mivo_event_loop_unsubscribe(loop, item->object);

    bool level_holds = false;
    if(call) {
        item->callback(item->object, item->callback_context);
        // An item unsubscribed in its callback may belong to an object that is gone by now.
        if(!edge && item->owner != nullptr) level_holds = event_loop_item_level(item);
    }
    loop->current_item = nullptr;

    // A missing owner means the item was unsubscribed during this call, by the once flag or by the
    // callback, and its release was left to this place.
    if(item->owner == nullptr) {
        event_loop_item_free(item);
    } else if(level_holds) {
        // While the level holds, the item goes to the back of the list: a callback may take one
        // message of many and is called again after the other waiting items. A notification during
        // the callback may already have queued it.
        MIVO_CRITICAL_SECTION();
        if(!item->waiting_link.is_linked()) loop->waiting_list.push_back(&item->waiting_link);
    }

    // The wait has cleared the event flag although one item at most was taken, so the flag is set
    // again for the rest; without it they would wait for the next notification.
    MIVO_CRITICAL_SECTION();
    if(!loop->waiting_list.empty()) event_loop_notify(loop, MivoEventLoopFlagEvent);
}

/* ---- Subscriptions ---- */

static void event_loop_subscribe(MivoEventLoop* loop, const MivoEventLoopContract* contract,
    MivoEventLoopObject object, MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context) {
    mivo_check(loop);
    mivo_check(object);
    mivo_check(callback);
    event_loop_check_thread(loop);
    // One subscription for each object in a loop: the same loop cannot watch both directions of
    // one object, since the map and unsubscribe go by the object alone.
    mivo_check(event_loop_map_find(loop, object) == nullptr);

    const MivoEventLoopEvent direction = event & MivoEventLoopEventMask;
    if(direction != MivoEventLoopEventIn && direction != MivoEventLoopEventOut) {
        mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
    }

    // The heap may block: allocate before masking interrupts.
    auto* item = static_cast<MivoEventLoopItem*>(calloc(1, sizeof(MivoEventLoopItem)));
    mivo_check(item);
    item->owner = loop;
    item->event = event;
    item->object = object;
    item->contract = contract;
    item->callback = callback;
    item->callback_context = context;
    item->waiting_link.element = item;

    MIVO_CRITICAL_SECTION();
    MivoEventLoopItem** slot = event_loop_link_slot(contract->get_link(object), direction);
    // Another loop watches this direction of the object.
    mivo_check(*slot == nullptr);
    // Stored after the item has been filled in, as a notifier in another context may find it from
    // here on. The release order pairs with the acquire load in mivo_event_loop_link_notify.
    std::atomic_ref<MivoEventLoopItem*>(*slot).store(item, std::memory_order_release);
    event_loop_map_insert(loop, item);
    // Data queued before the subscription is seen on the first pass.
    if(!event_loop_item_is_edge(item) && event_loop_item_level(item)) event_loop_item_notify_locked(item);
}

void mivo_event_loop_subscribe_message_queue(MivoEventLoop* loop, MivoMessageQueue* queue,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context) {
    event_loop_subscribe(loop, &mivo_message_queue_contract, queue, event, callback, context);
}

void mivo_event_loop_subscribe_stream_buffer(MivoEventLoop* loop, MivoStreamBuffer* buffer,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context) {
    event_loop_subscribe(loop, &mivo_stream_buffer_contract, buffer, event, callback, context);
}

void mivo_event_loop_subscribe_semaphore(MivoEventLoop* loop, MivoSemaphore* semaphore,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context) {
    event_loop_subscribe(loop, &mivo_semaphore_contract, semaphore, event, callback, context);
}

void mivo_event_loop_subscribe_event_flag(MivoEventLoop* loop, MivoEventFlag* flag,
    MivoEventLoopEvent event, MivoEventLoopEventCallback callback, void* context) {
    event_loop_subscribe(loop, &mivo_event_flag_contract, flag, event, callback, context);
}

void mivo_event_loop_unsubscribe(MivoEventLoop* loop, MivoEventLoopObject object) {
    mivo_check(loop);
    mivo_check(object);
    event_loop_check_thread(loop);

    // The item is only noted inside the critical section and released after it, because the heap
    // may block.
    MivoEventLoopItem* free_now = nullptr;
    {
        MIVO_CRITICAL_SECTION();
        MivoEventLoopItem* item = event_loop_map_remove(loop, object);
        mivo_check(item);
        mivo_check(item->owner == loop);

        MivoEventLoopItem** slot =
            event_loop_link_slot(item->contract->get_link(object), event_loop_item_direction(item));
        mivo_check(*slot == item);
        std::atomic_ref<MivoEventLoopItem*>(*slot).store(nullptr, std::memory_order_release);

        // A queued item has to leave the waiting list too, or the next pass would pop freed
        // memory.
        if(item->waiting_link.is_linked()) loop->waiting_list.remove(&item->waiting_link);

        // The callback of this item is still running and event_loop_process_waiting reads the item
        // afterwards, so it is marked by a NULL owner and freed there.
        if(loop->current_item == item) {
            item->owner = nullptr;
        } else {
            free_now = item;
        }
    }
    if(free_now != nullptr) event_loop_item_free(free_now);
}

bool mivo_event_loop_is_subscribed(MivoEventLoop* loop, MivoEventLoopObject object) {
    mivo_check(loop);
    mivo_check(object);
    event_loop_check_thread(loop);
    return event_loop_map_find(loop, object) != nullptr;
}

/* ---- Pending callbacks, custom events, tick ---- */

void mivo_event_loop_pend_callback(MivoEventLoop* loop, MivoEventLoopPendingCallback callback, void* context) {
    mivo_check(loop);
    mivo_check(callback);
    event_loop_check_thread(loop);

    auto* node = static_cast<PendingNode*>(calloc(1, sizeof(PendingNode)));
    mivo_check(node);
    node->callback = callback;
    node->context = context;
    node->link.element = node;
    // Needs no lock: the thread check above keeps other threads away from this queue.
    loop->pending_queue.push_back(&node->link);
    event_loop_notify(loop, MivoEventLoopFlagPending);
}

static void event_loop_process_pending(MivoEventLoop* loop) {
    // Callbacks added by callbacks run in the same pass.
    while(PendingNode* node = loop->pending_queue.pop_front()) {
        // Copied out so that the node is already released when the callback runs and perhaps pends
        // new ones.
        const MivoEventLoopPendingCallback callback = node->callback;
        void* context = node->context;
        free(node);
        callback(context);
    }
}

void mivo_event_loop_set_custom_event_callback(MivoEventLoop* loop, MivoEventLoopCustomCallback callback,
    void* context) {
    mivo_check(loop);
    mivo_check(callback);
    event_loop_check_thread(loop);

    MIVO_CRITICAL_SECTION();
    loop->custom.callback = callback;
    loop->custom.context = context;
    // Events set while there was no callback have been kept; their flag may be used up by now, so
    // it is raised again.
    if(loop->custom.events != 0) event_loop_notify(loop, MivoEventLoopFlagCustom);
}

void mivo_event_loop_set_custom_event(MivoEventLoop* loop, uint32_t events) {
    mivo_check(loop);
    MIVO_CRITICAL_SECTION();
    loop->custom.events |= events;
    event_loop_notify(loop, MivoEventLoopFlagCustom);
}

static void event_loop_process_custom(MivoEventLoop* loop) {
    // The bits stay collected until a callback is set.
    if(loop->custom.callback == nullptr) return;
    uint32_t events;
    {
        MIVO_CRITICAL_SECTION();
        // Read and zeroed in one critical section, so a bit set in between cannot be lost.
        events = loop->custom.events;
        loop->custom.events = 0;
    }
    // The bits can be 0: an event set after the wake-up but before the read above is delivered
    // with this call, and its flag then causes another pass with nothing left.
    if(events != 0) loop->custom.callback(events, loop->custom.context);
}

void mivo_event_loop_tick_set(MivoEventLoop* loop, uint32_t interval, MivoEventLoopTickCallback callback,
    void* context) {
    mivo_check(loop);
    event_loop_check_thread(loop);
    // An interval of 0 is accepted just for removing the tick; with a callback it would be due on
    // every pass.
    if(callback != nullptr) mivo_check(interval > 0);

    loop->tick.interval = interval;
    loop->tick.callback = callback;
    loop->tick.callback_context = context;
    loop->tick.prev_time = mivo_get_tick();
}

static uint32_t event_loop_tick_remaining(const MivoEventLoop* loop) {
    // The largest 32-bit value, so it loses against a real timer wait when the run loop takes the
    // smaller of the two.
    if(loop->tick.callback == nullptr) return MivoWaitForever;
    return event_loop_remaining(loop->tick.prev_time, loop->tick.interval, mivo_get_tick());
}

static void event_loop_process_tick(MivoEventLoop* loop) {
    if(loop->tick.callback == nullptr) return;
    // With prev_time 1000, interval 100 and the tick count at 1350, three passes call back and
    // move prev_time to 1300; 50 ticks then remain.
    if(mivo_get_tick() - loop->tick.prev_time < loop->tick.interval) return;
    // One interval per pass: a late tick repeats without waiting until it has caught up.
    loop->tick.prev_time += loop->tick.interval;
    loop->tick.callback(loop->tick.callback_context);
}

/* ---- Timers ---- */

static uint32_t event_loop_timer_remaining(const MivoEventLoopTimer* timer, uint32_t now) {
    return event_loop_remaining(timer->start_time, timer->interval, now);
}

static void event_loop_timer_insert(MivoEventLoop* loop, MivoEventLoopTimer* timer) {
    // One reading serves all comparisons, so the remaining times are measured from the same
    // moment.
    const uint32_t now = mivo_get_tick();
    const uint32_t remaining = event_loop_timer_remaining(timer, now);
    // From the back: a timer due at the same time as others goes after them.
    for(MivoEventLoopTimer* other = loop->timer_list.empty() ? nullptr : loop->timer_list.back(); other != nullptr;
        other = List<MivoEventLoopTimer>::previous(&other->list_link)) {
        // With 20 and 50 ticks left in the list, a timer with 30 goes between them and one with 50
        // goes last. Overdue timers count as 0 and keep their order.
        if(event_loop_timer_remaining(other, now) <= remaining) {
            loop->timer_list.insert_after(&other->list_link, &timer->list_link);
            return;
        }
    }
    loop->timer_list.push_front(&timer->list_link);
}

static void event_loop_process_timer_queue(MivoEventLoop* loop) {
    while(MivoEventLoopTimer* timer = loop->timer_queue.pop_front()) {
        // Unlinked before the request is applied: a start inserts it at its new place, and a free
        // must not leave a neighbour pointing at released memory.
        if(timer->active) loop->timer_list.remove(&timer->list_link);

        switch(timer->request) {
        case MivoEventLoopTimerRequestStart:
            timer->active = true;
            timer->interval = timer->next_interval;
            // The period starts when the request is served, not at the call, so callbacks run in
            // between do not shorten it.
            timer->start_time = mivo_get_tick();
            timer->request = MivoEventLoopTimerRequestNone;
            event_loop_timer_insert(loop, timer);
            break;
        case MivoEventLoopTimerRequestStop:
            timer->active = false;
            timer->request = MivoEventLoopTimerRequestNone;
            break;
        case MivoEventLoopTimerRequestFree:
            // Both links are out of their lists by now, so the loop holds no pointer to the timer
            // any more.
            free(timer);
            break;
        default:
            mivo_crash(MIVO_CRASH_MESSAGE_FATAL);
        }
    }
}

static uint32_t event_loop_timer_wait(const MivoEventLoop* loop) {
    if(loop->timer_list.empty()) return MivoWaitForever;
    // The list is ordered by remaining time, so its front is the next timer due.
    return event_loop_timer_remaining(loop->timer_list.front(), mivo_get_tick());
}

/* Fires at most one timer; returns whether one fired. */
static bool event_loop_process_expired_timer(MivoEventLoop* loop) {
    if(loop->timer_list.empty()) return false;
    MivoEventLoopTimer* timer = loop->timer_list.front();
    // A request queued in this pass (a restart too) is newer than the period that ran out: the
    // next pass applies it, and only then does the timer fire, at its new time.
    if(timer->request != MivoEventLoopTimerRequestNone) return false;

    const uint32_t now = mivo_get_tick();
    const uint32_t elapsed = now - timer->start_time;
    if(elapsed < timer->interval) return false;

    loop->timer_list.remove(&timer->list_link);
    // Start 1000, interval 100 and 350 elapsed ticks move start_time to 1300, so the next call is
    // due at 1400, in step with the first start. The interval is not 0 here, as start and restart
    // refuse that for periodic timers.
    if(timer->periodic) {
        // Missed periods are skipped, not repeated.
        timer->start_time += (elapsed / timer->interval) * timer->interval;
        event_loop_timer_insert(loop, timer);
    } else {
        timer->active = false;
    }
    // Called last, with the lists already in order: the callback may start, stop or free its own
    // timer, as these calls just queue a request.
    timer->callback(timer->context);
    return true;
}

static void event_loop_timer_check(const MivoEventLoopTimer* timer) {
    mivo_check(timer);
    event_loop_check_thread(timer->owner);
}

static void event_loop_timer_enqueue(MivoEventLoopTimer* timer, MivoEventLoopTimerRequest request) {
    MivoEventLoop* loop = timer->owner;
    // A free is final: a later request on the same timer crashes as long as the free is still
    // queued, and after that the pointer is no longer valid.
    mivo_check(timer->request != MivoEventLoopTimerRequestFree);
    // The newer request replaces the one still queued.
    if(timer->request != MivoEventLoopTimerRequestNone) loop->timer_queue.remove(&timer->queue_link);
    timer->request = request;
    loop->timer_queue.push_back(&timer->queue_link);
    event_loop_notify(loop, MivoEventLoopFlagTimer);
}

MivoEventLoopTimer* mivo_event_loop_timer_alloc(MivoEventLoop* loop, MivoEventLoopTimerCallback callback,
    MivoEventLoopTimerType type, void* context) {
    mivo_check(loop);
    mivo_check(callback);
    event_loop_check_thread(loop);
    mivo_check(type == MivoEventLoopTimerTypeOnce || type == MivoEventLoopTimerTypePeriodic);

    auto* timer = static_cast<MivoEventLoopTimer*>(calloc(1, sizeof(MivoEventLoopTimer)));
    mivo_check(timer);
    timer->owner = loop;
    timer->callback = callback;
    timer->context = context;
    timer->list_link.element = timer;
    timer->queue_link.element = timer;
    timer->request = MivoEventLoopTimerRequestNone;
    timer->periodic = type == MivoEventLoopTimerTypePeriodic;
    return timer;
}

void mivo_event_loop_timer_free(MivoEventLoopTimer* timer) {
    event_loop_timer_check(timer);
    // The memory stays valid until the loop serves the request or is freed itself, so a timer can
    // be freed from its own callback.
    event_loop_timer_enqueue(timer, MivoEventLoopTimerRequestFree);
}

void mivo_event_loop_timer_start(MivoEventLoopTimer* timer, uint32_t interval) {
    event_loop_timer_check(timer);
    // A periodic timer without a period would fire on every pass for ever.
    if(timer->periodic) mivo_check(interval > 0);
    timer->next_interval = interval;
    event_loop_timer_enqueue(timer, MivoEventLoopTimerRequestStart);
}

void mivo_event_loop_timer_restart(MivoEventLoopTimer* timer) {
    event_loop_timer_check(timer);
    // The interval comes from the last start that was served, so a periodic timer that has not had
    // one crashes here.
    if(timer->periodic) mivo_check(timer->interval > 0);
    timer->next_interval = timer->interval;
    event_loop_timer_enqueue(timer, MivoEventLoopTimerRequestStart);
}

void mivo_event_loop_timer_stop(MivoEventLoopTimer* timer) {
    event_loop_timer_check(timer);
    // Until the request is served the timer still reads as running, but it does not fire: an
    // expired timer with a queued request is passed over.
    event_loop_timer_enqueue(timer, MivoEventLoopTimerRequestStop);
}

uint32_t mivo_event_loop_timer_get_remaining_time(const MivoEventLoopTimer* timer) {
    event_loop_timer_check(timer);
    return event_loop_timer_remaining(timer, mivo_get_tick());
}

uint32_t mivo_event_loop_timer_get_interval(const MivoEventLoopTimer* timer) {
    event_loop_timer_check(timer);
    // An interval given to a start shows here once the loop has served that request.
    return timer->interval;
}

bool mivo_event_loop_timer_is_running(const MivoEventLoopTimer* timer) {
    event_loop_timer_check(timer);
    return timer->active;
}

/* ---- Run ---- */

void mivo_event_loop_run(MivoEventLoop* loop) {
    mivo_check(loop);
    event_loop_check_thread(loop);

    // Time between setting the tick and running the loop does not count, so the first tick comes a
    // full interval after this point.
    if(loop->tick.callback != nullptr) loop->tick.prev_time = mivo_get_tick();
    loop->state = MivoEventLoopStateRunning;

    while(true) {
        const uint32_t timer_wait = event_loop_timer_wait(loop);
        const uint32_t tick_wait = event_loop_tick_remaining(loop);
        // The wait ends at the earlier deadline. With neither a timer nor a tick both values are
        // MivoWaitForever, and just a notification wakes the loop.
        const uint32_t timeout = timer_wait < tick_wait ? timer_wait : tick_wait;

        uint32_t flags = 0;
        // Nothing is cleared on entry: a flag raised while callbacks ran makes this wait return at
        // once. The flags are cleared on exit, so each handler below has to finish its work or
        // raise its flag again.
        if(kernel_notify_wait(kNotifySlot, 0, MivoEventLoopFlagAll, &flags, timeout)) {
            flags &= MivoEventLoopFlagAll;
            // Looked at first, so no callback runs in the pass that takes the stop.
            if(flags & MivoEventLoopFlagStop) {
                // Whatever else woke the loop stays due: a later run serves it, a free reports it.
                const uint32_t unserved = flags & ~MivoEventLoopFlagStop;
                if(unserved != 0) event_loop_notify(loop, unserved);
                loop->state = MivoEventLoopStateStopped;
                return;
            }
            if(flags & MivoEventLoopFlagEvent) event_loop_process_waiting(loop);
            if(flags & MivoEventLoopFlagTimer) event_loop_process_timer_queue(loop);
            if(flags & MivoEventLoopFlagPending) event_loop_process_pending(loop);
            if(flags & MivoEventLoopFlagCustom) event_loop_process_custom(loop);
        }

        // Runs after a timeout as well as after a notification. A tick held back by a firing timer
        // stays due, which makes the next wait 0 ticks long.
        if(!event_loop_process_expired_timer(loop)) event_loop_process_tick(loop);
    }
}
