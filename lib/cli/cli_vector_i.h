/* Growable arrays of the command line on the firmware heap. */
#pragma once

#include <cstddef>
#include <cstdlib>
#include <vector>

/* The standard containers' default allocator would bypass the firmware heap. */
template <typename T>
struct CliAllocator {
    using value_type = T;
    CliAllocator() = default;
    template <typename U>
    CliAllocator(const CliAllocator<U>&) {}
    T* allocate(size_t count) { return static_cast<T*>(malloc(count * sizeof(T))); }
    void deallocate(T* pointer, size_t) { free(pointer); }
    template <typename U>
    bool operator==(const CliAllocator<U>&) const { return true; }
};

template <typename T>
using CliVector = std::vector<T, CliAllocator<T>>;
