/* Internals shared by the heap's entry points and its tracing. */
#pragma once

#include <cstddef>

#include "mivo/core/base.h"

/* Holds the heap for the life of the guard: one host lock keeps out every other thread, task or
 * not. Nothing done under it makes a kernel call at which a task could lose the CPU (the trace
 * asks only for the caller's own handle), so a task never waits for the CPU while it holds the
 * heap: another task that wants the heap meanwhile (one that took the CPU from a task that ran
 * on until its next kernel call) waits only for that task's thread to finish its few
 * instructions here. Recursive within a thread: the trace registry allocates from inside. */
class MemmgrLock {
public:
    MemmgrLock();
    ~MemmgrLock();
    MemmgrLock(const MemmgrLock&) = delete;
    MemmgrLock& operator=(const MemmgrLock&) = delete;
};

/* With the heap held: some thread is traced and this is no allocation of the trace registry's
 * own. Only then do the two calls below have anything to do. */
bool memmgr_trace_active();
/* Called with the heap held, after a block has been handed out / before it is given back. */
void memmgr_trace_on_alloc(void* ptr, size_t block_size);
void memmgr_trace_on_free(void* ptr);
