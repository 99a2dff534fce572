/* Inside the font registry. */
#pragma once

#include <cstddef>

#include "font_registry.h"
#include "mivo/core/mutex.h"
#include "storage.h"

#define FONT_REGISTRY_TAG "FontRegistry"
/* At this many cached fonts, every load and release evicts the oldest unreferenced one. */
#define FONT_REGISTRY_CACHE_FONTS 8u

typedef struct {
    char* key;                   /* the font's path, the registry's own copy */
    lv_font_t* loaded_data;
    size_t references;
    size_t last_access;          /* access_counter at the last new reference */
    size_t estimated_memory_size; /* the file's size in bytes, 0 when unknown */
} FontRegistryLoadedFont;

typedef struct {
    const char* simulated_path;
    const lv_font_t* font;
} FontRegistryBaked;

struct FontRegistry {
    Storage* storage;
    MivoMutex* mutex;
    /* In insertion order (the order "fontstat" lists and eviction breaks ties in). */
    FontRegistryLoadedFont* loaded_fonts;
    size_t loaded_count;
    size_t loaded_capacity;
    size_t access_counter;
};

/* Makes a registry on the storage record; the hook publishes it. */
FontRegistry* font_registry_alloc(Storage* storage);
/* For tests: destroys every cached font and frees the registry. */
void font_registry_free(FontRegistry* registry);
