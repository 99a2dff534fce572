/* The panel's API requests on arbitrary input: the first byte picks the method and the path, the
 * rest up to a newline is the query, the remainder the body. Whatever comes in, the request is
 * either taken within its documented ranges or refused with a 4xx and a JSON error. */
#include <cjson/cJSON.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "panel/panel_request.h"

namespace {

const char* const kMethods[] = {"GET", "HEAD", "POST", "PUT"};
const char* const kPaths[] = {"/api/state", "/api/lights", "/api/log", "/api/events", "/api/key", "/api/switch",
    "/api/encoder", "/api/fault", "/api/clock/advance", "/api/world", "/api/light", "/api/battery", "/api/usb",
    "/api/phone/action", "/api/ble_fault", "/api/other"};
constexpr size_t kPathCount = sizeof(kPaths) / sizeof(kPaths[0]);

// Malformed JSON parses to NULL, which cJSON_IsObject rejects before the lookup runs and
// cJSON_Delete accepts.
bool is_json_error(const panel::Reply& reply) {
    cJSON* json = cJSON_ParseWithLength(reply.json.data(), reply.json.size());
    bool ok = cJSON_IsObject(json) && cJSON_IsString(cJSON_GetObjectItemCaseSensitive(json, "error"));
    cJSON_Delete(json);
    return ok;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // The extra 256 bytes leave room for the selector byte and a query, and let a body somewhat
    // over kMaxBody reach the parser.
    if(size == 0 || size > panel::kMaxBody + 256) return 0;
    // The low two bits index the four methods and the upper six the paths: byte 18 gives 18 & 3 =
    // 2, POST, and 18 >> 2 = 4, "/api/key".
    const char* method = kMethods[data[0] & 3];
    const char* path = kPaths[(data[0] >> 2) % kPathCount];
    std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    size_t newline = rest.find('\n');
    // Without a newline the query is empty and the whole rest is the body; with several, only the
    // first splits and the others stay in the body.
    std::string query = newline == std::string::npos ? "" : rest.substr(0, newline);
    std::string body = newline == std::string::npos ? rest : rest.substr(newline + 1);

    panel::Request request;
    panel::Reply refused{};
    if(!panel::request_parse(method, path, query, body, &request, &refused)) {
        if(refused.status < 400 || refused.status > 499 || !is_json_error(refused)) abort();
        return 0;
    }
    using panel::Resource;
    switch(request.resource) {
    case Resource::Key:
        if(request.key < 0 || request.key > 2) abort();
        break;
    case Resource::Switch:
        if(request.position < 0 || request.position > 4) abort();
        break;
    case Resource::Encoder:
        if(request.delta < -32768 || request.delta > 32767) abort();
        break;
    case Resource::Fault:
        if(request.fault < 0 || request.fault >= panel::kFaultCount) abort();
        break;
    case Resource::Advance:
        if(request.ticks > panel::kMaxAdvanceTicks) abort();
        break;
    case Resource::Light:
        // Written as a negated range so that NaN aborts too: each comparison with NaN is false,
        // and a plain out-of-range test would let it through.
        if(!(request.lux >= 0 && request.lux <= panel::kMaxLux)) abort();
        break;
    case Resource::Battery:
        // A battery request must change at least one thing, and the charge is checked only when it
        // is set.
        if(!request.set_charge && !request.set_present) abort();
        if(request.set_charge && (request.charge < 0 || request.charge > 100)) abort();
        break;
    case Resource::PhoneAction:
        // The text limits bind the Request action alone; other phone actions pass with whatever
        // text they hold.
        if(request.phone_action == panel::PhoneAction::Request &&
            (request.text.empty() || request.text.size() > panel::kMaxPhoneRequest)) {
            abort();
        }
        break;
    case Resource::BleFault:
        // Unlike Fault above, -1 is a valid value here.
        if(request.ble_fault < -1 || request.ble_fault >= panel::kBleFaultCount) abort();
        break;
    default:
        // Resources without a case of their own land here. Below 2^53 a double holds each integer
        // exactly.
        if(request.from >= (uint64_t(1) << 53)) abort();
        break;
    }
    return 0;
}
