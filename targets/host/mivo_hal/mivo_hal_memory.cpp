#include "mivo_hal_memory.h"

#include "mivo/core/check.h"

namespace {

/* The board's RAM after static data is 2,272,704 bytes; the host's objects hold 64-bit pointers
 * and host-sized kernel objects, so the region is larger here. */
constexpr size_t kHeapRegionSize = 16u * 1024u * 1024u;

alignas(16) uint8_t heap_region[kHeapRegionSize];

const MivoHalMemoryRegion regions[] = {
    {heap_region, sizeof(heap_region)},
};

} // namespace

void* mivo_hal_memory_alloc(size_t size) {
    (void)size;
    return nullptr;
}

size_t mivo_hal_memory_get_free(void) {
    return 0;
}

size_t mivo_hal_memory_max_pool_block(void) {
    return 0;
}

const MivoHalMemoryRegion* mivo_hal_memory_get_region(uint32_t index) {
    mivo_check(index < sizeof(regions) / sizeof(regions[0]));
    return &regions[index];
}

MivoHalMemoryHeapTrackMode mivo_hal_memory_get_heap_track_mode(void) {
    return MivoHalMemoryHeapTrackModeNone;
}
