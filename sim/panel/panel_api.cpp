#include "panel/panel_api.h"

#include <cjson/cJSON.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "coprocessor/coprocessor.h"
#include "kernel/kernel.h"
#include "panel/panel_events.h"
#include "panel/panel_log.h"

namespace panel {

namespace {

/* A stepped clock moves at most a day per request. */
constexpr double kMaxAdvanceTicks = 86400000;

struct JsonDeleter {
    void operator()(cJSON* json) const { cJSON_Delete(json); }
};
using Json = std::unique_ptr<cJSON, JsonDeleter>;

std::string print(const Json& json) {
    char* text = cJSON_PrintUnformatted(json.get());
    std::string out = text ? text : "{}";
    cJSON_free(text);
    return out;
}

Reply error(int status, const char* text) {
    Json json(cJSON_CreateObject());
    cJSON_AddStringToObject(json.get(), "error", text);
    return {status, print(json)};
}

Reply ok() {
    return {200, "{\"result\":\"OK\"}"};
}

const char* const kFaultNames[SimCoprocessorFaultCount] = {"absent", "wrong_revision", "hold_cts", "stray_byte",
    "silent", "corrupt_next_frame", "info_without_last"};
const char* const kPhaseNames[] = {"off", "reset", "bootloader", "handshake", "settling", "framed"};

cJSON* lights_json() {
    SimCoprocessorLights lights = sim_coprocessor_lights();
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "preset", lights.preset);
    cJSON_AddNumberToObject(json, "r", lights.r);
    cJSON_AddNumberToObject(json, "g", lights.g);
    cJSON_AddNumberToObject(json, "b", lights.b);
    cJSON_AddNumberToObject(json, "a", lights.a);
    cJSON_AddNumberToObject(json, "brightness", lights.brightness);
    cJSON_AddNumberToObject(json, "commands", lights.commands);
    return json;
}

cJSON* clock_json() {
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "mode", kernel_clock_mode() == KernelClockStepped ? "stepped" : "real");
    cJSON_AddNumberToObject(json, "tick", kernel_tick());
    return json;
}

Reply state() {
    Json json(cJSON_CreateObject());
    cJSON_AddItemToObject(json.get(), "clock", clock_json());
    SimCoprocessorStatus status = sim_coprocessor_status();
    cJSON* link = cJSON_AddObjectToObject(json.get(), "link");
    cJSON_AddStringToObject(link, "phase", kPhaseNames[status.phase]);
    cJSON_AddNumberToObject(link, "boots", status.boots);
    cJSON_AddNumberToObject(link, "frames_received", status.frames_received);
    cJSON_AddNumberToObject(link, "bad_frames", status.bad_frames);
    cJSON_AddNumberToObject(link, "heartbeats_received", status.heartbeats_received);
    cJSON_AddNumberToObject(link, "frames_sent", status.frames_sent);
    cJSON_AddNumberToObject(json.get(), "switch", sim_coprocessor_switch_position());
    cJSON_AddItemToObject(json.get(), "lights", lights_json());
    cJSON* faults = cJSON_AddObjectToObject(json.get(), "faults");
    for(int f = 0; f < SimCoprocessorFaultCount; f++) {
        cJSON_AddBoolToObject(faults, kFaultNames[f], sim_coprocessor_fault(SimCoprocessorFault(f)));
    }
    return {200, print(json)};
}

/* A number field within [low, high]; false when missing, not a whole number or out of range. */
bool read_number(const cJSON* body, const char* name, double low, double high, double* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, name);
    if(!cJSON_IsNumber(item)) return false;
    double value = item->valuedouble;
    if(value != double(int64_t(value)) || value < low || value > high) return false;
    *out = value;
    return true;
}

const char* read_string(const cJSON* body, const char* name) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(body, name);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

