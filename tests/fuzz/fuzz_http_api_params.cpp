/* The API's readers of request input on arbitrary bytes: the first byte picks the reader, the rest
 * is its input. A Wi-Fi connect body that is accepted gives an SSID of 1 to 32 octets, a
 * passphrase of at most 63 characters, both terminated in their fields, and a security mode that
 * can be asked for; a card path that is accepted lies under "/ext", fits its buffer and has no
 * component that begins with "..". A draw body is the third reader; a smart-home switch body the
 * fourth, which when accepted asks for a state or one of the four start-up modes. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "http_api_display_draw.h"
#include "http_api_smart_home_switch.h"
#include "http_api_storage_path.h"
#include "http_api_wifi_connect.h"

namespace {

void connect_body(const std::string& text) {
    WifiCredentials credentials;
    WifiIpConfig ip_config;
    MivoString* error = mivo_string_alloc();
    if(http_api_wifi_parse_connect(text.data(), text.size(), &credentials, &ip_config, error)) {
        const size_t ssid = strnlen(credentials.ssid, sizeof(credentials.ssid));
        const size_t passphrase = strnlen(credentials.passphrase, sizeof(credentials.passphrase));
        if(ssid == 0 || ssid > HTTP_API_WIFI_SSID_MAX || passphrase > HTTP_API_WIFI_PASSPHRASE_MAX) abort();
        if(credentials.security_mode >= WifiSecurityModeUnsupported) abort();
    } else if(mivo_string_empty(error)) {
        abort();
    }
    mivo_string_free(error);
}

void card_path(const std::string& text) {
    char out[HTTP_API_STORAGE_PATH_MAX + 8];
    memset(out, 0x7f, sizeof(out));
    if(!http_api_storage_path_check(text.c_str(), out)) return;
    const size_t n = strnlen(out, HTTP_API_STORAGE_PATH_MAX + 1);
    if(n > HTTP_API_STORAGE_PATH_MAX || strncmp(out, "/ext", 4) != 0 || (out[4] != '\0' && out[4] != '/')) abort();
    if(!http_api_path_is_sane(out)) abort();
    for(size_t i = HTTP_API_STORAGE_PATH_MAX + 1; i < sizeof(out); ++i) {
        if(out[i] != 0x7f) abort();
    }
}

/* An accepted draw body gives at least one element, each of a known type with its files under
 * the shared or the client's own folder and no component beginning with "..", and never both
 * time limits. */
void draw_body(const std::string& text) {
    HttpApiDrawRequest request;
    http_api_draw_request_init(&request);
    const char* error = nullptr;
    if(http_api_draw_parse(text.data(), text.size(), &request, &error)) {
        const size_t count = canvas_elements_array_size(request.elements);
        if(count == 0 || request.priority < 1 || request.priority > 100) abort();
        for(size_t i = 0; i < count; ++i) {
            const CanvasElement* element = canvas_elements_array_get(request.elements, i);
            if(element->type >= CanvasElementTypeMax || element->id == nullptr) abort();
            if(element->timeout != 0 && element->display_until != 0) abort();
            const MivoString* file = element->type == CanvasElementTypeImage       ? element->image.file_path
                                     : element->type == CanvasElementTypeAnimPlayer ? element->anim.file_path
                                                                                     : nullptr;
            if(file != nullptr) {
                const char* path = mivo_string_get_cstr(file);
                if(strncmp(path, "/ext/", 5) != 0 || !http_api_path_is_sane(path)) abort();
            }
        }
    } else if(error == nullptr || *error == '\0') {
        abort();
    }
    http_api_draw_request_clear(&request);
}

void switch_body(const std::string& text) {
    HttpApiSwitchRequest request;
    if(!http_api_smart_home_parse_switch(text.data(), text.size(), &request)) return;
    if(!request.has_state && !request.has_startup) abort();
    if(request.has_startup && request.startup > MatterSwitchStartupModeLast) abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0 || size > 4096) return 0;
    const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch(data[0] % 4) {
    case 0: connect_body(text); break;
    case 1: card_path(std::string(text.c_str())); break;
    case 2: draw_body(text); break;
    default: switch_body(text); break;
    }
    return 0;
}
