/* The runtime library's allocation functions, routed to the firmware heap at link time. In
 * AddressSanitizer builds the heap itself calls the real calloc and free underneath. */
#include <cstddef>
#include <cstdint>

#include "mivo/core/memmgr.h"

extern "C" {

void* __wrap_malloc(size_t size) {
    return memmgr_malloc(size);
}

void __wrap_free(void* ptr) {
    memmgr_free_shared(ptr);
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
