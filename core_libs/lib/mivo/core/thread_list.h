/* A snapshot of every kernel task with stack, heap and CPU-load figures (behind "top").
 *
 * Enumerate the same list repeatedly: the CPU load of a task is its share of run time between
 * the last two snapshots, and tasks that are gone are dropped. Items keep their first-seen
 * order and own copies of their texts, so a listed task may end at any time. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/base.h"

typedef struct {
    MivoThreadId thread;      /* task handle */
    const char* app_id;       /* owned by the item */
    const char* name;         /* owned by the item */
    uint32_t priority;        /* the task's current priority */
    uintptr_t stack_address;  /* lowest stack address */
    size_t heap;              /* bytes of traced live allocations; 0 when not traced */
    uint32_t stack_size;      /* bytes */
    uint32_t stack_min_free;  /* bytes never used (high-water mark) */
    const char* state;        /* "Running", "Ready", "Blocked", "Suspended", "Deleted", "Invalid", "?" */
    float cpu;                /* percent of run time since the previous snapshot */
    uint32_t counter_previous;
    uint32_t counter_current;
    uint32_t tick;            /* tick of the snapshot that last saw the task */
} MivoThreadListItem;

typedef struct MivoThreadList MivoThreadList;

MivoThreadList* mivo_thread_list_alloc(void);
void mivo_thread_list_free(MivoThreadList* list);
size_t mivo_thread_list_size(MivoThreadList* list);
/* pre: position < size. */
MivoThreadListItem* mivo_thread_list_get_at(MivoThreadList* list, size_t position);
/* Takes a snapshot with the scheduler suspended; false when no memory was left for it.
 * pre: not in an interrupt, list not NULL. */
bool mivo_thread_enumerate(MivoThreadList* list);
/* Share of interrupt time between the last two snapshots, as a fraction. */
float mivo_thread_list_get_isr_time(MivoThreadList* list);
