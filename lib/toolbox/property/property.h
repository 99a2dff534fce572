/* Key/value output of device information ("hardware.name: value" style lists). */
#pragma once

#include <cstddef>

#include "mivo/core/string.h"

typedef void (*PropertyValueCallback)(const char* key, const char* value, bool last, void* context);

typedef struct {
    MivoString* key;
    MivoString* value;
    PropertyValueCallback out;
    char sep;  /* joins the key parts */
    bool last; /* handed to `out` as is: the caller sets it before its final property */
    void* context;
} PropertyValueContext;

/* The key is the next `nparts` text arguments joined by `sep`; the value is the rest formatted
 * with `fmt`, or, when `fmt` is NULL, the next text argument. Then calls `out`.
 * pre: ctx, its strings and its callback set; nparts >= 1. */
void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...);
