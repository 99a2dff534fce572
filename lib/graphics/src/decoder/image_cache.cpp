/*
 * The image cache: a list of decoded images, least recently used evicted first.
 */
#include "decoder/image_cache_i.h"

#include "graphics/log.h"
#include "graphics/mem.h"

#include <cstring>

// Keeps decoded images in a single linked list, so that opening the same source again can skip
// decoding. An image enters through add, find hands it out again, and each hand-out takes a
// reference that release gives back. An entry dropped while still referenced stays linked but can
// no longer be found, and its last release frees it. Room is made by evicting unreferenced
// entries, least recently handed out first, so open images can hold usage above the capacity.
struct lv_image_cache_entry_t {
    lv_image_cache_entry_t* next;
    lv_image_src_t src_type;
    const void* src;       /* a descriptor's address, or the cache's own copy of a path */
    lv_image_decoder_t* decoder;
    lv_draw_buf_t* decoded;
    const lv_color32_t* palette;
    uint32_t palette_size;
    uint32_t size;         /* bytes of decoded pixels */
    uint32_t refs;
    uint32_t last_use;
    bool dropped;          /* no longer found; freed by the last release */
};

namespace {

struct Cache {
    lv_image_cache_entry_t* head = nullptr;
    uint32_t capacity = LV_CACHE_DEF_SIZE;
    uint32_t usage = 0;    /* bytes of entries that can still be found */
    uint32_t clock = 0;
};

Cache cache;

// Paths are compared by text, so two buffers holding the same path match one entry. Descriptors
// match by address alone, whatever they contain.
bool same_source(const lv_image_cache_entry_t* e, const void* src, lv_image_src_t src_type) {
    if(e->src_type != src_type) return false;
    if(src_type == LV_IMAGE_SRC_FILE) return std::strcmp(static_cast<const char*>(e->src), static_cast<const char*>(src)) == 0;
    return e->src == src;
}

// Frees the pixels, the entry and, for a file, the path copied by image_cache_add. Unlink the
// entry first, or the list keeps a pointer to freed memory.
void destroy_entry(lv_image_cache_entry_t* e) {
    lv_draw_buf_destroy(e->decoded);
    if(e->src_type == LV_IMAGE_SRC_FILE) lv_free(const_cast<void*>(e->src));
    lv_free(e);
}

void unlink_entry(lv_image_cache_entry_t* e) {
    for(lv_image_cache_entry_t** p = &cache.head; *p != nullptr; p = &(*p)->next) {
        if(*p == e) {
            *p = e->next;
            return;
        }
    }
}

/* Takes an entry out of the searchable set; it is freed now or at its last release. */
void drop_entry(lv_image_cache_entry_t* e) {
    if(e->dropped) return;
    e->dropped = true;
    // Usage falls here even if the image is open and its memory still held, so the last release
    // must not subtract the size again.
    cache.usage -= e->size;
    if(e->refs == 0) {
        unlink_entry(e);
        destroy_entry(e);
    }
}

/* Evicts unused entries, oldest first, until `needed` more bytes fit. */
void make_room(uint32_t needed) {
    while(cache.usage + needed > cache.capacity) {
        lv_image_cache_entry_t* oldest = nullptr;
        for(lv_image_cache_entry_t* e = cache.head; e != nullptr; e = e->next) {
            // The clock may wrap, so ages are compared by unsigned difference: with e at 3 and
            // oldest at 5, 3 - 5 gives 0xFFFFFFFE, above 0x80000000, and e counts as older.
            if(!e->dropped && e->refs == 0 && (oldest == nullptr || e->last_use - oldest->last_use > 0x80000000u)) oldest = e;
        }
        // Whatever is left is open and cannot be evicted, so the caller goes on with usage above
        // the capacity.
        if(oldest == nullptr) return;
        drop_entry(oldest);
    }
}

} // namespace

