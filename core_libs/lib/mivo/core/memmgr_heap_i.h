/*
 * The first-fit allocator behind the firmware heap, over one memory region.
 *
 * Kept apart from the global heap (locking, interrupt checks, tracing, crash messages) so that it
 * can run over any region, a test's small buffer included. It does no locking of its own.
 *
 * Layout: every block starts with a header {next, size}. `size` counts the whole block, header
 * included, and its top bit marks an allocated block; `next` links free blocks in address order
 * and is NULL while the block is allocated. The free list runs from a start sentinel (inside the
 * allocator object) to an end marker block at the top of the region.
 *
 * Zeroing: a block is wiped when it is given back, and merged-away headers are cleared, so the
 * payload of every free block is zero below `untouched_`, the lowest address no handed-out block
 * has reached yet (above it the region still holds what it held before init). A block handed out
 * is therefore zeroed only where it reaches above that mark: the heap never wipes twice.
 */
#pragma once

#include <cstddef>
#include <cstdint>

class MemmgrHeap {
public:
    struct BlockHeader {
        BlockHeader* next;
        size_t size;
    };

    /* Blocks are aligned for any fundamental type of the platform. */
    static constexpr size_t kAlignment = alignof(std::max_align_t);
    static constexpr size_t kHeaderSize =
        (sizeof(BlockHeader) + kAlignment - 1) & ~(kAlignment - 1);
    /* A free rest is split off only when it is larger than this. */
    static constexpr size_t kMinimumBlockSize = kHeaderSize * 2;
    static constexpr size_t kAllocatedBit = size_t(1) << (sizeof(size_t) * 8 - 1);

    /* Whole-block size for a request, header and rounding included; 0 when the request cannot
     * be served at all (zero, or the top bit set). */
    static constexpr size_t block_size_for(size_t size) {
        if(size == 0 || (size & kAllocatedBit)) return 0;
        return (size + kHeaderSize + kAlignment - 1) & ~(kAlignment - 1);
    }

    constexpr MemmgrHeap() = default;

    /* Lays the heap over [start, start + size_bytes). Any earlier content is forgotten. */
    void init(void* start, size_t size_bytes);
    bool is_initialised() const { return end_ != nullptr; }

    /* A zeroed block of at least `size` bytes, or NULL when the request cannot be served. */
    void* allocate(size_t size);
    /* Gives a block back and returns its whole size. NULL must be filtered out by the caller.
     * Crashes: a pointer outside the heap or off the block grid, or a block that is not a live
     * allocation (a double free, a pointer into the middle of a block). */
    size_t release(void* ptr);

    /* The whole size of a live block (pre: a pointer allocate() returned, not yet released). */
    size_t block_size(const void* ptr) const;
    /* The bytes a live block can hold. */
    size_t usable_size(const void* ptr) const { return block_size(ptr) - kHeaderSize; }

    size_t free_bytes() const { return free_bytes_; }
    size_t minimum_free_bytes() const { return minimum_free_bytes_; }
    size_t region_size() const { return region_size_; }
    size_t max_free_block() const;

    /* The first free block above `after` (NULL: from the start); false when there is none. */
    bool next_free_block(const void* after, const void** address, size_t* size) const;

private:
    BlockHeader* header_of(const void* ptr) const;
    /* The header of a live block and its whole size, checked as block_size() states. */
    BlockHeader* live_header(const void* ptr, size_t* size) const;
    void insert_free_block(BlockHeader* block);

    BlockHeader start_{nullptr, 0};
    BlockHeader* end_ = nullptr;
    uint8_t* first_ = nullptr; /* lowest block address */
    uint8_t* untouched_ = nullptr; /* see Zeroing above */
    size_t region_size_ = 0;
    size_t free_bytes_ = 0;
    size_t minimum_free_bytes_ = 0;
};
