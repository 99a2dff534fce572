/* What other threads ask of the desktop, and its start requests. Kept apart from the service, so
 * that a program may bring its own desktop record in its place. */
#include "desktop_i.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"

DesktopStartRequest* desktop_start_request_alloc(const char* name, const char* args, bool is_default) {
    auto* request = new DesktopStartRequest{};
    request->name = mivo_string_alloc_set_str(name);
    request->args = mivo_string_alloc_set_str(args ? args : "");
    request->is_default = is_default;
    return request;
}

void desktop_start_request_free(DesktopStartRequest* request) {
    if(!request) return;
    mivo_string_free(request->name);
    mivo_string_free(request->args);
    delete request;
}

const char* desktop_start_request_get_args(const DesktopStartRequest* request) {
    return mivo_string_empty(request->args) ? nullptr : mivo_string_get_cstr(request->args);
}

bool desktop_queue_request(Desktop* desktop, DesktopStartRequest* request) {
    if(mivo_message_queue_put(desktop->start_queue, &request, 0) == MivoStatusOk) return true;
    MIVO_LOG_W(DESKTOP_TAG, "Dropping request for app '%s': queue full", mivo_string_get_cstr(request->name));
    desktop_start_request_free(request);
    return false;
}

bool desktop_replace_current_app(Desktop* desktop, const char* name, const char* args) {
    mivo_check(desktop && name);
    return desktop_queue_request(desktop, desktop_start_request_alloc(name, args, false));
}

void desktop_pin_current_app(Desktop* desktop, bool pin) {
    mivo_check(desktop);
    desktop->pin_current_app = pin;
}

