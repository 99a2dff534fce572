#pragma once

#include "graphics/obj.h"

#include "progress_view.h"

struct ProgressView {
    Widget widget;
    lv_obj_t* bars[PROGRESS_VIEW_BARS_MAX];
    lv_obj_t* cover; /* the grey part over the current bar, or NULL */
    uint32_t count;
};
