/*
 * Checks the panel's API requests and turns them into a Request, without acting on them.
 * request_parse finds the route by path, checks the method, then reads either the query
 * (parse_position) or the JSON body (parse_object, then parse_control, which picks the parser for
 * the resource). Each refusal puts its 4xx answer in `refused` and returns false. `out` may be
 * partly filled by then, so it counts only when the result is true.
 */
#include "panel/panel_request.h"
#include "panel/panel_json.h"

#include <cjson/cJSON.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>

namespace panel {

namespace {


// A path is either a reading or a control, not both, because request_parse picks the route by path
// alone and checks the method afterwards.
struct Route {
    const char* path;
    Resource resource;
    bool post; /* a control (POST); else a reading (GET and HEAD) */
};

// A new control also needs a case in parse_control, and an entry in kRanges there if that case can
// break; otherwise the request is refused with no reply filled in.
constexpr Route kRoutes[] = {
    {"/api/state", Resource::State, false},
    {"/api/lights", Resource::Lights, false},
    {"/api/log", Resource::Log, false},
    {"/api/events", Resource::Events, false},
    {"/api/key", Resource::Key, true},
    {"/api/switch", Resource::Switch, true},
    {"/api/encoder", Resource::Encoder, true},
    {"/api/fault", Resource::Fault, true},
    {"/api/clock/advance", Resource::Advance, true},
    {"/api/audio", Resource::Audio, false},
    {"/api/world", Resource::World, false},
    {"/api/oled", Resource::Oled, false},
    {"/api/light", Resource::Light, true},
    {"/api/battery", Resource::Battery, true},
    {"/api/usb", Resource::Usb, true},
    {"/api/access_point", Resource::AccessPoint, false},
    {"/api/access_point/present", Resource::AccessPointPresent, true},
    {"/api/phone", Resource::Phone, false},
    {"/api/phone/action", Resource::PhoneAction, true},
    {"/api/ble_fault", Resource::BleFault, true},
};

/* The deepest nesting of objects and arrays, strings skipped; stops counting past the limit so
 * that cJSON never recurses deeper than the limit. */
int nesting(const std::string& text) {
    int depth = 0, deepest = 0;
    bool in_string = false, escaped = false;
    for(char c : text) {
        // Brackets inside a string are text and do not count, so {"a":"[[["} has depth 1.
        if(in_string) {
            // The character after a backslash is passed over, so an escaped quote does not end the
            // string and an escaped backslash does not escape the quote that follows it.
            if(escaped) {
                escaped = false;
            } else if(c == '\\') {
                escaped = true;
            } else if(c == '"') {
                in_string = false;
            }
            continue;
        }
        if(c == '"') {
            in_string = true;
        } else if(c == '{' || c == '[') {
            if(++depth > deepest) deepest = depth;
            // One past the limit is enough for the caller to refuse; the rest of the text need not
            // be scanned.
            if(deepest > kMaxNesting) return deepest;
        } else if(c == '}' || c == ']') {
            depth--;
        }
    }
    return deepest;
}

// The four white space characters JSON allows. An empty range counts as space, which is the usual
// case of a body ending with its object.
bool only_space(const char* at, const char* end) {
    for(; at < end; at++) {
        if(*at != ' ' && *at != '\t' && *at != '\r' && *at != '\n') return false;
    }
    return true;
}

/* One JSON object and nothing after it but white space. */
Json parse_object(const std::string& body, Reply* refused) {
    // Must come before the parse, because cJSON recurses once per level.
    if(nesting(body) > kMaxNesting) {
        *refused = error_reply(400, "the body is nested too deeply");
        return nullptr;
    }
    const char* end = nullptr;
    // The length is passed along, so no terminating NUL is needed. With the last argument false,
    // cJSON accepts text after the value and reports in `end` where it stopped; the check further
    // down decides about that rest.
    Json json(cJSON_ParseWithLengthOpts(body.data(), body.size(), &end, false));
    // Also catches a failed parse, since cJSON_IsObject is false for null.
    if(!cJSON_IsObject(json.get())) {
        *refused = error_reply(400, "a JSON object is required");
        return nullptr;
    }
    if(!end || !only_space(end, body.data() + body.size())) {
        *refused = error_reply(400, "text after the JSON object");
        return nullptr;
    }
    return json;
}

/* A whole number field within [low, high]. */
bool read_number(const cJSON* body, const char* name, double low, double high, double* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, name);
    // False for a missing field too, as cJSON's type checks accept null.
    if(!cJSON_IsNumber(item)) return false;
    double value = item->valuedouble;
    // 3.0 passes as 3 while 2.5 is refused. Because only whole numbers within the range get
    // through, callers can cast to their integer type without loss. On refusal `out` keeps its old
    // value.
    if(!std::isfinite(value) || value < low || value > high || value != std::floor(value)) return false;
    *out = value;
    return true;
}

// The pointer belongs to the parsed tree and is valid only as long as `body` is; null when the
// field is missing or not a string.
const char* read_string(const cJSON* body, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

/* A decimal number of at most `digits` digits, nothing else. */
bool read_decimal(const std::string& text, size_t digits, uint64_t* out) {
    // The limit on digits also keeps the sum below from overflowing: callers pass 15 and 10, and
    // 19 digits would still fit in 64 bits. Leading zeros count as digits.
    if(text.empty() || text.size() > digits) return false;
    uint64_t value = 0;
    for(char c : text) {
        if(c < '0' || c > '9') return false;
        value = value * 10 + uint64_t(c - '0');
    }
    *out = value;
    return true;
}

/* "from=N&boot=B", in any order; other names are let pass. */
bool parse_position(const std::string& query, Request* out, Reply* refused) {
    // For "from=12&boot=7" the first pass takes the characters 0 to 6 and goes on at 8. This runs
    // for each reading, so a malformed position is refused even where the resource has no use for
    // one. If a name is repeated, the last value stays.
    size_t at = 0;
    while(at < query.size()) {
        size_t end = query.find('&', at);
        if(end == std::string::npos) end = query.size();
        std::string pair = query.substr(at, end - at);
        // After the last pair this is one past the size, which ends the loop.
        at = end + 1;
        size_t equals = pair.find('=');
        std::string name = pair.substr(0, equals);
        // Without "=" the value must be set apart: npos + 1 wraps to 0, and substr would return
        // the name as its own value.
        std::string value = equals == std::string::npos ? "" : pair.substr(equals + 1);
        uint64_t number = 0;
        if(name == "from") {
            /* Positions stay below 2^53, exact in every JSON reader. */
            if(!read_decimal(value, 15, &number)) {
                *refused = error_reply(400, "from: a position, 0 or more");
                return false;
            }
            out->from = number;
        } else if(name == "boot") {
            // Ten digits reach 9999999999, so the length alone does not keep the number within 32
            // bits: 4294967296 has ten digits and is refused here.
            if(!read_decimal(value, 10, &number) || number > UINT32_MAX) {
                *refused = error_reply(400, "boot: a boot id");
                return false;
            }
            out->boot = uint32_t(number);
        }
    }
    return true;
}

// The place in kKeys becomes the key number, so "start" gives 2 and the order must stay as it is.
// The loop bound below has to follow the length of the list. `out` is written only once both names
// are known.
bool parse_key(const cJSON* body, Request* out, Reply* refused) {
    static constexpr const char* kKeys[] = {"ok", "back", "start"};
    static constexpr struct {
        const char* name;
        KeyAction action;
    } kActions[] = {{"press", KeyAction::Press}, {"release", KeyAction::Release}, {"click", KeyAction::Click}};
    const char* name = read_string(body, "key");
    const char* action = read_string(body, "action");
    if(!name || !action) {
        *refused = error_reply(400, "key and action required");
        return false;
    }
    int key = -1;
    for(int k = 0; k < 3; k++) {
        if(strcmp(name, kKeys[k]) == 0) key = k;
    }
    if(key < 0) {
        *refused = error_reply(400, "unknown key");
        return false;
    }
    for(const auto& a : kActions) {
        if(strcmp(action, a.name) == 0) {
            out->key = key;
            out->action = a.action;
            return true;
        }
    }
    *refused = error_reply(400, "unknown action");
    return false;
}

// Both fields are required: a missing "on" is refused, not read as false. The index found in
// kFaultNames is what the request carries.
bool parse_fault(const cJSON* body, Request* out, Reply* refused) {
    const char* name = read_string(body, "name");
    const cJSON* on = cJSON_GetObjectItemCaseSensitive(body, "on");
    if(!name || !cJSON_IsBool(on)) {
        *refused = error_reply(400, "name and on required");
        return false;
    }
    for(int f = 0; f < kFaultCount; f++) {
        if(strcmp(name, kFaultNames[f]) == 0) {
            out->fault = f;
            out->on = cJSON_IsTrue(on);
            return true;
        }
    }
    *refused = error_reply(400, "unknown fault");
    return false;
}

bool parse_battery(const cJSON* body, Request* out, Reply* refused) {
    const cJSON* charge = cJSON_GetObjectItemCaseSensitive(body, "charge");
    const cJSON* present = cJSON_GetObjectItemCaseSensitive(body, "present");
    double value = 0;
    // Tests whether the field is there at all. A "charge" of JSON null is there, so it is refused
    // as a wrong type instead of being skipped.
    if(charge) {
        if(!read_number(body, "charge", 0, 100, &value)) {
            *refused = error_reply(400, "charge: 0 to 100");
            return false;
        }
        out->set_charge = true;
        out->charge = int(value);
    }
    if(present) {
        if(!cJSON_IsBool(present)) {
            *refused = error_reply(400, "present: true or false");
            return false;
        }
        out->set_present = true;
        out->present = cJSON_IsTrue(present);
    }
    // Relies on request_parse having reset `out`; a flag left from an earlier request would let an
    // empty object pass.
    if(!out->set_charge && !out->set_present) {
        *refused = error_reply(400, "charge or present required");
        return false;
    }
    return true;
}

bool parse_phone(const cJSON* body, Request* out, Reply* refused) {
    static constexpr const char* kActions[] = {"connect", "disconnect", "pair", "clear", "request", "session"};
    const char* action = read_string(body, "action");
    int index = -1;
    // A missing action skips the loop and leaves index at -1, so it gets the same refusal as an
    // unknown one.
    for(int i = 0; action != nullptr && i < int(std::size(kActions)); i++) {
        if(std::strcmp(action, kActions[i]) == 0) index = i;
    }
    if(index < 0) {
        *refused = error_reply(400, "action: connect, disconnect, pair, clear, request or session");
        return false;
    }
    // The index is cast directly, so kActions must list the names in the order of PhoneAction:
    // "pair" is at 2, as is PhoneAction::Pair.
    out->phone_action = PhoneAction(index);
    if(out->phone_action == PhoneAction::Request) {
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(body, "text");
        /* The length as the JSON held it: a NUL inside would cut a C string short. */
        if(!cJSON_IsString(text) || text->valuestring[0] == '\0' || std::strlen(text->valuestring) > kMaxPhoneRequest) {
            *refused = error_reply(400, "text: 1 to 4096 bytes");
            return false;
        }
        // A copy, as the JSON tree is local to request_parse while `out` outlives it.
        out->text = text->valuestring;
    }
    double value = 0;
    if(out->phone_action == PhoneAction::Session) {
        // The upper limit is the largest 32-bit value, which a double holds exactly, so the cast
        // below keeps every accepted number.
        if(!read_number(body, "value", 0, 4294967295.0, &value)) {
            *refused = error_reply(400, "value: 0 to 4294967295");
            return false;
        }
        out->session = uint32_t(value);
    }
    return true;
}

bool parse_ble_fault(const cJSON* body, Request* out, Reply* refused) {
    const char* name = read_string(body, "name");
    // "release" is not in kBleFaultNames and needs no "on"; it is told apart by the index -1.
    if(name != nullptr && std::strcmp(name, "release") == 0) {
        out->ble_fault = -1;
        return true;
    }
    for(int i = 0; name != nullptr && i < kBleFaultCount; i++) {
        if(std::strcmp(name, kBleFaultNames[i]) != 0) continue;
        const cJSON* on = cJSON_GetObjectItemCaseSensitive(body, "on");
        // A known name without a boolean "on" leaves the loop for the same refusal as an unknown
        // name.
        if(!cJSON_IsBool(on)) break;
        out->ble_fault = i;
        out->on = cJSON_IsTrue(on);
        return true;
    }
    *refused = error_reply(400, "name: silent, late, duplicate or wrong_size with on, or release");
    return false;
}

bool parse_control(const cJSON* body, Request* out, Reply* refused) {
    double value = 0;
    // A case that returns is finished, and the parsers called here fill in `refused` themselves. A
    // case that breaks has found a bad value, and its message is looked up in kRanges below.
    switch(out->resource) {
    case Resource::Key: return parse_key(body, out, refused);
    case Resource::Battery: return parse_battery(body, out, refused);
    case Resource::Light:
        if(!read_number(body, "lux", 0, kMaxLux, &value)) break;
        out->lux = value;
        return true;
    case Resource::Usb: {
        const cJSON* plugged = cJSON_GetObjectItemCaseSensitive(body, "plugged");
        if(!cJSON_IsBool(plugged)) break;
        out->plugged = cJSON_IsTrue(plugged);
        return true;
    }
    case Resource::AccessPointPresent: {
        const cJSON* present = cJSON_GetObjectItemCaseSensitive(body, "present");
        if(!cJSON_IsBool(present)) break;
        out->present = cJSON_IsTrue(present);
        return true;
    }
    case Resource::Fault: return parse_fault(body, out, refused);
    case Resource::PhoneAction: return parse_phone(body, out, refused);
    case Resource::BleFault: return parse_ble_fault(body, out, refused);
    case Resource::Switch:
        if(!read_number(body, "position", 0, 4, &value)) break;
        out->position = int(value);
        return true;
    case Resource::Encoder:
        if(!read_number(body, "delta", -32768, 32767, &value)) break;
        out->delta = int(value);
        return true;
    case Resource::Advance:
        if(!read_number(body, "ticks", 0, kMaxAdvanceTicks, &value)) break;
        out->ticks = uint32_t(value);
        return true;
    default: break;
    }
    static constexpr struct {
        Resource resource;
        const char* text;
    } kRanges[] = {{Resource::Switch, "position: 0 to 4"}, {Resource::Encoder, "delta: -32768 to 32767"},
        {Resource::Advance, "ticks: 0 to 86400000"}, {Resource::Light, "lux: a whole number, 0 to 100000"},
        {Resource::Usb, "plugged: true or false"}, {Resource::AccessPointPresent, "present: true or false"}};
    // These texts repeat the limits used in the cases above as plain words, so both places must
    // change together.
    for(const auto& r : kRanges) {
        if(r.resource == out->resource) *refused = error_reply(400, r.text);
    }
    return false;
}

} // namespace

// Building the object with cJSON escapes quotes in `text`, so callers may use them freely. The
// printed buffer is copied into the reply before it is freed, and a failed print falls back to a
// fixed body.
Reply error_reply(int status, const char* text) {
    Json json(cJSON_CreateObject());
    cJSON_AddStringToObject(json.get(), "error", text);
    char* printed = cJSON_PrintUnformatted(json.get());
    Reply reply{status, printed ? printed : "{\"error\":\"\"}"};
    cJSON_free(printed);
    return reply;
}

bool request_parse(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body, Request* out, Reply* refused) {
    const Route* route = nullptr;
    // Only an exact match counts: a trailing slash gives 404.
    for(const Route& r : kRoutes) {
        if(path == r.path) route = &r;
    }
    if(!route) {
        *refused = error_reply(404, "no such resource");
        return false;
    }
    *out = Request{};
    out->resource = route->resource;
    if(!route->post) {
        if(method != "GET" && method != "HEAD") {
            *refused = error_reply(405, "method not allowed: use GET");
            return false;
        }
        return parse_position(query, out, refused);
    }
    if(method != "POST") {
        *refused = error_reply(405, "method not allowed: use POST");
        return false;
    }
    // Checked before the body is scanned or parsed, which bounds the work of both.
    if(body.size() > kMaxBody) {
        *refused = error_reply(413, "body too large");
        return false;
    }
    Json json = parse_object(body, refused);
    if(!json) return false;
    return parse_control(json.get(), out, refused);
}

} // namespace panel
