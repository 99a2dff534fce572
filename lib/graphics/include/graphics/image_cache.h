/*
 * The cache of decoded images. Opening a source that is cached reuses its pixels; an entry that
 * nobody has open is evicted, least recently used first, when the cache needs the room. An
 * image larger than the whole cache is decoded for each use and never cached.
 *
 * Dropping a source (after its file changed on the card) forgets it: the next open decodes it
 * again. An entry still open when dropped lives until its last user closes it.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef LV_CACHE_DEF_SIZE
#define LV_CACHE_DEF_SIZE (64u * 1024u) /* bytes of decoded pixels */
#endif

/* Forgets a source (a path is compared as text, a descriptor by address); NULL forgets all. */
void lv_image_cache_drop(const void* src);
/* New capacity in bytes; evict_now evicts unused entries at once to fit it. 0 disables caching. */
void lv_image_cache_resize(uint32_t new_size, bool evict_now);
bool lv_image_cache_is_enabled(void);
/* Bytes of decoded pixels the cache holds, and how many entries. */
uint32_t lv_image_cache_get_usage(void);
uint32_t lv_image_cache_get_entry_count(void);

#ifdef __cplusplus
}
#endif
