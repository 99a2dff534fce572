/*
 * Builds a key and a value in the two strings the caller owns and passes their text to the
 * callback; the next call overwrites both.
 */
#include "toolbox/property/property.h"

#include <cstdarg>

#include "mivo/core/check.h"

void property_value_out(PropertyValueContext* ctx, const char* fmt, unsigned int nparts, ...) {
    mivo_check(ctx && ctx->key && ctx->value && ctx->out && nparts >= 1);
    va_list args;
    va_start(args, nparts);

    mivo_string_reset(ctx->key);
    // Key parts come off the argument list first, which leaves `args` at the value for either
    // branch below.
    for(unsigned int part = 0; part < nparts; part++) {
        if(part > 0) mivo_string_push_back(ctx->key, ctx->sep);
        mivo_string_cat_str(ctx->key, va_arg(args, const char*));
    }

    if(fmt) {
        mivo_string_vprintf(ctx->value, fmt, args);
    } else {
        mivo_string_set_str(ctx->value, va_arg(args, const char*));
    }
    va_end(args);

    ctx->out(mivo_string_get_cstr(ctx->key), mivo_string_get_cstr(ctx->value), ctx->last, ctx->context);
}
