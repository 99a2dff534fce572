/*
 * Image: a picture file from the card (".image" or PNG) at its own size. A file that cannot be
 * read or decoded, or whose picture is wider or higher than the display the image is on, shows
 * the 9 x 9 magenta load-error picture instead. Every call needs the GUI lock; a NULL image or
 * path stops the system.
 */
#pragma once

#include "widget.h"

typedef struct Image Image;

Image* image_alloc(Widget* parent);
void image_free(Image* image);
Widget* image_get_base(Image* image);

/* False (and the load-error picture shown) when the file cannot be read or decoded, or its
 * picture does not fit the display. */
bool image_set_source(Image* image, const char* path);
/* The same, reading the file again rather than taking it from the library's image cache (for a
 * file that changed on the card). */
bool image_set_source_no_cache(Image* image, const char* path);

/* Whether an image on the display of `on` would show the picture of `path` (a decoder reads it
 * and it fits that display), without showing it. */
bool image_source_fits(const Widget* on, const char* path);
