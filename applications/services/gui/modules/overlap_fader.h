/*
 * The overlap fader: a black gradient that lies against one side of a scrolling area (its target)
 * and softens the edge where the content runs out of view: transparent away from the target,
 * opaque where it meets it. It floats, outside layouts and scrolling; when the target sits in a
 * laid-out container the fader moves next to it once that layout has placed it.
 *
 * Either may be deleted first: a fader whose target is gone stays where it is and waits for
 * nothing. All calls need the GUI lock; a NULL fader or target stops the system.
 */
#pragma once

#include <cstdint>

#include "widget.h"

typedef struct OverlapFader OverlapFader;

typedef enum : uint8_t {
    OverlapFaderSideLeft = 0,
    OverlapFaderSideRight = 1,
    OverlapFaderSideTop = 2,
    OverlapFaderSideBottom = 3,
} OverlapFaderSide;

OverlapFader* overlap_fader_alloc(Widget* parent);
void overlap_fader_free(OverlapFader* fader);
Widget* overlap_fader_get_base(OverlapFader* fader);

/* Places the fader outside target on that side, with the side's gradient. */
void overlap_fader_align_to(OverlapFader* fader, Widget* target, OverlapFaderSide side);
