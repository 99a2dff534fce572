/* The device name: read, and set through the device-name service, which validates it. */
#include "device_name.h"
#include "http_api_resources.h"
#include "mivo/core/check.h"

namespace {

// DeviceNameErrorNone has no text and would end in the crash, so a caller must deal with success
// first.
const char* error_text(DeviceNameError error) {
    switch(error) {
    case DeviceNameErrorEmpty: return "Name is empty";
    case DeviceNameErrorTooLong: return "Name is too long";
    case DeviceNameErrorIllegalChar: return "Name contains disallowed character";
    case DeviceNameErrorOnlySpaces: return "Name consists of only spaces";
    case DeviceNameErrorSaveFailed: return "Name could not be saved";
    default: mivo_crash("device name result out of range");
    }
}

void get_name(DeviceName* service, NetkitConnection* c) {
    MivoString* name = mivo_string_alloc();
    device_name_get(service, name);
    MivoString* body = mivo_string_alloc_set_str("{\"name\":");
    // Quoting also escapes: a name with a quotation mark in it still gives valid JSON.
    http_api_json_append_quoted(body, mivo_string_get_cstr(name));
    mivo_string_cat_str(body, "}\n");
    http_api_reply_json(c, 200, mivo_string_get_cstr(body));
    mivo_string_free(body);
    mivo_string_free(name);
}

void set_name(DeviceName* service, NetkitConnection* c, NetkitHttpMessage* hm) {
    cJSON* body = http_api_body_json(hm);
    // A body that is no JSON comes back as NULL, which cJSON's type checks answer with false and
    // cJSON_Delete ignores. So a broken body, one that is no object, and a name that is missing or
    // no string all end in the same 400.
    const cJSON* name = cJSON_IsObject(body) ? cJSON_GetObjectItemCaseSensitive(body, "name") : nullptr;
    if(!cJSON_IsString(name)) {
        cJSON_Delete(body);
        return http_api_reply_bad_request(c);
    }
    // valuestring belongs to the parsed tree, so it is copied before the tree is deleted.
    MivoString* text = mivo_string_alloc_set_str(name->valuestring);
    cJSON_Delete(body);
    const DeviceNameError result = device_name_set(service, text);
    mivo_string_free(text);
    if(result == DeviceNameErrorNone) return http_api_reply_ok(c);
    /* The name was fine; the card was not. */
    http_reply_error(c, result == DeviceNameErrorSaveFailed ? 500 : 400, error_text(result));
}

} // namespace

bool http_api_name_callback(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm,
    void* context) {
    (void)context;
    // A longer path is not this node's: false leaves the request, still unanswered, to the caller.
    if(!mivo_string_empty(rest)) return false;
    // Checked before the record is opened, so this return has nothing to close.
    if(method != HttpMethodGet && method != HttpMethodPost) {
        http_reply_405_method_not_allowed(c, HttpMethodGet | HttpMethodPost);
        return true;
    }
    auto* service = static_cast<DeviceName*>(http_api_record_open(DEVICE_NAME_RECORD));
    if(service == nullptr) {
        http_reply_error(c, 503, "Device name service not available");
        return true;
    }
    if(method == HttpMethodGet) {
        get_name(service, c);
    } else {
        set_name(service, c, hm);
    }
    // Both helpers come back here after replying, a refused name included, so this one close pairs
    // with the open above.
    http_api_record_close(DEVICE_NAME_RECORD);
    return true;
}
