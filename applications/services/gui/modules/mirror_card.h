/*
 * Mirror card: a white card on the back display with a header (two indicator images around a
 * text), the front display enlarged, and a footer of two texts. Hiding the header or the footer
 * makes it invisible but keeps its room, so the mirror does not move. Every call needs the GUI
 * lock; NULL arguments stop the system.
 */
#pragma once

#include "widget.h"

typedef struct MirrorCard MirrorCard;

#define MIRROR_CARD_HEADER_LEFT_IMAGE "/ext/apps_assets/shared/images/active_indicator_left_28x7.image"
#define MIRROR_CARD_HEADER_RIGHT_IMAGE "/ext/apps_assets/shared/images/active_indicator_right_28x7.image"

MirrorCard* mirror_card_alloc(Widget* parent);
void mirror_card_free(MirrorCard* mirror_card);
Widget* mirror_card_get_base(MirrorCard* mirror_card);

void mirror_card_set_show_header(MirrorCard* mirror_card, bool show);
void mirror_card_set_show_footer(MirrorCard* mirror_card, bool show);
void mirror_card_set_header_text(MirrorCard* mirror_card, const char* text);
void mirror_card_set_footer_primary_text(MirrorCard* mirror_card, const char* text);
void mirror_card_set_footer_secondary_text(MirrorCard* mirror_card, const char* text);
