/*
 * Title card: an icon and a title side by side, centred on the widget (the back display's theme
 * lays them out in a row with the large title font). Every call needs the GUI lock; NULL
 * arguments stop the system.
 */
#pragma once

#include "widget.h"

typedef struct TitleCard TitleCard;

TitleCard* title_card_alloc(Widget* parent);
void title_card_free(TitleCard* title_card);
Widget* title_card_get_base(TitleCard* title_card);

/* An image file on the card. */
void title_card_set_icon(TitleCard* title_card, const char* path);
void title_card_set_title(TitleCard* title_card, const char* text);
