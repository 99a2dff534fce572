/*
 * The font registry: shares the fonts loaded from the card between every user. A font is loaded
 * once, counted by reference, kept in a small cache after its last user released it, and evicted
 * when the cache holds 8 fonts or more. The 5-pixel regular font is compiled in: it serves its own
 * card path without touching the card and stands in for every font that cannot be loaded.
 */
#pragma once

#include <cstddef>

#include "graphics/font.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define FONT_REGISTRY_RECORD "font_registry"
#define FONT_REGISTRY_ZOLT_REGULAR_5_PATH "/ext/apps_assets/shared/fonts/zolt_regular_5.font"

typedef struct FontRegistry FontRegistry;

/* The compiled-in 5-pixel regular font. */
extern "C" const lv_font_t lv_font_zolt_regular_5;

/* The start-up hook: makes the registry and publishes the record "font_registry". */
void font_registry_startup(void);

/* Never NULL: the compiled-in font when the file cannot be loaded. pre: registry and path not NULL. */
const lv_font_t* font_registry_load_font(FontRegistry* registry, const char* path);
/* Releases one reference taken by font_registry_load_font; the compiled-in font is ignored.
 * Releasing a font the registry does not hold, or one whose references are all released, stops
 * the system. */
void font_registry_unload_font(FontRegistry* registry, const lv_font_t* font);

/* The command "fontstat": the cache's fonts, their references and sizes. */
void font_registry_cli_command(PipeSide* pipe, MivoString* args, void* context);
