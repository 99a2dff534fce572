/*
 * Answers the "/api/matter" paths from the co-processor's simulated Matter node. matter_api checks
 * path and method, then passes reads to status_reply and the four actions to control, which
 * validates the body before it calls the node. Nothing is stored here: each status is read afresh.
 */
#include "panel/panel_matter.h"
#include "panel/panel_json.h"

#include <qrencode.h>

#include <cstring>

#include "coprocessor/matter.h"

namespace panel {

namespace {

// Indexed by the SimMatterFault value, so the order must follow the enum. The names are also the
// keys of "faults" in the status and the words control accepts.
constexpr const char* kFaultNames[SimMatterFaultCount] = {"silent", "late_answer", "commissioning_fails", "unprovisioned",
    "slow_commissioning"};
// Indexed directly by the commissioning result with no range check, so a new result needs its name
// here, in the enum's order.
constexpr const char* kResultNames[] = {"ok", "no_window", "wrong_code", "failed", "not_framed"};
constexpr const char* kSwitchNames[] = {"unknown", "off", "on"};
/* A manual code is 11 digits; with separators a person may type a few more. */
constexpr size_t kMaxCode = 32;

void add_qr(cJSON* object, const std::string& text) {
    cJSON* qr = cJSON_AddObjectToObject(object, "qr");
    cJSON* rows = cJSON_AddArrayToObject(qr, "rows");
    // Version 0 lets the library choose the smallest symbol that fits. With an empty text or a
    // failed encoding the object still has both members: "size" 0 and no rows.
    QRcode* code = text.empty() ? nullptr : QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    cJSON_AddNumberToObject(qr, "size", code ? code->width : 0);
    if(!code) return;
    for(int y = 0; y < code->width; y++) {
        std::string row(size_t(code->width), '0');
        for(int x = 0; x < code->width; x++) {
            // The lowest bit of each module byte is its colour, 1 for dark; the other bits
            // describe the module's role and are masked off. A symbol 25 wide becomes 25 strings
            // of 25 characters, '1' for dark.
            if(code->data[y * code->width + x] & 1) row[size_t(x)] = '1';
        }
        cJSON_AddItemToArray(rows, cJSON_CreateString(row.c_str()));
    }
    QRcode_free(code);
}

Reply status_reply() {
    const SimMatterStatus node = sim_coprocessor_matter_status();
    Json json(cJSON_CreateObject());
    cJSON_AddBoolToObject(json.get(), "backend_ready", node.backend_ready);
    // A state of 3 or more reads "unknown" instead of indexing past the table.
    cJSON_AddStringToObject(json.get(), "switch", kSwitchNames[node.switch_state < 3 ? node.switch_state : 0]);
    cJSON_AddNumberToObject(json.get(), "fabrics", node.fabric_count);
    cJSON_AddBoolToObject(json.get(), "window_open", node.window_open);
    cJSON_AddStringToObject(json.get(), "manual_code", node.manual_code.c_str());
    cJSON_AddStringToObject(json.get(), "qr_code", node.qr_code.c_str());
    add_qr(json.get(), node.qr_code);
    cJSON_AddNumberToObject(json.get(), "startup_mode", node.startup_mode);
    cJSON_AddNumberToObject(json.get(), "frames", node.frames);
    cJSON_AddNumberToObject(json.get(), "malformed", node.malformed);
    cJSON_AddNumberToObject(json.get(), "held", node.held);
    cJSON_AddNumberToObject(json.get(), "resets", node.resets);
    cJSON* faults = cJSON_AddObjectToObject(json.get(), "faults");
    for(int f = 0; f < SimMatterFaultCount; f++) {
        cJSON_AddBoolToObject(faults, kFaultNames[f], sim_coprocessor_matter_fault(SimMatterFault(f)));
    }
    return json_reply(200, json);
}

Reply control(const std::string& path, const std::string& body) {
    Json json(cJSON_ParseWithLength(body.data(), body.size()));
    // Handled before the body is checked because a release needs none: an empty or malformed body
    // is accepted here, while the other actions get 400 for it.
    if(path == "/api/matter/release") {
        sim_coprocessor_matter_release_held();
        return {200, "{\"result\":\"OK\"}"};
    }
    if(!json || !cJSON_IsObject(json.get())) return error_reply(400, "a JSON object is expected");
    if(path == "/api/matter/commission") {
        const cJSON* code = cJSON_GetObjectItemCaseSensitive(json.get(), "code");
        // The type test comes first, since `valuestring` is only usable on a string. The code is
        // passed on as typed, separators included.
        if(!cJSON_IsString(code) || strlen(code->valuestring) > kMaxCode) {
            return error_reply(400, "code: the manual pairing code");
        }
        SimMatterCommissionResult result = sim_coprocessor_matter_commission(code->valuestring);
        Json out(cJSON_CreateObject());
        // A refused pairing is still status 200; the outcome is in "result", for example
        // "wrong_code".
        cJSON_AddStringToObject(out.get(), "result", kResultNames[result]);
        return json_reply(200, out);
    }
    // The switch and fault actions both need "on", so it is checked once for the two.
    const cJSON* on = cJSON_GetObjectItemCaseSensitive(json.get(), "on");
    if(!cJSON_IsBool(on)) return error_reply(400, "on: true or false");
    if(path == "/api/matter/switch") {
        if(!sim_coprocessor_matter_controller_switch(cJSON_IsTrue(on))) {
            return error_reply(409, "the node has no fabric or the link is down");
        }
        return {200, "{\"result\":\"OK\"}"};
    }
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(json.get(), "name");
    // Only the fault path gets this far. A missing or non-string name skips the loop and ends in
    // the same 400 as an unknown one.
    for(int f = 0; cJSON_IsString(name) && f < SimMatterFaultCount; f++) {
        if(strcmp(name->valuestring, kFaultNames[f]) == 0) {
            sim_coprocessor_matter_set_fault(SimMatterFault(f), cJSON_IsTrue(on));
            return {200, "{\"result\":\"OK\"}"};
        }
    }
    return error_reply(400, "name: silent, late_answer, commissioning_fails, unprovisioned or slow_commissioning");
}

} // namespace

// Returns true when the path is one of its own, even if the reply is an error such as 405. On
// false `*reply` is untouched and the caller has to answer.
bool matter_api(const std::string& method, const std::string& path, const std::string& body, Reply* reply) {
    if(path == "/api/matter") {
        *reply = method == "GET" || method == "HEAD" ? status_reply() : error_reply(405, "GET");
        return true;
    }
    if(path == "/api/matter/commission" || path == "/api/matter/switch" || path == "/api/matter/fault" ||
        path == "/api/matter/release") {
        *reply = method == "POST" ? control(path, body) : error_reply(405, "POST");
        return true;
    }
    return false;
}

} // namespace panel
