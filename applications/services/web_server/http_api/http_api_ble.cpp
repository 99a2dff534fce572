/* BLE: advertising on and off, the link's state and forgetting the pairings. */
#include <cJSON.h>

#include <iterator>

#include "ble.h"
#include "http_api_resources.h"

namespace {

// Maps four BLE requests onto the BLE service through one handler template, instantiated once per
// action. The handler opens the service's record, runs its action, sends one reply and closes the
// record. Status is the only action with a JSON answer, built from a snapshot of the service's
// state. This table is indexed directly by the status value, so its order must follow the
// service's enumeration.
constexpr const char* kStatusNames[] = {
    "reset", "initialization", "disabled", "enabled", "connectable", "connected", "internal error",
};

enum class Action { Enable, Disable, Status, Forget };

void reply_status(NetkitConnection* c, Ble* ble) {
    BleState state = {};
    // The upper bound is checked before the value is used as an index into the name table.
    if(!ble_get_state(ble, &state) || state.status > BleServiceStatusError) {
        return http_reply_error(c, 503, "Unable to get BLE status");
    }
    const char* name = kStatusNames[state.status];
    // The error state is answered as a 503 with its name as the text, so it never appears as a
    // "status" value in JSON.
    if(state.status == BleServiceStatusError) return http_reply_error(c, 503, name);
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "status", name);
    if(state.status == BleServiceStatusConnected) {
        // The last byte is forced to zero because the address is read as a C string next.
        state.remote_device_address[sizeof(state.remote_device_address) - 1] = '\0';
        cJSON_AddStringToObject(json, "address", state.remote_device_address);
    }
    char* text = cJSON_Print(json);
    cJSON_Delete(json);
    // cJSON_Print returns NULL when it cannot allocate, and also when the object itself could not
    // be created.
    if(text == nullptr) return http_reply_error(c, 500, "Out of memory");
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "%s\n", text);
    // The text came from cJSON's allocator, so it goes back through cJSON_free.
    cJSON_free(text);
}

template <Action kAction>
bool on_request(MivoString* rest, HttpMethod, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    auto* ble = static_cast<Ble*>(http_api_record_open(BLE_RECORD));
    if(ble == nullptr) {
        http_reply_error(c, 503, "BLE service not available");
        return true;
    }
    // The action is a template constant, so each table entry is a plain function pointer that
    // needs no context. Cases break instead of returning, so that the record is closed below.
    switch(kAction) {
    case Action::Enable:
        if(ble_start(ble)) {
            http_api_reply_ok(c);
        } else {
            http_reply_error(c, 503, "Unable to start BLE");
        }
        break;
    case Action::Disable:
        if(ble_stop(ble)) {
            http_api_reply_ok(c);
        } else {
            http_reply_error(c, 503, "Unable to stop BLE");
        }
        break;
    case Action::Status: reply_status(c, ble); break;
    case Action::Forget:
        if(ble_forget(ble)) {
            http_api_reply_ok(c);
        } else {
            http_reply_error(c, 503, "Unable to remove pairing");
        }
        break;
    }
    http_api_record_close(BLE_RECORD);
    return true;
}

const HttpHandler kChildren[] = {
    http_api_child("enable", HttpMethodPost, on_request<Action::Enable>),
    http_api_child("disable", HttpMethodPost, on_request<Action::Disable>),
    http_api_child("status", HttpMethodGet, on_request<Action::Status>),
    http_api_child("pairing", HttpMethodDelete, on_request<Action::Forget>),
};

} // namespace

void* http_api_ble_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
