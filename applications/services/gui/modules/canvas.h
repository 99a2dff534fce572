/*
 * Canvas: a drawing surface of its own RGB888 buffer. Rectangles are drawn inside a
 * canvas_draw_begin / canvas_draw_end bracket (brackets nest; the outermost end shows the
 * result); pixels and lines go straight into the buffer, and whatever falls outside the canvas is
 * left out. Every call needs the GUI lock; a NULL canvas stops the system.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "toolbox/color/color.h"
#include "widget.h"

typedef struct Canvas Canvas;

/* width and height in pixels, neither 0. Fill and line white, line width 1, both opaque. */
Canvas* canvas_alloc(Widget* parent, uint32_t width, uint32_t height);
void canvas_free(Canvas* canvas);
Widget* canvas_get_base(Canvas* canvas);

/* Only the colour bytes are used. */
void canvas_set_fill_color(Canvas* canvas, Color color);
void canvas_set_line_color(Canvas* canvas, Color color);
/* The rectangles' border width. */
void canvas_set_line_width(Canvas* canvas, int32_t width);

void canvas_draw_begin(Canvas* canvas);
void canvas_draw_end(Canvas* canvas);
/* (x, y) to (x + width - 1, y + height - 1), bordered in the line colour and width, filled when
 * `fill`. Outside a begin/end bracket it draws nothing. */
void canvas_draw_rect(Canvas* canvas, int32_t x, int32_t y, int32_t width, int32_t height, bool fill);
/* Opaque, straight into the buffer; the canvas shows it at its next redraw. */
void canvas_draw_pixel(Canvas* canvas, int32_t x, int32_t y, Color color);
/* One pixel wide in the line colour, from (x0, y0) to (x1, y1) inclusive. */
void canvas_draw_line(Canvas* canvas, int32_t x0, int32_t y0, int32_t x1, int32_t y1);
/* The whole buffer in the fill colour. */
void canvas_fill(Canvas* canvas);
/* The whole buffer black. */
void canvas_clear(Canvas* canvas);
