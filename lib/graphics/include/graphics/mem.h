/*
 * Memory of the graphics library. Every allocation of the library goes through the hooks set
 * here (the firmware points them at its heap). Allocations are never NULL: running out of memory
 * is fatal, as it is everywhere in the firmware. New blocks are always zero-filled.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct {
    void* (*malloc_cb)(size_t size);
    void* (*realloc_cb)(void* ptr, size_t size);
    void (*free_cb)(void* ptr);
} lv_mem_hooks_t;

/* Replaces the allocator (NULL restores the C library's). Set it before lv_init and keep it
 * until after lv_deinit: memory must be freed by the allocator that gave it. */
void lv_mem_set_hooks(const lv_mem_hooks_t* hooks);

void* lv_malloc(size_t size);
/* The same as lv_malloc (every block is zero-filled); kept for callers that say so. */
void* lv_malloc_zeroed(size_t size);
void* lv_calloc(size_t count, size_t size);
void* lv_realloc(void* ptr, size_t size);
void lv_free(void* ptr);
char* lv_strdup(const char* text);

/* Blocks the library holds right now (a leak check: 0 after lv_deinit). */
size_t lv_mem_get_block_count(void);

#ifdef __cplusplus
}
#endif