Reply key(const cJSON* body) {
    static const struct {
        const char* name;
        SimCoprocessorButton button;
    } kKeys[] = {{"ok", SimCoprocessorButtonOk}, {"back", SimCoprocessorButtonBack}, {"start", SimCoprocessorButtonStart}};
    const char* name = read_string(body, "key");
    const char* action = read_string(body, "action");
    if(!name || !action) return error(400, "key and action required");
    for(const auto& k : kKeys) {
        if(strcmp(name, k.name) != 0) continue;
        if(strcmp(action, "press") == 0) {
            sim_coprocessor_button(k.button, true);
        } else if(strcmp(action, "release") == 0) {
            sim_coprocessor_button(k.button, false);
        } else if(strcmp(action, "click") == 0) {
            sim_coprocessor_button(k.button, true);
            sim_coprocessor_button(k.button, false);
        } else {
            return error(400, "unknown action");
        }
        return ok();
    }
    return error(400, "unknown key");
}

Reply fault(const cJSON* body) {
    const char* name = read_string(body, "name");
    const cJSON* on = cJSON_GetObjectItemCaseSensitive(body, "on");
    if(!name || !cJSON_IsBool(on)) return error(400, "name and on required");
    for(int f = 0; f < SimCoprocessorFaultCount; f++) {
        if(strcmp(name, kFaultNames[f]) == 0) {
            sim_coprocessor_set_fault(SimCoprocessorFault(f), cJSON_IsTrue(on));
            return ok();
        }
    }
    return error(400, "unknown fault");
}

Reply advance(const cJSON* body) {
    if(kernel_clock_mode() != KernelClockStepped) return error(409, "the clock is not stepped");
    double ticks = 0;
    if(!read_number(body, "ticks", 0, kMaxAdvanceTicks, &ticks)) return error(400, "ticks: 0 to 86400000");
    kernel_clock_advance(KernelTick(ticks));
    Json json(clock_json());
    return {200, print(json)};
}

Reply log(const std::string& query) {
    uint64_t from = 0;
    if(query.rfind("from=", 0) == 0) from = strtoull(query.c_str() + 5, nullptr, 10);
    uint64_t first = 0, next = 0;
    std::string text = log_read(from, &first, &next);
    Json json(cJSON_CreateObject());
    cJSON_AddNumberToObject(json.get(), "from", double(first));
    cJSON_AddNumberToObject(json.get(), "next", double(next));
    cJSON_AddStringToObject(json.get(), "text", text.c_str());
    return {200, print(json)};
}

Reply events(const std::string& query) {
    uint64_t from = 0;
    if(query.rfind("from=", 0) == 0) from = strtoull(query.c_str() + 5, nullptr, 10);
    uint64_t next = 0;
    std::vector<std::string> lines = events_read(from, &next);
    Json json(cJSON_CreateObject());
    cJSON_AddNumberToObject(json.get(), "next", double(next));
    cJSON* list = cJSON_AddArrayToObject(json.get(), "events");
    for(const std::string& line : lines) cJSON_AddItemToArray(list, cJSON_CreateString(line.c_str()));
    return {200, print(json)};
}

} // namespace

Reply api_handle(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body) {
    if(method == "GET") {
        if(path == "/api/state") return state();
        if(path == "/api/lights") return {200, print(Json(lights_json()))};
        if(path == "/api/log") return log(query);
        if(path == "/api/events") return events(query);
        return error(404, "no such resource");
    }
    if(method != "POST") return error(405, "method not allowed");
    Json json(cJSON_ParseWithLength(body.data(), body.size()));
    if(!cJSON_IsObject(json.get())) return error(400, "a JSON object is required");
    double value = 0;
    if(path == "/api/key") return key(json.get());
    if(path == "/api/switch") {
        if(!read_number(json.get(), "position", 0, 4, &value)) return error(400, "position: 0 to 4");
        sim_coprocessor_switch(int(value));
        return ok();
    }
    if(path == "/api/encoder") {
        if(!read_number(json.get(), "delta", -32768, 32767, &value)) return error(400, "delta: -32768 to 32767");
        sim_coprocessor_encoder(int16_t(value));
        return ok();
    }
    if(path == "/api/fault") return fault(json.get());
    if(path == "/api/clock/advance") return advance(json.get());
    return error(404, "no such resource");
}

} // namespace panel
