/* Memory the board gives the heap, and the (empty) auxiliary pool. */
#pragma once

#include <cstddef>
#include <cstdint>

typedef struct {
    void* start;
    size_t size_bytes;
} MivoHalMemoryRegion;

typedef enum {
    MivoHalMemoryHeapTrackModeNone = 0,
    MivoHalMemoryHeapTrackModeMain = 1,
    MivoHalMemoryHeapTrackModeTree = 2,
    MivoHalMemoryHeapTrackModeAll = 3,
} MivoHalMemoryHeapTrackMode;

/* The board has no auxiliary pool: NULL and 0. */
void* mivo_hal_memory_alloc(size_t size);
size_t mivo_hal_memory_get_free(void);
size_t mivo_hal_memory_max_pool_block(void);

/* pre: index == 0 (the heap region). */
const MivoHalMemoryRegion* mivo_hal_memory_get_region(uint32_t index);
MivoHalMemoryHeapTrackMode mivo_hal_memory_get_heap_track_mode(void);
