/* Heap tracing: which blocks each traced thread allocated and has not seen freed. */
#include <cstddef>
#include <functional>
#include <new>
#include <unordered_map>

#include "kernel/kernel.h"
#include "mivo/core/check.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/memmgr_i.h"

namespace {

/* The registry lives on the heap it watches; its own allocations run with `trace_depth` raised
 * so that they are never recorded. */
template <typename T>
struct HeapAllocator {
    using value_type = T;
    HeapAllocator() = default;
    template <typename U>
    HeapAllocator(const HeapAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(memmgr_malloc(count * sizeof(T))); }
    void deallocate(T* ptr, size_t) { memmgr_free(ptr); }
    template <typename U>
    bool operator==(const HeapAllocator<U>&) const { return true; }
};

template <typename Key, typename Value>
using HeapMap = std::unordered_map<Key, Value, std::hash<Key>, std::equal_to<Key>,
    HeapAllocator<std::pair<const Key, Value>>>;

using BlockRecord = HeapMap<void*, size_t>;
using Registry = HeapMap<MivoThreadId, BlockRecord>;

/* Built when a first thread is traced and destroyed when the last one no longer is, so that no
 * table of it stays on the heap while nothing is traced. Placed in static storage rather than
 * made with new: the heap serves static constructors and destructors of the whole program. */
alignas(Registry) unsigned char registry_storage[sizeof(Registry)];
Registry* registry = nullptr;
unsigned trace_depth = 0;

/* Raises the trace depth for the life of the guard. pre: the heap is held. */
class Bookkeeping {
public:
    Bookkeeping() { ++trace_depth; }
    ~Bookkeeping() { --trace_depth; }
    Bookkeeping(const Bookkeeping&) = delete;
    Bookkeeping& operator=(const Bookkeeping&) = delete;
};

Registry& ready_registry() {
    if(registry == nullptr) {
        Bookkeeping bookkeeping;
        registry = new(registry_storage) Registry();
    }
    return *registry;
}

} // namespace

bool memmgr_trace_active() {
    return trace_depth == 0 && registry != nullptr && !registry->empty();
}

void memmgr_trace_on_alloc(void* ptr, size_t block_size) {
    if(!memmgr_trace_active() || !kernel_in_task()) return;
    auto found = registry->find(static_cast<MivoThreadId>(kernel_task_current()));
    if(found == registry->end()) return;
    Bookkeeping bookkeeping;
    found->second[ptr] = block_size;
}

void memmgr_trace_on_free(void* ptr) {
    /* A block leaves every record, whoever frees it: a block one thread hands to another and
     * that one frees is no leak of the first. */
    if(!memmgr_trace_active()) return;
    Bookkeeping bookkeeping;
    for(auto& [thread_id, blocks] : *registry) {
        (void)thread_id;
        blocks.erase(ptr);
    }
}

void memmgr_heap_enable_thread_trace(MivoThreadId thread_id) {
    MemmgrLock lock;
    Registry& threads = ready_registry();
    mivo_check(threads.find(thread_id) == threads.end());
    Bookkeeping bookkeeping;
    threads.emplace(thread_id, BlockRecord());
}

void memmgr_heap_disable_thread_trace(MivoThreadId thread_id) {
    MemmgrLock lock;
    Registry& threads = ready_registry();
    auto found = threads.find(thread_id);
    mivo_check(found != threads.end());
    Bookkeeping bookkeeping;
    threads.erase(found);
    if(threads.empty()) {
        registry->~Registry();
        registry = nullptr;
    }
}

size_t memmgr_heap_get_thread_memory(MivoThreadId thread_id) {
    MemmgrLock lock;
    Registry& threads = ready_registry();
    auto found = threads.find(thread_id);
    if(found == threads.end()) return MEMMGR_THREAD_NOT_TRACED;
    size_t total = 0;
    for(const auto& [block, size] : found->second) {
        (void)block;
        total += size;
    }
    return total;
}
