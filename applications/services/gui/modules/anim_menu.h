/*
 * The animated menu: one ".anim" file draws every state of a menu. Section "item-N" loops while
 * option N is current, "transition-A-to-B" plays once when the current option moves from A to
 * B. Short Up moves to the next option, Short Down to the previous one (both stop at the ends),
 * Short Ok and Start choose the current one; these four are consumed, other keys are not.
 */
#pragma once

#include <cstddef>

#include "anim_player.h"

typedef struct AnimMenu AnimMenu;

typedef void (*AnimMenuCallback)(size_t index, void* context);

AnimMenu* anim_menu_alloc(Widget* parent);
void anim_menu_free(AnimMenu* menu);
Widget* anim_menu_get_base(AnimMenu* menu);

/* Loads the file (false when it cannot be) and shows option 0. pre: path not NULL, count not 0. */
bool anim_menu_set_source(AnimMenu* menu, const char* path, size_t option_count);
void anim_menu_set_callback(AnimMenu* menu, AnimMenuCallback callback, void* context);
