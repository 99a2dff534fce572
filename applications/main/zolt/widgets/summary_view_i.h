#pragma once

#include "graphics/obj.h"

#include "summary_view.h"

struct SummaryView {
    Widget widget;
    lv_obj_t* elements[SUMMARY_VIEW_ELEMENTS_MAX];
    lv_obj_t* flashes[SUMMARY_VIEW_ELEMENTS_MAX];
    uint32_t count;
    int32_t reached; /* the last element lit, -1 before the first */
    SummaryViewCompletedCallback callback;
    void* context;
};
