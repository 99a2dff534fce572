/*
 * Standard containers on the library's allocator, so that every byte the library holds goes
 * through its memory hooks (and is counted by the leak check).
 */
#pragma once

#include "graphics/mem.h"

#include <cstddef>
#include <new>
#include <vector>

namespace lvgfx {

template <typename T>
struct LvAllocator {
    using value_type = T;
    LvAllocator() noexcept = default;
    template <typename U>
    LvAllocator(const LvAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(lv_malloc(n * sizeof(T))); }
    void deallocate(T* p, std::size_t) noexcept { lv_free(p); }
    template <typename U>
    bool operator==(const LvAllocator<U>&) const noexcept { return true; }
};

template <typename T>
using Vector = std::vector<T, LvAllocator<T>>;

/* new/delete for library records that have constructors. */
template <typename T, typename... Args>
T* make(Args&&... args) {
    void* p = lv_malloc_zeroed(sizeof(T));
    return new(p) T(static_cast<Args&&>(args)...);
}
template <typename T>
void destroy(T* p) {
    if(p == nullptr) return;
    p->~T();
    lv_free(p);
}

} // namespace lvgfx
