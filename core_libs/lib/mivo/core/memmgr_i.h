/* Internals shared by the heap's entry points and its tracing. */
#pragma once

#include <cstddef>

#include "mivo/core/base.h"

/* Holds the heap for the life of the guard. Task callers also suspend the scheduler, so that no
 * other task runs while the heap is held (interrupts stay enabled); host threads outside the
 * kernel are kept out by a host lock. Recursive: the trace registry allocates from inside. */
class MemmgrLock {
public:
    MemmgrLock();
    ~MemmgrLock();
    MemmgrLock(const MemmgrLock&) = delete;
    MemmgrLock& operator=(const MemmgrLock&) = delete;

private:
    bool scheduler_suspended_;
};

/* Called with the heap held, after a block has been handed out / before it is given back. */
void memmgr_trace_on_alloc(void* ptr, size_t block_size);
void memmgr_trace_on_free(void* ptr);
