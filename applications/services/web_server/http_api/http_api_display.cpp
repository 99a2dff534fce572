/* The display resource: drawing through the canvas app, and the brightness of both displays. */
#include <cstring>
#include <iterator>

#include "brightness_control.h"
#include "canvas_app.h"
#include "desktop.h"
#include "http_api_display_draw.h"
#include "http_api_resources.h"
#include "loader.h"
#include "mivo/core/kernel.h"
#include "mivo/core/record.h"
#include "mivo/core/log.h"
#include "mivo_hal_rtc.h"

#define TAG "HttpDisplay"

namespace {

constexpr size_t kAppNameMax = 63;
/* How long the canvas app may take to come up after the desktop was asked for it. */
constexpr uint32_t kCanvasStartMs = 5000;
constexpr uint32_t kCanvasPollMs = 10;
/* How long an ending canvas app (after a clear, say) may take to let its record go. */
constexpr uint32_t kCanvasEndMs = 5000;

/* The canvas app's record once it exists, waiting a bounded time: a start the loader refused
 * must not hold the web server's thread for good. */
CanvasApp* wait_for_canvas(void) {
    for(uint32_t waited = 0; waited <= kCanvasStartMs; waited += kCanvasPollMs) {
        if(void* canvas = http_api_record_open(CANVAS_RECORD); canvas != nullptr) return static_cast<CanvasApp*>(canvas);
        mivo_delay_ms(kCanvasPollMs);
    }
    return nullptr;
}

/* An ending canvas app keeps its record until its last holder lets go; a new one can start only
 * once it is gone. */
bool wait_for_canvas_end(void) {
    for(uint32_t waited = 0; waited <= kCanvasEndMs; waited += kCanvasPollMs) {
        if(!mivo_record_exists(CANVAS_RECORD)) return true;
        mivo_delay_ms(kCanvasPollMs);
    }
    return false;
}

bool any_visible(const HttpApiDrawRequest* request) {
    const int64_t now = static_cast<int64_t>(mivo_hal_rtc_get_timestamp());
    for(size_t i = 0; i < canvas_elements_array_size(request->elements); ++i) {
        if(http_api_draw_element_visible(canvas_elements_array_get(request->elements, i), now)) return true;
    }
    return false;
}

/* The running canvas app, held, or a new one the desktop starts; NULL once the refusal is sent. */
CanvasApp* open_or_start_canvas(NetkitConnection* c, const HttpApiDrawRequest* request) {
    if(auto* canvas = static_cast<CanvasApp*>(http_api_record_open(CANVAS_RECORD)); canvas != nullptr) return canvas;
    if(!any_visible(request)) {
        http_reply_error(c, 400, "Nothing to display");
        return nullptr;
    }
    auto* desktop = static_cast<Desktop*>(http_api_record_open(DESKTOP_RECORD));
    const bool asked = desktop != nullptr && desktop_replace_current_app(desktop, CANVAS_APP_ID, "");
    if(desktop != nullptr) http_api_record_close(DESKTOP_RECORD);
    CanvasApp* canvas = asked ? wait_for_canvas() : nullptr;
    if(asked && canvas == nullptr) MIVO_LOG_W(TAG, "The canvas app did not start");
    if(canvas == nullptr) http_reply_error(c, 503, "Failed to load canvas app");
    return canvas;
}

void draw(NetkitConnection* c, const NetkitHttpMessage* hm) {
    HttpApiDrawRequest request;
    http_api_draw_request_init(&request);
    const char* error = nullptr;
    if(!http_api_draw_parse(hm->body.buf, hm->body.len, &request, &error)) {
        http_reply_error(c, 400, error);
        return http_api_draw_request_clear(&request);
    }
    auto* loader = static_cast<Loader*>(http_api_record_open(LOADER_RECORD));
    if(loader == nullptr) {
        http_reply_error(c, 503, "Failed to load canvas app");
        return http_api_draw_request_clear(&request);
    }
    const size_t running = loader_get_priority(loader);
    http_api_record_close(LOADER_RECORD);
    if(request.priority < running) {
        http_reply_error(c, 409, "Not drawn due to low priority");
        return http_api_draw_request_clear(&request);
    }
    /* A canvas app that was ending when the request reached it (a clear just before, its last
     * element's time up) hands it back: it goes to a new one, once. */
    CanvasResult result = CanvasResultEnded;
    for(int attempt = 0; attempt < 2 && result == CanvasResultEnded; ++attempt) {
        if(attempt > 0 && !wait_for_canvas_end()) break;
        CanvasApp* canvas = open_or_start_canvas(c, &request);
        if(canvas == nullptr) return http_api_draw_request_clear(&request);
        result = canvas_show_elements(canvas, mivo_string_get_cstr(request.application_name), request.priority,
            request.elements);
        http_api_record_close(CANVAS_RECORD);
    }
    switch(result) {
    case CanvasResultDone: http_api_reply_ok(c); break;
    case CanvasResultRefused: http_api_reply_bad_request(c); break;
    default: http_reply_error(c, 503, "Failed to load canvas app"); break;
    }
    http_api_draw_request_clear(&request);
}

/* Clears the client's elements, or everyone's without a name. The record exists exactly while
 * the canvas app runs, so it is what says whether there is anything to clear. */
void clear(NetkitConnection* c, const NetkitHttpMessage* hm) {
    char name[kAppNameMax + 1];
    const int length = http_api_query_var(hm, "application_name", name, sizeof(name));
    /* A name that cannot be read is not "no name": that would clear every client's. */
    if(length < 0 && length != NetkitHttpVarMissing) return http_api_reply_bad_request(c);
    if(auto* canvas = static_cast<CanvasApp*>(http_api_record_open(CANVAS_RECORD)); canvas != nullptr) {
        const bool ending = canvas_delete_elements(canvas, length >= 0 ? name : nullptr);
        http_api_record_close(CANVAS_RECORD);
        /* A clear ends the app; a draw that came before it was gone would reach an app that
         * takes nothing more, and be refused. */
        if(ending) wait_for_canvas_end();
    }
    http_api_reply_ok(c);
}

bool on_draw(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    if(method == HttpMethodPost) {
        draw(c, hm);
    } else {
        clear(c, hm);
    }
    return true;
}

bool on_brightness(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    char value[5];
    uint32_t percent = 0;
    const bool is_auto = method == HttpMethodPost && http_api_query_var(hm, "value", value, sizeof(value)) >= 0 &&
                         strcmp(value, "auto") == 0;
    if(method == HttpMethodPost && !is_auto &&
        (http_api_query_var(hm, "value", value, sizeof(value)) < 0 || !http_api_parse_uint(value, 100, &percent))) {
        http_api_reply_bad_request(c);
        return true;
    }
    auto* control = static_cast<BrightnessControl*>(http_api_record_open(BRIGHTNESS_CONTROL_RECORD));
    if(control == nullptr) {
        http_reply_error(c, 503, "Brightness control not available");
        return true;
    }
    if(method == HttpMethodGet) {
        BrightnessControlState state = {};
        mivo_state_get(brightness_control_get_state(control), &state);
        if(state.mode == BrightnessControlBrightnessModeAuto) {
            http_api_reply_json(c, 200, "{\"value\":\"auto\"}\n");
        } else {
            netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"value\":\"%u\"}\n",
                static_cast<unsigned>(state.brightness_setting));
        }
    } else if(is_auto) {
        brightness_control_set_auto_brightness(control);
        http_api_reply_ok(c);
    } else {
        brightness_control_set_manual_brightness(control, static_cast<int>(percent));
        http_api_reply_ok(c);
    }
    http_api_record_close(BRIGHTNESS_CONTROL_RECORD);
    return true;
}

const HttpHandler kChildren[] = {
    http_api_child("draw", HttpMethodPost | HttpMethodDelete, on_draw),
    http_api_child("brightness", HttpMethodGet | HttpMethodPost, on_brightness),
};

} // namespace

void* http_api_display_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
