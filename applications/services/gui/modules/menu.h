/*
 * The icon menu: a column of entries, each an icon, a label, an optional value text and an
 * arrow, that the encoder walks through (Up: the next entry, Down: the previous one, no wrap)
 * and Ok or Start activates. Entries join in the order added.
 *
 * All calls need the GUI lock; a NULL menu, label or icon path stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct Menu Menu;
typedef void (*MenuItemCallback)(uint32_t index, void* context);

Menu* menu_alloc(Widget* parent);
void menu_free(Menu* menu);
Widget* menu_get_base(Menu* menu);

/* sub_label NULL: neither value text nor arrow; "": the arrow ">" alone; else both. An icon path
 * ending ".anim" is played as an animation, any other is shown as a still image. */
void menu_add_item(Menu* menu, const char* label, const char* sub_label, const char* icon_source, uint32_t index,
                   MenuItemCallback callback, void* context);
/* The focused entry's position in the menu. */
uint32_t menu_get_selected_item_index(Menu* menu);
/* Focuses the entry at that position; a position beyond the entries stops the system. */
void menu_set_selected_item_index(Menu* menu, uint32_t index);
