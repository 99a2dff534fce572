/* The font cache: load, share, release, evict. */
#include <cstdlib>
#include <cstring>

#include "font_registry_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"

namespace {

// Both lookups below scan this table, so a new row is at once served by load and ignored by
// unload.
const FontRegistryBaked font_registry_baked[] = {
    {FONT_REGISTRY_ZOLT_REGULAR_5_PATH, &lv_font_zolt_regular_5},
};

const lv_font_t* find_baked(const char* path) {
    for(const FontRegistryBaked& row : font_registry_baked) {
        if(strcmp(row.simulated_path, path) == 0) return row.font;
    }
    return nullptr;
}

// Compares pointers, not paths, so it also recognises the compiled-in font handed out in place of
// one that failed to load.
bool is_baked(const lv_font_t* font) {
    for(const FontRegistryBaked& row : font_registry_baked) {
        if(row.font == font) return true;
    }
    return false;
}

void lock(FontRegistry* registry) {
    mivo_check(mivo_mutex_acquire(registry->mutex, MivoWaitForever) == MivoStatusOk);
}

void unlock(FontRegistry* registry) {
    mivo_check(mivo_mutex_release(registry->mutex) == MivoStatusOk);
}

/* Under the lock. SIZE_MAX when the key is not cached. */
size_t find_by_key(FontRegistry* registry, const char* key) {
    // Keys are compared as text: two spellings of one path would be cached as two fonts.
    for(size_t i = 0; i < registry->loaded_count; i++) {
        if(strcmp(registry->loaded_fonts[i].key, key) == 0) return i;
    }
    return SIZE_MAX;
}

size_t find_by_font(FontRegistry* registry, const lv_font_t* font) {
    for(size_t i = 0; i < registry->loaded_count; i++) {
        if(registry->loaded_fonts[i].loaded_data == font) return i;
    }
    return SIZE_MAX;
}

// Frees the font and its key, then closes the gap: with 5 entries, removing index 1 moves the last
// 3 down. Indexes and entry pointers from before the call are stale afterwards.
void remove_at(FontRegistry* registry, size_t index) {
    FontRegistryLoadedFont* entry = &registry->loaded_fonts[index];
    lv_binfont_destroy(entry->loaded_data);
    free(entry->key);
    memmove(entry, entry + 1, (registry->loaded_count - index - 1) * sizeof(*entry));
    registry->loaded_count--;
}

/* Under the lock: at most one unreferenced font goes, the least recently referenced. */
void evict(FontRegistry* registry) {
    // The count includes a font just appended, so with a limit of 8 the eighth font pushes an
    // unreferenced one out and 7 stay. When all are in use, none goes and the array grows past the
    // limit.
    if(registry->loaded_count < FONT_REGISTRY_CACHE_FONTS) return;
    size_t oldest = SIZE_MAX;
    for(size_t i = 0; i < registry->loaded_count; i++) {
        const FontRegistryLoadedFont& entry = registry->loaded_fonts[i];
        if(entry.references != 0) continue;
        // last_access is set by loads, not by releases. With unreferenced fonts at 5 and 9 and a
        // referenced one at 3, the font at 5 goes.
        if(oldest == SIZE_MAX || entry.last_access < registry->loaded_fonts[oldest].last_access) oldest = i;
    }
    if(oldest == SIZE_MAX) return;
    MIVO_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": evicted", registry->loaded_fonts[oldest].key);
    remove_at(registry, oldest);
}

void append(FontRegistry* registry, const FontRegistryLoadedFont& entry) {
    if(registry->loaded_count == registry->loaded_capacity) {
        // Starts at the cache size and then doubles, 8 to 16 and so on. realloc may move the
        // array, so no entry pointer may be kept across an append.
        size_t capacity = registry->loaded_capacity == 0 ? FONT_REGISTRY_CACHE_FONTS : registry->loaded_capacity * 2;
        auto* grown = static_cast<FontRegistryLoadedFont*>(
            realloc(registry->loaded_fonts, capacity * sizeof(FontRegistryLoadedFont)));
        mivo_check(grown != nullptr);
        registry->loaded_fonts = grown;
        registry->loaded_capacity = capacity;
    }
    registry->loaded_fonts[registry->loaded_count++] = entry;
}

} // namespace

