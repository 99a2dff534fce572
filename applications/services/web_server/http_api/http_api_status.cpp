/* The device status report: four sections, as one object or each alone. */
#include <cstdlib>
#include <iterator>

#include "http_api_resources.h"
#include "mivo_hal_rtc.h"

namespace {

// One part of the report. The name is both the path segment that asks for the part alone and its
// key in the full report; build appends one JSON object to out and returns false when it can't.
struct Section {
    const char* name;
    bool (*build)(MivoString* out, const HttpApiStatusCtx* ctx);
};

// This wrapper and the next two drop the context, so that builders without one fit the table's
// signature.
bool device(MivoString* out, const HttpApiStatusCtx*) {
    return status_get_device(out);
}
bool firmware(MivoString* out, const HttpApiStatusCtx*) {
    return status_get_firmware(out);
}
bool power(MivoString* out, const HttpApiStatusCtx*) {
    return status_get_power(out);
}

// The order here is the order of the keys in the full report.
constexpr Section kSections[] = {
    {"device", device},
    {"firmware", firmware},
    {"system", status_get_system},
    {"power", power},
};

// A failed build may leave half an object in the body, so that text is dropped and only the error
// goes out.
void reply_built(NetkitConnection* c, bool built, MivoString* body) {
    if(built) {
        http_api_reply_json(c, 200, mivo_string_get_cstr(body));
    } else {
        http_reply_error(c, 500, "Failed to get status");
    }
}

} // namespace

void* http_api_status_ctx_alloc(void) {
    auto* ctx = static_cast<HttpApiStatusCtx*>(calloc(1, sizeof(HttpApiStatusCtx)));
    // The clock is read once, when the context is made, and each later report repeats this value.
    ctx->boot_time = static_cast<int64_t>(mivo_hal_rtc_get_timestamp());
    return ctx;
}

void http_api_status_ctx_free(void* context) {
    free(context);
}

bool http_api_status_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    (void)hm;
    const auto* ctx = static_cast<const HttpApiStatusCtx*>(context);
    const Section* only = nullptr;
    if(!mivo_string_empty(rest)) {
        for(const Section& section : kSections) {
            if(mivo_string_equal_str(rest, section.name)) only = &section;
        }
        // An unknown name is left to the caller before the method is looked at, so it never gets a
        // 405 from here.
        if(only == nullptr) return false;
    }
    if(method != HttpMethodGet) {
        http_reply_405_method_not_allowed(c, HttpMethodGet);
        return true;
    }
    MivoString* body = mivo_string_alloc();
    bool built = true;
    if(only != nullptr) {
        built = only->build(body, ctx);
        mivo_string_cat_str(body, "\n");
    } else {
        mivo_string_cat_str(body, "{");
        // The loop ends at the first section that fails. The brace added after it then closes
        // broken JSON, which reply_built does not send.
        for(size_t i = 0; i < std::size(kSections) && built; ++i) {
            mivo_string_cat_printf(body, "%s\"%s\":", i == 0 ? "" : ",", kSections[i].name);
            built = kSections[i].build(body, ctx);
        }
        mivo_string_cat_str(body, "}\n");
    }
    reply_built(c, built, body);
    mivo_string_free(body);
    return true;
}
