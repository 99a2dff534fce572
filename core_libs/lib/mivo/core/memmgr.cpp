#include "mivo/core/memmgr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "kernel/host_mutex.h"
#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/memmgr_heap_i.h"
#include "mivo/core/memmgr_i.h"
#include "mivo_hal_memory.h"

#if defined(ZOLTBAR_SYSTEM_HEAP)
#include <malloc.h>
#endif

namespace {

constexpr const char* kMessageInIsr = "memmgt in ISR";
constexpr const char* kMessageZeroSize = "malloc(0)";
constexpr const char* kMessageOutOfMemory = "out of memory";

constinit KernelHostMutex heap_lock;
/* How deep this thread holds the heap (the trace registry's own allocations nest). */
thread_local unsigned t_heap_depth = 0;

/* Live blocks, kept under the heap lock by the entry points (both backends). */
size_t allocated_blocks = 0;

/* In firmware programs free itself is the wrapped one; the real one is __real_free. */
extern "C" void __real_free(void* ptr) __attribute__((weak));

void system_free(void* ptr) {
    if(__real_free != nullptr) {
        __real_free(ptr);
    } else {
        free(ptr);
    }
}

#if !defined(ZOLTBAR_SYSTEM_HEAP)

/* The heap proper, over the board's heap region. Constant-initialised: it must work for
 * allocations made by static constructors, before main. */
constinit MemmgrHeap heap;

using Backend = MemmgrHeap;

#else

/* AddressSanitizer builds: the system allocator holds the blocks, so the sanitizer sees every
 * access; the figures are kept as the heap would keep them, over a budget of the region's size.
 * ThreadSanitizer builds keep the heap proper: its lock orders every block's reuse, and a bad
 * free is caught by the heap's own checks as on the device. */
extern "C" void* __real_calloc(size_t count, size_t size) __attribute__((weak));

void* system_calloc(size_t count, size_t size) {
    /* In firmware programs calloc itself is the wrapped one; the real one is __real_calloc. */
    return __real_calloc != nullptr ? __real_calloc(count, size) : calloc(count, size);
}

class SystemHeap {
public:
    constexpr SystemHeap() = default;

    void init(void* start, size_t size_bytes) {
        (void)start;
        region_size_ = size_bytes;
        free_bytes_ = size_bytes;
        minimum_free_bytes_ = size_bytes;
        initialised_ = true;
    }
    bool is_initialised() const { return initialised_; }

    void* allocate(size_t size) {
        const size_t wanted = MemmgrHeap::block_size_for(size);
        if(wanted == 0 || wanted > free_bytes_) return nullptr;
        void* ptr = system_calloc(1, size);
        if(ptr == nullptr) return nullptr;
        free_bytes_ -= wanted;
        if(free_bytes_ < minimum_free_bytes_) minimum_free_bytes_ = free_bytes_;
        return ptr;
    }

    size_t release(void* ptr) {
        const size_t size = block_size(ptr);
        std::memset(ptr, 0, malloc_usable_size(ptr));
        system_free(ptr);
        free_bytes_ += size;
        return size;
    }

    size_t usable_size(const void* ptr) const { return malloc_usable_size(const_cast<void*>(ptr)); }

    /* The sanitizer's allocator knows each block's requested size. */
    size_t block_size(const void* ptr) const {
        return MemmgrHeap::block_size_for(malloc_usable_size(const_cast<void*>(ptr)));
    }

    size_t free_bytes() const { return free_bytes_; }
    size_t minimum_free_bytes() const { return minimum_free_bytes_; }
    size_t region_size() const { return region_size_; }
    size_t max_free_block() const { return free_bytes_; }
    bool next_free_block(const void*, const void**, size_t*) const { return false; }

private:
    bool initialised_ = false;
    size_t region_size_ = 0;
    size_t free_bytes_ = 0;
    size_t minimum_free_bytes_ = 0;
};

constinit SystemHeap heap;

using Backend = SystemHeap;

#endif

/* pre: the heap is held. */
Backend& ready_heap() {
    if(!heap.is_initialised()) {
        const MivoHalMemoryRegion* region = mivo_hal_memory_get_region(0);
        heap.init(region->start, region->size_bytes);
    }
    return heap;
}

void check_not_in_isr() {
    if(kernel_in_isr()) mivo_crash(kMessageInIsr);
}

size_t usable_size(void* ptr) {
    MemmgrLock lock;
    return ready_heap().usable_size(ptr);
}

} // namespace

MemmgrLock::MemmgrLock() {
    if(t_heap_depth++ == 0) heap_lock.lock();
}

