/*
 * The text submenu: a column of text entries with a cursor, walked with the encoder (Up: the
 * next entry, Down: the previous one, no wrap) and activated with Ok or Start.
 *
 * All calls need the GUI lock; a NULL submenu or label stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct Submenu Submenu;
typedef void (*SubmenuItemCallback)(uint32_t index, void* context);

Submenu* submenu_alloc(Widget* parent);
void submenu_free(Submenu* submenu);
Widget* submenu_get_base(Submenu* submenu);

void submenu_add_item(Submenu* submenu, const char* label, uint32_t index, SubmenuItemCallback callback,
                      void* context);
/* Focuses the entry added with that index and scrolls it into view; none has it: nothing. */
void submenu_set_selected_item_index(Submenu* submenu, uint32_t index);
