/*
 * Flex box: a content-sized row or column of widgets. Give it its flow before its placement and
 * spacing. Every call needs the GUI lock; a NULL box stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct FlexBox FlexBox;

typedef enum : uint8_t {
    FlexBoxFlowRow = 0,
    FlexBoxFlowColumn = 1,
    FlexBoxFlowMax = 2,
} FlexBoxFlow;

typedef enum : uint8_t {
    FlexBoxAlignStart = 0,
    FlexBoxAlignEnd = 1,
    FlexBoxAlignCenter = 2,
    FlexBoxAlignMax = 3,
} FlexBoxAlign;

FlexBox* flex_box_alloc(Widget* parent);
void flex_box_free(FlexBox* flex_box);
Widget* flex_box_get_base(FlexBox* flex_box);

void flex_box_set_flow(FlexBox* flex_box, FlexBoxFlow flow);
/* Placement along the flow (main) and across it (cross). pre: the flow is set. */
void flex_box_set_align(FlexBox* flex_box, FlexBoxAlign main, FlexBoxAlign cross);
/* Pixels between neighbours. pre: the flow is set. */
void flex_box_set_spacing(FlexBox* flex_box, int32_t spacing);
