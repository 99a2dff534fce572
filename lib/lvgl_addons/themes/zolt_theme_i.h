/* The theme's record and its class table. */
#pragma once

#include <cstdint>

#include "graphics/obj.h"
#include "graphics/style.h"
#include "zolt_theme.h"

/* Up to this many styles a theme keeps, and a class row adds. */
#define ZOLT_THEME_MAX_STYLES 26
#define ZOLT_THEME_ROW_USES 6

/* One style added under a selector; style 0 ends a row's list. */
typedef struct {
    uint8_t style;
    lv_style_selector_t selector;
} ZoltThemeStyleUse;

typedef struct {
    const char* class_name;
    ZoltThemeStyleUse uses[ZOLT_THEME_ROW_USES];
    bool snap_center; /* lists whose focused entry scrolls to the middle */
} ZoltThemeClassRow;

typedef struct {
    lv_theme_t base;
    lv_style_t styles[ZOLT_THEME_MAX_STYLES];
    uint8_t screen_style;
    uint8_t scrollbar_style;
    const ZoltThemeClassRow* rows;
    uint32_t row_count;
} my_theme_t;

/* Common set-up: the theme's display, fonts, table and apply callback. */
void zolt_theme_init(my_theme_t* theme, lv_display_t* display, const ZoltThemeClassRow* rows, uint32_t row_count);
/* The row of a class name, or NULL. */
const ZoltThemeClassRow* zolt_theme_find_row(const my_theme_t* theme, const char* class_name);
