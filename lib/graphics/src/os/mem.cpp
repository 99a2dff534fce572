/*
 * The library's allocator: the hooks, with a count of the blocks it holds for leak checks.
 */
#include "graphics/log.h"
#include "graphics/mem.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

const lv_mem_hooks_t system_hooks = {std::malloc, std::realloc, std::free};
lv_mem_hooks_t hooks = system_hooks;
std::atomic<size_t> block_count{0};
size_t (*largest_free)(void) = nullptr;

void* checked(void* p) {
    LV_ASSERT_MSG(p != nullptr, "graphics: out of memory");
    return p;
}

} // namespace

extern "C" {

void lv_mem_set_hooks(const lv_mem_hooks_t* new_hooks) {
    if(new_hooks == nullptr) {
        hooks = system_hooks;
        return;
    }
    LV_ASSERT(new_hooks->malloc_cb != nullptr && new_hooks->realloc_cb != nullptr && new_hooks->free_cb != nullptr);
    hooks = *new_hooks;
}

void* lv_malloc(size_t size) {
    /* A zero-byte request still gets a block of its own, so NULL always means failure. Blocks
     * come zeroed: no record of the library can start with stale bytes. */
    void* p = checked(hooks.malloc_cb(size == 0 ? 1 : size));
    std::memset(p, 0, size);
    block_count++;
    return p;
}

void lv_mem_set_largest_free_cb(size_t (*largest_free_cb)(void)) { largest_free = largest_free_cb; }

void* lv_malloc_try(size_t size) {
    if(size == 0) return lv_malloc(0);
    if(largest_free != nullptr) {
        const size_t largest = largest_free();
        if(largest < LV_MEM_TRY_RESERVE || size > largest - LV_MEM_TRY_RESERVE) return nullptr;
    }
    void* p = hooks.malloc_cb(size);
    if(p == nullptr) return nullptr;
    std::memset(p, 0, size);
    block_count++;
    return p;
}

void* lv_malloc_zeroed(size_t size) { return lv_malloc(size); }

void* lv_calloc(size_t count, size_t size) {
    LV_ASSERT(size == 0 || count <= SIZE_MAX / size);
    return lv_malloc_zeroed(count * size);
}

void* lv_realloc(void* ptr, size_t size) {
    if(ptr == nullptr) return lv_malloc(size);
    if(size == 0) {
        lv_free(ptr);
        return nullptr;
    }
    return checked(hooks.realloc_cb(ptr, size));
}

void lv_free(void* ptr) {
    if(ptr == nullptr) return;
    hooks.free_cb(ptr);
    block_count--;
}

char* lv_strdup(const char* text) {
    if(text == nullptr) return nullptr;
    size_t len = std::strlen(text) + 1;
    char* copy = static_cast<char*>(lv_malloc(len));
    std::memcpy(copy, text, len);
    return copy;
}

size_t lv_mem_get_block_count(void) { return block_count.load(); }

} // extern "C"
