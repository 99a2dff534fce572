/*
 * The two display themes. Each styles the objects created on its display by their class: the
 * class's name is looked up (exact match, never a base class) in the theme's class table, whose
 * row adds the theme's styles. Screens get the screen style; the display layers keep their plain,
 * see-through look, so that the System and Top layers never hide what lies below them.
 *
 * Creating a theme opens the record "font_registry" (waits for it) and loads its fonts, which it
 * keeps for the life of the firmware.
 */
#pragma once

#include "graphics/display.h"
#include "graphics/theme.h"

#define ZOLT_FONT_PATH(name) "/ext/apps_assets/shared/fonts/" name ".font"

lv_theme_t* zolt_theme_front_create(lv_display_t* display);
lv_theme_t* zolt_theme_back_create(lv_display_t* display);