lv_image_cache_entry_t* image_cache_find(const void* src, lv_image_src_t src_type) {
    for(lv_image_cache_entry_t* e = cache.head; e != nullptr; e = e->next) {
        if(!e->dropped && same_source(e, src, src_type)) {
            e->refs++;
            e->last_use = ++cache.clock;
            return e;
        }
    }
    return nullptr;
}

lv_image_cache_entry_t* image_cache_add(const void* src, lv_image_src_t src_type, lv_image_decoder_t* decoder,
                                        lv_draw_buf_t* decoded, const lv_color32_t* palette, uint32_t palette_size) {
    uint32_t size = decoded->data_size;
    // Refused before make_room, which would otherwise evict other images for one that can never
    // fit.
    if(size > cache.capacity) return nullptr;
    make_room(size);
    auto* e = static_cast<lv_image_cache_entry_t*>(lv_malloc_zeroed(sizeof(lv_image_cache_entry_t)));
    e->src_type = src_type;
    e->src = src_type == LV_IMAGE_SRC_FILE ? lv_strdup(static_cast<const char*>(src)) : src;
    e->decoder = decoder;
    e->decoded = decoded;
    e->palette = palette;
    e->palette_size = palette_size;
    e->size = size;
    e->refs = 1;
    e->last_use = ++cache.clock;
    e->next = cache.head;
    cache.head = e;
    cache.usage += size;
    return e;
}

void image_cache_release(lv_image_cache_entry_t* e) {
    LV_ASSERT(e != nullptr && e->refs > 0);
    e->refs--;
    if(e->refs > 0) return;
    if(e->dropped) {
        unlink_entry(e);
        destroy_entry(e);
    } else if(cache.usage > cache.capacity) {
        // Trims what image_cache_add could not: with capacity 100, an open image of 80 and a new
        // one of 50, usage is 130 until the first is released and evicted, leaving 50.
        make_room(0);
    }
}

const lv_draw_buf_t* image_cache_entry_decoded(const lv_image_cache_entry_t* e) {
    return e->decoded;
}

lv_image_decoder_t* image_cache_entry_decoder(const lv_image_cache_entry_t* e) {
    return e->decoder;
}

const lv_color32_t* image_cache_entry_palette(const lv_image_cache_entry_t* e, uint32_t* palette_size) {
    *palette_size = e->palette_size;
    return e->palette;
}

void image_cache_forget_decoder(const lv_image_decoder_t* decoder) {
    lv_image_cache_entry_t* e = cache.head;
    while(e != nullptr) {
        // Read before drop_entry, which may free e.
        lv_image_cache_entry_t* next = e->next;
        if(e->decoder == decoder) {
            e->decoder = nullptr;
            drop_entry(e);
        }
        e = next;
    }
}

void image_cache_deinit(void) {
    while(cache.head != nullptr) {
        lv_image_cache_entry_t* e = cache.head;
        cache.head = e->next;
        if(e->refs > 0) LV_LOG_WARN("Image cache: an image is still open at shutdown");
        destroy_entry(e);
    }
    cache = Cache{};
}

extern "C" {

void lv_image_cache_drop(const void* src) {
    lv_image_cache_entry_t* e = cache.head;
    lv_image_src_t src_type = lv_image_src_get_type(src);
    while(e != nullptr) {
        lv_image_cache_entry_t* next = e->next;
        if(src == nullptr || same_source(e, src, src_type)) drop_entry(e);
        e = next;
    }
}

void lv_image_cache_resize(uint32_t new_size, bool evict_now) {
    // Without evict_now, usage may stay above a smaller capacity until a later add or last release
    // evicts.
    cache.capacity = new_size;
    if(evict_now) make_room(0);
}

bool lv_image_cache_is_enabled(void) {
    return cache.capacity > 0;
}

uint32_t lv_image_cache_get_usage(void) {
    return cache.usage;
}

uint32_t lv_image_cache_get_entry_count(void) {
    uint32_t count = 0;
    for(lv_image_cache_entry_t* e = cache.head; e != nullptr; e = e->next)
        if(!e->dropped) count++;
    return count;
}

} // extern "C"
