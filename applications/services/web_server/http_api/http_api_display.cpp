/* The display resource: the brightness of both displays. */
#include <cstring>
#include <iterator>

#include "brightness_control.h"
#include "http_api_resources.h"

namespace {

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
    http_api_child("brightness", HttpMethodGet | HttpMethodPost, on_brightness),
};

} // namespace

void* http_api_display_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