MemmgrLock::~MemmgrLock() {
    if(--t_heap_depth == 0) heap_lock.unlock();
}

void* memmgr_malloc(size_t size) {
    check_not_in_isr();
    void* ptr;
    {
        MemmgrLock lock;
        ptr = ready_heap().allocate(size);
        if(ptr != nullptr) {
            ++allocated_blocks;
            if(memmgr_trace_active()) memmgr_trace_on_alloc(ptr, heap.block_size(ptr));
        }
    }
    if(ptr == nullptr) mivo_crash(size == 0 ? kMessageZeroSize : kMessageOutOfMemory);
    return ptr;
}

void memmgr_free(void* ptr) {
    /* Freeing nothing touches no heap state, so it is harmless anywhere, also in a handler
     * whose cleanup frees a buffer it never needed. */
    if(ptr == nullptr) return;
    check_not_in_isr();
    MemmgrLock lock;
    /* The records hold live blocks only, so a pointer that is no live block is in none of them
     * and dropping it there changes nothing: the heap's own check, once, catches it right after. */
    if(memmgr_trace_active()) memmgr_trace_on_free(ptr);
    ready_heap().release(ptr);
    --allocated_blocks;
}

void memmgr_free_shared(void* ptr) {
#if !defined(ZOLTBAR_SYSTEM_HEAP)
    /* Outside the heap's region and not from a firmware context: the system allocator's. The
     * region is looked at first, as nearly every block is in it. */
    if(ptr != nullptr) {
        const MivoHalMemoryRegion* region = mivo_hal_memory_get_region(0);
        const auto p = reinterpret_cast<uintptr_t>(ptr);
        const auto start = reinterpret_cast<uintptr_t>(region->start);
        const bool in_region = p >= start && p < start + region->size_bytes;
        if(!in_region && !kernel_in_task() && !kernel_in_isr() && !kernel_in_pre_scheduler()) {
            system_free(ptr);
            return;
        }
    }
#endif
    /* With the system heap every block is a system block: memmgr_free takes them all. */
    memmgr_free(ptr);
}

void* memmgr_calloc(size_t count, size_t size) {
    size_t total;
    if(__builtin_mul_overflow(count, size, &total)) {
        check_not_in_isr();
        mivo_crash(kMessageOutOfMemory);
    }
    return memmgr_malloc(total);
}

void* memmgr_realloc(void* ptr, size_t size) {
    if(size == 0) {
        memmgr_free(ptr);
        return nullptr;
    }
    if(ptr == nullptr) return memmgr_malloc(size);
    check_not_in_isr();
    const size_t old_size = usable_size(ptr);
    void* moved = memmgr_malloc(size);
    std::memcpy(moved, ptr, old_size < size ? old_size : size);
    memmgr_free(ptr);
    return moved;
}

char* memmgr_strdup(const char* text) {
    if(text == nullptr) return nullptr;
    const size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(memmgr_malloc(size));
    std::memcpy(copy, text, size);
    return copy;
}

/* The figures are read without the heap lock: the crash report reads them from any context. */
size_t memmgr_get_free_heap(void) {
    if(!heap.is_initialised()) {
        MemmgrLock lock;
        ready_heap();
    }
    return heap.free_bytes();
}

size_t memmgr_get_total_heap(void) {
    if(!heap.is_initialised()) {
        MemmgrLock lock;
        ready_heap();
    }
    return heap.region_size();
}

size_t memmgr_get_minimum_free_heap(void) {
    if(!heap.is_initialised()) {
        MemmgrLock lock;
        ready_heap();
    }
    return heap.minimum_free_bytes();
}

size_t memmgr_get_allocated_blocks(void) {
    MemmgrLock lock;
    return allocated_blocks;
}

size_t memmgr_heap_get_max_free_block(void) {
    MemmgrLock lock;
    return ready_heap().max_free_block();
}

void memmgr_heap_printf_free_blocks(void) {
    /* One block per turn, printed without holding the heap: printf may block or allocate. */
    const void* block = nullptr;
    while(true) {
        size_t size;
        {
            MemmgrLock lock;
            if(!ready_heap().next_free_block(block, &block, &size)) break;
        }
        printf("A %p S %lu\r\n", block, (unsigned long)size);
    }
}

void* memmgr_alloc_from_pool(size_t size) {
    void* ptr = mivo_hal_memory_alloc(size);
    return ptr != nullptr ? ptr : memmgr_malloc(size);
}

size_t memmgr_pool_get_free(void) {
    return mivo_hal_memory_get_free();
}

size_t memmgr_pool_get_max_block(void) {
    return mivo_hal_memory_max_pool_block();
}
