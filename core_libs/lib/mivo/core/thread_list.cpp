/*
 * Keeps one entry per kernel task across repeated snapshots, so that a load can be worked out from
 * the change between the last two. mivo_thread_enumerate copies the kernel's status records into
 * entries matched by task handle, stamps each with the new generation, shifts the run-time totals,
 * then has process drop unstamped entries and compute loads. Loads therefore need two snapshots;
 * after the first they are 0.
 */
#include "mivo/core/thread_list.h"

#include <cstdlib>
#include <cstring>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/thread.h"
#include "mivo_hal_interrupt.h"

namespace {

/* A CPU share above this is a counter glitch, not a measurement. */
constexpr float kCpuPercentMax = 200.0f;

/* An item with the number of the snapshot that last saw its task. The number, not the tick,
 * decides whether a task is gone: two snapshots may fall into the same tick. */
struct Entry {
    MivoThreadListItem item;
    uint32_t generation;
};

// The results are string literals, so an item's state is never freed, unlike its app_id and name.
const char* state_text(KernelTaskState state) {
    switch(state) {
    case KernelTaskStateRunning: return "Running";
    case KernelTaskStateReady: return "Ready";
    case KernelTaskStateBlocked: return "Blocked";
    case KernelTaskStateSuspended: return "Suspended";
    case KernelTaskStateDeleted: return "Deleted";
    case KernelTaskStateInvalid: return "Invalid";
    }
    return "?";
}

// A null text becomes an empty string, since strlen and memcpy need a real one. The caller owns
// the copy.
char* copy_text(const char* text) {
    if(!text) text = "";
    size_t size = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(size));
    memcpy(copy, text, size);
    return copy;
}

// Copies before it frees, so text may even point into the old value. A new entry's field is null
// from calloc, which free accepts. Text pointers read from an item go stale at the next snapshot.
void replace_text(const char** field, const char* text) {
    char* copy = copy_text(text);
    free(const_cast<char*>(*field));
    *field = copy;
}

void entry_free(Entry* entry) {
    free(const_cast<char*>(entry->item.app_id));
    free(const_cast<char*>(entry->item.name));
    free(entry);
}

} // namespace

struct MivoThreadList {
    Entry** items; /* first-seen order */
    size_t count;
    size_t capacity;
    uint32_t runtime_previous;
    uint32_t runtime_current;
    uint32_t isr_previous;
    uint32_t isr_current;
    uint32_t generation;
};

namespace {

// The array holds pointers, so growing it (16, 32, 64 and so on) moves no entry: an item from
// mivo_thread_list_get_at stays put until its task is dropped or the list is freed.
Entry* find_or_append(MivoThreadList* list, MivoThreadId thread) {
    for(size_t i = 0; i < list->count; ++i) {
        if(list->items[i]->item.thread == thread) return list->items[i];
    }
    if(list->count == list->capacity) {
        size_t capacity = list->capacity ? list->capacity * 2 : 16;
        auto** items = static_cast<Entry**>(malloc(capacity * sizeof(Entry*)));
        // On the first growth list->items is still null, and memcpy must not get a null source.
        if(list->count) memcpy(items, list->items, list->count * sizeof(Entry*));
        free(list->items);
        list->items = items;
        list->capacity = capacity;
    }
    auto* entry = static_cast<Entry*>(calloc(1, sizeof(Entry)));
    entry->item.thread = thread;
    list->items[list->count++] = entry;
    return entry;
}

void fill(Entry* entry, const KernelTaskStatus& status, uint32_t tick, uint32_t generation) {
    MivoThreadListItem& item = entry->item;
    replace_text(&item.app_id, mivo_thread_get_appid(status.handle));
    replace_text(&item.name, status.name);
    item.priority = status.current_priority;
    item.stack_address = status.stack_base;
    size_t heap = memmgr_heap_get_thread_memory(status.handle);
    item.heap = heap == MEMMGR_THREAD_NOT_TRACED ? 0 : heap;
    item.stack_size = status.stack_size_bytes;
    item.stack_min_free = status.stack_high_water;
    item.state = state_text(status.state);
    // The old reading has to move over before the new one is stored, or every delta would be 0.
    item.counter_previous = item.counter_current;
    item.counter_current = status.run_time_counter;
    item.tick = tick;
    entry->generation = generation;
}

// Going from 500 to 750 while the total goes from 10000 to 11000 gives 250 / 1000 * 100 = 25
// percent. Unsigned subtraction keeps a delta right across one counter wrap. A zero earlier
// reading means there is no baseline yet, so the load is 0.
float cpu_percent(const MivoThreadList* list, const MivoThreadListItem& item) {
    uint32_t counter_delta = item.counter_current - item.counter_previous;
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if(counter_delta == 0 || item.counter_previous == 0 || item.counter_current == 0) return 0.0f;
    if(runtime_delta == 0 || list->runtime_previous == 0) return 0.0f;
    float cpu = static_cast<float>(counter_delta) / static_cast<float>(runtime_delta) * 100.0f;
    return cpu > kCpuPercentMax ? 0.0f : cpu;
}

/* Drops the items of tasks this snapshot did not see and computes the loads of the rest. */
void process(MivoThreadList* list) {
    size_t kept = 0;
    for(size_t i = 0; i < list->count; ++i) {
        Entry* entry = list->items[i];
        if(entry->generation != list->generation) {
            entry_free(entry);
            continue;
        }
        entry->item.cpu = cpu_percent(list, entry->item);
        // Compacts in place: kept never passes i, so no unread pointer is overwritten. A, B, C
        // without B becomes A, C, still in first-seen order.
        list->items[kept++] = entry;
    }
    list->count = kept;
}

} // namespace

