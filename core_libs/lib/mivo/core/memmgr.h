/*
 * The firmware heap: one first-fit heap for the kernel and every thread.
 *
 * The runtime library's malloc family is routed here at link time in firmware programs, so
 * firmware code simply calls malloc/free. Allocation never fails towards the caller: a zero
 * size ("malloc(0)"), exhaustion ("out of memory") and any use from an interrupt handler
 * ("memmgt in ISR") are crashes. Every block is zeroed when it is handed out and when it is
 * given back.
 *
 * Blocks are aligned to the platform's largest fundamental alignment; each carries a header of
 * two machine words in front of it, and the size figures below include that header.
 *
 * Calls come from tasks, from the start-up code and from host threads outside the kernel (the
 * simulated devices); all of them share the one heap. Sanitizer builds keep this interface but
 * let the system allocator hold the blocks: the figures are then counted as the heap would
 * count them, and there is no free list to print.
 */
#pragma once

#include <cstddef>

#include "mivo/core/base.h"

/* memmgr_heap_get_thread_memory() of a thread that is not traced. */
#define MEMMGR_THREAD_NOT_TRACED ((size_t)-1)

/* ---- Allocation entry points (what the wrapped malloc family calls) ---- */

/* A zeroed block of at least `size` bytes; never NULL. */
void* memmgr_malloc(size_t size);
/* NULL is ignored. A pointer that is not a live heap block is a crash. */
void memmgr_free(void* ptr);
/* memmgr_free for the entry points that host code shares with the firmware (free itself, the
 * JSON library's hooks): a thread outside the simulated CPU may hand back a block the system
 * allocator gave it (a host library's, or a document made before the firmware set its hooks);
 * that block goes back to the system allocator. Firmware contexts keep the strict rule. */
void memmgr_free_shared(void* ptr);
/* `count` x `size` zeroed bytes; a product that overflows is "out of memory". */
void* memmgr_calloc(size_t count, size_t size);
/* Size 0 frees `ptr` (NULL ignored) and returns NULL; a NULL `ptr` is memmgr_malloc(size);
 * otherwise the content moves to a new block (up to the smaller of the old usable size and
 * `size`) and the old block is freed. */
void* memmgr_realloc(void* ptr, size_t size);
/* NULL for a NULL text, else a heap copy. */
char* memmgr_strdup(const char* text);

/* ---- Figures (bytes, headers included) ---- */
size_t memmgr_get_free_heap(void);
size_t memmgr_get_total_heap(void);
/* The lowest free figure ever seen (the heap watermark). */
size_t memmgr_get_minimum_free_heap(void);
/* Blocks handed out and not yet given back (pool blocks not included). */
size_t memmgr_get_allocated_blocks(void);
/* The largest block on the free list. */
size_t memmgr_heap_get_max_free_block(void);
/* One line "A %p S %lu\r\n" per free block through printf. */
void memmgr_heap_printf_free_blocks(void);

/* ---- Board memory pool for objects that live forever (never freed) ---- */
/* The board pool's block, or a heap block when the pool has none. Never NULL. */
void* memmgr_alloc_from_pool(size_t size);
size_t memmgr_pool_get_free(void);
size_t memmgr_pool_get_max_block(void);

/* ---- Heap tracing: per-thread record of blocks allocated and not yet freed ---- */
/* `thread_id` is the thread's kernel task handle. Crash when the thread is already traced. */
void memmgr_heap_enable_thread_trace(MivoThreadId thread_id);
/* Drops the record. Crash when the thread is not traced. */
void memmgr_heap_disable_thread_trace(MivoThreadId thread_id);
/* Sum of the block sizes the thread allocated that are still allocated, or
 * MEMMGR_THREAD_NOT_TRACED. */
size_t memmgr_heap_get_thread_memory(MivoThreadId thread_id);
