/*
 * The image cache as the decoder framework uses it. Entries are counted by reference: find and
 * add hand out a reference, release returns it.
 */
#pragma once

#include "graphics/image_cache.h"
#include "graphics/image_decoder.h"

/* A cached image of this source, with a new reference; NULL when there is none. */
lv_image_cache_entry_t* image_cache_find(const void* src, lv_image_src_t src_type);
/* Caches a decoded buffer the caller owns; the cache takes it and returns the entry with one
 * reference. NULL (ownership stays with the caller) when it cannot fit even an empty cache. */
lv_image_cache_entry_t* image_cache_add(const void* src, lv_image_src_t src_type, lv_image_decoder_t* decoder,
                                        lv_draw_buf_t* decoded, const lv_color32_t* palette, uint32_t palette_size);
void image_cache_release(lv_image_cache_entry_t* entry);

const lv_draw_buf_t* image_cache_entry_decoded(const lv_image_cache_entry_t* entry);
lv_image_decoder_t* image_cache_entry_decoder(const lv_image_cache_entry_t* entry);
const lv_color32_t* image_cache_entry_palette(const lv_image_cache_entry_t* entry, uint32_t* palette_size);

/* Forgets every decoder's entries that no one has open, and the decoder pointers of the rest
 * (the decoder is being deleted). */
void image_cache_forget_decoder(const lv_image_decoder_t* decoder);

void image_cache_deinit(void);
