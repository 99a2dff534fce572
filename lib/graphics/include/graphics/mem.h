/*
 * Memory of the graphics library. Every allocation of the library goes through the hooks set
 * here (the firmware points them at its heap). Allocations are never NULL: running out of memory
 * is fatal, as it is everywhere in the firmware; only lv_malloc_try may say no. New blocks are
 * always zero-filled.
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

/* Tells the library how large a block its allocator can give right now (NULL: not known).
 * lv_malloc_try relies on it where the allocator itself cannot fail softly. */
void lv_mem_set_largest_free_cb(size_t (*largest_free_cb)(void));

/* Bytes lv_malloc_try leaves free in the largest block: a picture may take the heap only as far
 * as the rest of the system can still go on. */
#define LV_MEM_TRY_RESERVE (256u * 1024u)

void* lv_malloc(size_t size);
/* A zeroed block, or NULL when the allocator cannot give `size` bytes and still keep
 * LV_MEM_TRY_RESERVE: for buffers whose size comes from outside input (decoded pictures). The
 * one allocation of the library that may fail; the caller reports it and gives up. */
void* lv_malloc_try(size_t size);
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
