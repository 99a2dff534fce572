/* The runtime library's allocation functions, routed to the firmware heap at link time. In
 * AddressSanitizer builds the heap itself calls the real calloc and free underneath. */
#include <cstddef>
#include <cstdint>

#include "kernel/kernel.h"
#include "mivo/core/memmgr.h"
#include "mivo_hal_memory.h"

extern "C" void __real_free(void* ptr) __attribute__((weak));

namespace {

/* Host threads outside the simulated CPU (the test harness, the simulation) may hand back
 * memory that a host library allocated with the system allocator (a demangled name, say).
 * That memory never came from the firmware heap, so it goes back where it came from. Firmware
 * contexts keep the strict rule: a pointer outside the heap is a crash. */
bool foreign_block_from_outside(const void* ptr) {
#if defined(ZOLTBAR_SYSTEM_HEAP)
    (void)ptr;
    return false;
#else
    if(!ptr || !__real_free) return false;
    if(kernel_in_task() || kernel_in_isr() || kernel_in_pre_scheduler()) return false;
    const MivoHalMemoryRegion* region = mivo_hal_memory_get_region(0);
    auto p = reinterpret_cast<uintptr_t>(ptr);
    auto start = reinterpret_cast<uintptr_t>(region->start);
    return p < start || p >= start + region->size_bytes;
#endif
}

} // namespace

extern "C" {

void* __wrap_malloc(size_t size) {
    return memmgr_malloc(size);
}

void __wrap_free(void* ptr) {
    if(foreign_block_from_outside(ptr)) {
        __real_free(ptr);
        return;
    }
    memmgr_free(ptr);
}

void* __wrap_calloc(size_t count, size_t size) {
    return memmgr_calloc(count, size);
}

void* __wrap_realloc(void* ptr, size_t size) {
    return memmgr_realloc(ptr, size);
}

char* __wrap_strdup(const char* text) {
    return memmgr_strdup(text);
}

} // extern "C"
