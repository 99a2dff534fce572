/*
 * Flex layout: a row or column filling its parent that stretches each widget created directly
 * in it across the flow (full width in a column, full height in a row). Every call needs the GUI
 * lock; a NULL layout stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct FlexLayout FlexLayout;

typedef enum : uint8_t {
    FlexLayoutTypeRow = 0,
    FlexLayoutTypeColumn = 1,
    FlexLayoutTypeMax = 2,
} FlexLayoutType;

/* The graphics library's flex placements, same codes. */
typedef enum : uint8_t {
    FlexLayoutAlignStart = 0,
    FlexLayoutAlignEnd = 1,
    FlexLayoutAlignCenter = 2,
    FlexLayoutAlignSpaceEvenly = 3,
    FlexLayoutAlignSpaceAround = 4,
    FlexLayoutAlignSpaceBetween = 5,
} FlexLayoutAlign;

FlexLayout* flex_layout_alloc(Widget* parent, FlexLayoutType type);
void flex_layout_free(FlexLayout* flex_layout);
Widget* flex_layout_get_base(FlexLayout* flex_layout);

/* Pixels between neighbours. */
void flex_layout_set_spacing(FlexLayout* flex_layout, int32_t spacing);
/* cross: Start, End or Center. */
void flex_layout_set_align(FlexLayout* flex_layout, FlexLayoutAlign main, FlexLayoutAlign cross, FlexLayoutAlign track);
/* How much of the free length along the flow the child takes (0: its own size). Nothing happens
 * when the child is not directly in this layout. */
void flex_layout_set_child_widget_grow(FlexLayout* flex_layout, Widget* child, uint8_t grow);
