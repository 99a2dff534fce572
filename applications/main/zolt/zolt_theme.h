/* Themes of the Zolt app: the picture or animation behind the timer, and the picker's list of
 * them. The default theme "zolt" needs no file; every other theme is a folder of THEMES_DIR
 * named like the theme, holding a flat "theme.json" with "order" (integer, 999 when missing)
 * and "bg_path" (the full path of the theme's ".bin", ".png" or ".anim" file). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

#define ZOLT_THEMES_DIR "/ext/apps_assets/zolt/themes"
#define ZOLT_THEME_DEFAULT_NAME "zolt"
#define ZOLT_THEME_DEFAULT_BG_PATH "/ext/apps_assets/zolt/animations/indicator_zolt_72x16.anim"
#define ZOLT_THEME_ORDER_MISSING 999

typedef enum : uint8_t {
    ZoltThemeFileTypeImage = 0,
    ZoltThemeFileTypeAnim = 1,
    ZoltThemeFileTypeLottieAnim = 2,
    ZoltThemeFileTypeMax = 3, /* not recognised */
} ZoltThemeFileType;

typedef struct {
    MivoString* name;
    MivoString* bg_path;
    ZoltThemeFileType bg_type;
    int32_t order;
} ZoltTheme;

/* A read-only view, valid while the theme lives and is not changed. */
typedef struct {
    const char* name;
    const char* bg_path;
    ZoltThemeFileType bg_type;
    int32_t order;
} ZoltThemeInfo;

/* Empty name and path, order 0. */
ZoltTheme* zolt_theme_alloc(void);
ZoltTheme* zolt_theme_alloc_default(void);
ZoltTheme* zolt_theme_alloc_set(const ZoltTheme* other);
void zolt_theme_free(ZoltTheme* theme);
void zolt_theme_set(ZoltTheme* theme, const ZoltTheme* other);
void zolt_theme_set_default(ZoltTheme* theme);
/* Reads the theme `name` from the card (storage request; no GUI lock needed). False with the
 * reason in a Debug line; the theme then keeps its values, except maybe its order. */
bool zolt_theme_read(ZoltTheme* theme, const char* name);
ZoltThemeInfo zolt_theme_get_info(const ZoltTheme* theme);
const char* zolt_theme_get_name(const ZoltTheme* theme);
bool zolt_theme_is_default(const ZoltTheme* theme);
bool zolt_theme_is_equal(const ZoltTheme* a, const ZoltTheme* b);
/* By order, then by name. */
int zolt_theme_cmp(const ZoltTheme* a, const ZoltTheme* b);
void zolt_theme_swap(ZoltTheme* a, ZoltTheme* b);

/* The theme picker's list: copies of themes. */
typedef struct ThemePickerModel ThemePickerModel;

ThemePickerModel* theme_picker_model_alloc(void);
void theme_picker_model_free(ThemePickerModel* model);
void theme_picker_model_add_item(ThemePickerModel* model, const ZoltTheme* theme);
/* pre: index below the count. */
const ZoltTheme* theme_picker_model_get_item(const ThemePickerModel* model, size_t index);
size_t theme_picker_model_get_item_count(const ThemePickerModel* model);
/* The first theme with an equal name, or -1. */
int32_t theme_picker_model_get_item_index(const ThemePickerModel* model, const ZoltTheme* theme);
/* Stable, by zolt_theme_cmp. */
void theme_picker_model_sort(ThemePickerModel* model);
/* The default theme, then every theme folder of ZOLT_THEMES_DIR that reads, sorted. */
ThemePickerModel* theme_picker_model_alloc_from_card(void);
