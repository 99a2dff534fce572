/*
 * The navigation bar: a header row for the back display with an optional image and either a
 * header text or the breadcrumbs of the locations pushed on it (">", then each location, the last
 * one in white). The bar keeps its own copies of the texts it is given.
 *
 * All calls need the GUI lock; a NULL bar stops the system.
 */
#pragma once

#include "widget.h"

typedef struct NavBar NavBar;

NavBar* nav_bar_alloc(Widget* parent);
void nav_bar_free(NavBar* bar);
Widget* nav_bar_get_base(NavBar* bar);

/* Shows the image at path; NULL hides it. */
void nav_bar_set_header_image(NavBar* bar, const char* path);
/* NULL: the empty text. */
void nav_bar_set_header_text(NavBar* bar, const char* text);
/* Appends a location (a NULL name stops the system). */
void nav_bar_push_location(NavBar* bar, const char* name);
/* Drops the last location; with none the system stops. */
void nav_bar_pop_location(NavBar* bar);
void nav_bar_reset_location(NavBar* bar);
