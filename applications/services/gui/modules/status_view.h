/*
 * Status view: an icon above (back display) or beside (front display) a primary and an
 * auxiliary text, each shown only when set. Every call needs the GUI lock; a NULL view stops the
 * system.
 */
#pragma once

#include "widget.h"

typedef struct StatusView StatusView;

StatusView* status_view_alloc(Widget* parent);
void status_view_free(StatusView* status_view);
Widget* status_view_get_base(StatusView* status_view);

/* An image file on the card, or an ".anim" file played in a loop in its place. pre: path not
 * NULL. */
void status_view_set_icon(StatusView* status_view, const char* path);
/* NULL empties and hides the text. */
void status_view_set_primary_text(StatusView* status_view, const char* text);
void status_view_set_auxiliary_text(StatusView* status_view, const char* text);