FontRegistry* font_registry_alloc(Storage* storage) {
    auto* registry = static_cast<FontRegistry*>(calloc(1, sizeof(FontRegistry)));
    mivo_check(registry != nullptr);
    registry->storage = storage;
    registry->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    return registry;
}

// Destroys the fonts whatever their reference counts and takes no lock, so nobody may still use
// the registry or its fonts. Going from the end, no entry has to be moved.
void font_registry_free(FontRegistry* registry) {
    mivo_check(registry != nullptr);
    while(registry->loaded_count > 0) remove_at(registry, registry->loaded_count - 1);
    free(registry->loaded_fonts);
    mivo_mutex_free(registry->mutex);
    free(registry);
}

void font_registry_startup(void) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    mivo_record_create(FONT_REGISTRY_RECORD, font_registry_alloc(storage));
}

const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* path) {
    mivo_check(registry != nullptr);
    mivo_check(path != nullptr);
    // Answered without the lock and without counting a reference, since the table never changes.
    const lv_font_t* baked = find_baked(path);
    if(baked != nullptr) {
        MIVO_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": baked", path);
        return baked;
    }

    lock(registry);
    size_t index = find_by_key(registry, path);
    if(index != SIZE_MAX) {
        FontRegistryLoadedFont* entry = &registry->loaded_fonts[index];
        entry->references++;
        entry->last_access = ++registry->access_counter;
        MIVO_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": references=%zu (+1)", path, entry->references);
        // Copied out before the unlock, because another thread may then move the entry. The font
        // itself stays, held by the reference just added.
        lv_font_t* font = entry->loaded_data;
        unlock(registry);
        return font;
    }

    // Loaded under the lock, so two callers asking for the same new path cannot both load it; the
    // second waits and then finds it cached.
    lv_font_t* font = lv_binfont_create(path);
    if(font == nullptr) {
        // The failure is not remembered: the next request for this path tries the file again.
        unlock(registry);
        MIVO_LOG_W(FONT_REGISTRY_TAG, "Font \"%s\" failed to load, using default", path);
        return &lv_font_zolt_regular_5;
    }
    registry->access_counter++;
    MIVO_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": references=1 (newly loaded)", path);
    char* key = strdup(path);
    mivo_check(key != nullptr);
    // The entry owns the copied key. It starts with one reference, so the evict that follows
    // cannot take the new font.
    append(registry, {key, font, 1, registry->access_counter, 0});
    evict(registry);
    unlock(registry);

    /* The size lookup goes through the storage queue: not under the lock. The entry is found
     * again by its key, since the map may have changed meanwhile. */
    FileInfo info = {};
    // This is the size of the file, kept as an estimate of the memory; it stays 0 when the lookup
    // fails.
    uint64_t size = storage_common_stat(registry->storage, path, &info) == FSE_OK ? info.size : 0;
    lock(registry);
    index = find_by_key(registry, path);
    if(index != SIZE_MAX && registry->loaded_fonts[index].loaded_data == font) {
        registry->loaded_fonts[index].estimated_memory_size = size_t(size);
    }
    unlock(registry);
    return font;
}

void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font) {
    mivo_check(registry != nullptr);
    mivo_check(font != nullptr);
    if(is_baked(font)) return;
    lock(registry);
    size_t index = find_by_font(registry, font);
    if(index == SIZE_MAX) {
        unlock(registry);
        mivo_crash("Font provided to `unload` is not loaded in this FontRegistry");
    }
    FontRegistryLoadedFont* entry = &registry->loaded_fonts[index];
    if(entry->references == 0) {
        // Unlocked before the crash, as the entry is not touched again.
        unlock(registry);
        mivo_crash("Font provided to `unload` has no references left");
    }
    entry->references--;
    MIVO_LOG_T(FONT_REGISTRY_TAG, "Font \"%s\": references=%zu (-1)", entry->key, entry->references);
    // The font just released may itself go here, so the caller must not use it after this call.
    // With 8 fonts all in use, releasing one destroys it at once. The log line above reads the
    // entry first for the same reason.
    evict(registry);
    unlock(registry);
}