MivoThreadList* mivo_thread_list_alloc(void) {
    return static_cast<MivoThreadList*>(calloc(1, sizeof(MivoThreadList)));
}

void mivo_thread_list_free(MivoThreadList* list) {
    mivo_check(list);
    for(size_t i = 0; i < list->count; ++i) entry_free(list->items[i]);
    free(list->items);
    free(list);
}

size_t mivo_thread_list_size(MivoThreadList* list) {
    mivo_check(list);
    return list->count;
}

MivoThreadListItem* mivo_thread_list_get_at(MivoThreadList* list, size_t position) {
    mivo_check(list);
    mivo_check(position < list->count);
    return &list->items[position]->item;
}

bool mivo_thread_enumerate(MivoThreadList* list) {
    mivo_check(!kernel_in_isr());
    mivo_check(list);

    // No other task can run until the resume, so the task count still fits when the snapshot is
    // taken. Each return path below has to resume.
    kernel_scheduler_suspend();
    uint32_t tick = mivo_get_tick();
    uint32_t capacity = kernel_task_count();
    // calloc of zero elements may return null, which would pass for a lack of memory. A real
    // failure returns before the list is touched, so the previous snapshot stays.
    auto* statuses = static_cast<KernelTaskStatus*>(calloc(capacity ? capacity : 1, sizeof(KernelTaskStatus)));
    if(!statuses) {
        kernel_scheduler_resume();
        return false;
    }
    uint32_t total_run_time = 0;
    uint32_t count = kernel_task_snapshot(statuses, capacity, &total_run_time);

    // Must come before the fill loop: process keeps only entries stamped with this number.
    list->generation++;
    for(uint32_t i = 0; i < count; ++i) {
        Entry* entry = find_or_append(list, statuses[i].handle);
        fill(entry, statuses[i], tick, list->generation);
    }
    free(statuses);

    list->runtime_previous = list->runtime_current;
    list->runtime_current = total_run_time;
    list->isr_previous = list->isr_current;
    list->isr_current = mivo_hal_interrupt_get_time_in_isr_total();
    process(list);
    kernel_scheduler_resume();
    return true;
}

// After a single snapshot the previous totals are still 0, so the fraction then covers the whole
// totals, whereas cpu_percent reports 0 in that case.
float mivo_thread_list_get_isr_time(MivoThreadList* list) {
    mivo_check(list);
    uint32_t runtime_delta = list->runtime_current - list->runtime_previous;
    if(runtime_delta == 0) return 0.0f;
    return static_cast<float>(list->isr_current - list->isr_previous) / static_cast<float>(runtime_delta);
}
