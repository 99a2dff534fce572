#include "mivo/core/memmgr_heap_i.h"

#include <cstring>

#include "mivo/core/check.h"

namespace {

/* The kernel's own wording for broken heap structure, as the kernel's heap reports it. */
constexpr const char* kHeapCorrupted = "FreeRTOS Assert";

uint8_t* bytes(void* p) {
    return static_cast<uint8_t*>(p);
}

uintptr_t address(const void* p) {
    return reinterpret_cast<uintptr_t>(p);
}

} // namespace

void MemmgrHeap::init(void* start, size_t size_bytes) {
    const uintptr_t region_start = address(start);
    const uintptr_t first = (region_start + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
    mivo_check(size_bytes > kHeaderSize && region_start + size_bytes > first);
    const uintptr_t end = (region_start + size_bytes - kHeaderSize) & ~uintptr_t(kAlignment - 1);
    mivo_check(end > first && end - first >= kMinimumBlockSize);

    end_ = reinterpret_cast<BlockHeader*>(end);
    end_->next = nullptr;
    end_->size = 0;

    auto* block = reinterpret_cast<BlockHeader*>(first);
    block->next = end_;
    block->size = end - first;
    start_.next = block;
    start_.size = 0;

    first_ = reinterpret_cast<uint8_t*>(first);
    untouched_ = first_ + kHeaderSize;
    region_size_ = size_bytes;
    free_bytes_ = block->size;
    minimum_free_bytes_ = block->size;
}

MemmgrHeap::BlockHeader* MemmgrHeap::header_of(const void* ptr) const {
    /* Only addresses on the block grid inside the heap can carry a header; anything else is
     * rejected before a single byte of it is read. */
    const uintptr_t p = address(ptr);
    const bool inside = p >= address(first_) + kHeaderSize && p < address(end_);
    mivo_assert(inside && (p - address(first_)) % kAlignment == 0);
    return reinterpret_cast<BlockHeader*>(p - kHeaderSize);
}

MemmgrHeap::BlockHeader* MemmgrHeap::live_header(const void* ptr, size_t* size) const {
    BlockHeader* block = header_of(ptr);
    if(!(block->size & kAllocatedBit) || block->next != nullptr) mivo_crash(kHeapCorrupted);
    *size = block->size & ~kAllocatedBit;
    const bool fits = *size >= kHeaderSize + kAlignment && *size % kAlignment == 0 &&
                      *size <= address(end_) - address(block);
    mivo_assert(fits);
    return block;
}

size_t MemmgrHeap::block_size(const void* ptr) const {
    size_t size;
    (void)live_header(ptr, &size);
    return size;
}

void MemmgrHeap::insert_free_block(BlockHeader* block) {
    BlockHeader* before = &start_;
    while(address(before->next) < address(block)) before = before->next;

    /* Merged-away headers are cleared so that the inside of a free block stays all zeros and a
     * stale pointer to one can never pass for a live block. */
    if(before != &start_ && bytes(before) + before->size == bytes(block)) {
        before->size += block->size;
        std::memset(block, 0, sizeof(BlockHeader));
        block = before;
    }

    BlockHeader* after = before->next;
    if(after != end_ && bytes(block) + block->size == bytes(after)) {
        block->size += after->size;
        block->next = after->next;
        std::memset(after, 0, sizeof(BlockHeader));
    } else {
        block->next = after;
    }

    if(before != block) before->next = block;
}

void* MemmgrHeap::allocate(size_t size) {
    const size_t wanted = block_size_for(size);
    if(wanted == 0 || wanted > free_bytes_) return nullptr;

    BlockHeader* before = &start_;
    BlockHeader* block = start_.next;
    while(block->size < wanted && block->next != nullptr) {
        before = block;
        block = block->next;
    }
    if(block == end_) return nullptr;

    if(block->size - wanted > kMinimumBlockSize) {
        /* The rest takes the block's place in the list: its neighbours there were not adjacent
         * to the block (free neighbours are always merged), so they are not adjacent to it. */
        auto* rest = reinterpret_cast<BlockHeader*>(bytes(block) + wanted);
        if(address(rest) % kAlignment != 0) mivo_crash(kHeapCorrupted);
        rest->size = block->size - wanted;
        rest->next = block->next;
        before->next = rest;
        block->size = wanted;
    } else {
        before->next = block->next;
    }

    free_bytes_ -= block->size;
    if(free_bytes_ < minimum_free_bytes_) minimum_free_bytes_ = free_bytes_;
    const size_t payload = block->size - kHeaderSize;
    block->size |= kAllocatedBit;
    block->next = nullptr;

    uint8_t* user = bytes(block) + kHeaderSize;
    /* The whole payload, rounding included, is zero: below the mark it was wiped when given back
     * (merged headers included), above it the region's old content is wiped now. */
    uint8_t* end = user + payload;
    if(end > untouched_) {
        uint8_t* from = user > untouched_ ? user : untouched_;
        std::memset(from, 0, size_t(end - from));
        untouched_ = end;
    }
    return user;
}

size_t MemmgrHeap::release(void* ptr) {
    size_t size;
    BlockHeader* block = live_header(ptr, &size);
    block->size = size;
    free_bytes_ += size;
    std::memset(ptr, 0, size - kHeaderSize);
    insert_free_block(block);
    return size;
}

size_t MemmgrHeap::max_free_block() const {
    size_t largest = 0;
    for(const BlockHeader* block = start_.next; block != nullptr && block != end_; block = block->next) {
        if(block->size > largest) largest = block->size;
    }
    return largest;
}

bool MemmgrHeap::next_free_block(const void* after, const void** block_address, size_t* size) const {
    for(const BlockHeader* block = start_.next; block != nullptr && block != end_; block = block->next) {
        if(after == nullptr || address(block) > address(after)) {
            *block_address = block;
            *size = block->size;
            return true;
        }
    }
    return false;
}
