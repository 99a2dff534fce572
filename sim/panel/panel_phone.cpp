#include "panel/panel_phone.h"
#include "panel/panel_json.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>

#include "coprocessor/ble.h"

namespace panel {

namespace {

constexpr size_t kMaxRequest = 4096;
constexpr size_t kPiece = 237;
constexpr size_t kMaxShownAnswer = 16384;
const char* const kFaultNames[] = {"silent", "late", "duplicate", "wrong_size"};

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

Reply status_reply() {
    const SimBleStatus radio = sim_coprocessor_ble_status();
    const SimBlePhoneInbox inbox = sim_coprocessor_ble_phone_inbox();
    Json json(cJSON_CreateObject());
    cJSON_AddNumberToObject(json.get(), "status", radio.status);
    cJSON_AddBoolToObject(json.get(), "linked", radio.linked);
    cJSON_AddBoolToObject(json.get(), "paired", radio.paired);
    cJSON_AddStringToObject(json.get(), "address", radio.phone_address.c_str());
    cJSON* bonds = cJSON_AddArrayToObject(json.get(), "bonds");
    for(const auto& bond : radio.bonds) cJSON_AddItemToArray(bonds, cJSON_CreateString(bond.c_str()));
    const size_t shown = std::min(inbox.uart.size(), kMaxShownAnswer);
    const std::string answer(inbox.uart.end() - long(shown), inbox.uart.end());
    cJSON_AddStringToObject(json.get(), "answer", answer.c_str());
    cJSON* sessions = cJSON_AddArrayToObject(json.get(), "sessions");
    for(uint32_t s : inbox.sessions) cJSON_AddItemToArray(sessions, cJSON_CreateNumber(s));
    cJSON_AddNumberToObject(json.get(), "messages", double(inbox.messages.size()));
    cJSON_AddNumberToObject(json.get(), "bad_chunks", inbox.bad_chunks);
    cJSON_AddStringToObject(json.get(), "last_message",
        inbox.messages.empty() ? "" : hex(inbox.messages.back()).c_str());
    return json_reply(200, json);
}

bool send_request(const std::string& text) {
    for(size_t at = 0; at < text.size(); at += kPiece) {
        const std::string piece = text.substr(at, kPiece);
        if(!sim_coprocessor_ble_phone_write(SimBleUartNordic, std::vector<uint8_t>(piece.begin(), piece.end()))) {
            return false;
        }
    }
    return true;
}

Reply act(const std::string& body) {
    Json json(cJSON_ParseWithLength(body.data(), body.size()));
    if(!json || !cJSON_IsObject(json.get())) return error_reply(400, "a JSON object is expected");
    const cJSON* action = cJSON_GetObjectItemCaseSensitive(json.get(), "action");
    if(!cJSON_IsString(action)) return error_reply(400, "action expected");
    const std::string name = action->valuestring;
    bool ok = false;
    if(name == "connect") {
        ok = sim_coprocessor_ble_phone_connect();
    } else if(name == "disconnect") {
        ok = sim_coprocessor_ble_phone_disconnect();
    } else if(name == "pair") {
        ok = sim_coprocessor_ble_phone_pair();
    } else if(name == "clear") {
        sim_coprocessor_ble_phone_inbox(true);
        ok = true;
    } else if(name == "request") {
        const cJSON* text = cJSON_GetObjectItemCaseSensitive(json.get(), "text");
        if(!cJSON_IsString(text) || text->valuestring[0] == '\0' || strlen(text->valuestring) > kMaxRequest) {
            return error_reply(400, "text: 1 to 4096 bytes");
        }
        sim_coprocessor_ble_phone_inbox(true);
        ok = send_request(text->valuestring);
    } else if(name == "session") {
        const cJSON* value = cJSON_GetObjectItemCaseSensitive(json.get(), "value");
        if(!cJSON_IsNumber(value) || value->valuedouble < 0 || value->valuedouble > 4294967295.0) {
            return error_reply(400, "value: 0 to 4294967295");
        }
        ok = sim_coprocessor_ble_phone_write_session(uint32_t(value->valuedouble));
    } else {
        return error_reply(400, "unknown action");
    }
    return ok ? Reply{200, "{\"result\":\"OK\"}"} : error_reply(409, "refused by the radio");
}

Reply fault(const std::string& body) {
    Json json(cJSON_ParseWithLength(body.data(), body.size()));
    if(!json || !cJSON_IsObject(json.get())) return error_reply(400, "a JSON object is expected");
    const cJSON* name = cJSON_GetObjectItemCaseSensitive(json.get(), "name");
    if(!cJSON_IsString(name)) return error_reply(400, "name expected");
    if(std::string(name->valuestring) == "release") {
        sim_coprocessor_ble_release_held();
        return {200, "{\"result\":\"OK\"}"};
    }
    const cJSON* on = cJSON_GetObjectItemCaseSensitive(json.get(), "on");
    if(!cJSON_IsBool(on)) return error_reply(400, "on: true or false");
    for(int i = 0; i < SimBleFaultCount; i++) {
        if(name->valuestring == std::string(kFaultNames[i])) {
            sim_coprocessor_ble_set_fault(SimBleFault(i), cJSON_IsTrue(on));
            return {200, "{\"result\":\"OK\"}"};
        }
    }
    return error_reply(400, "unknown fault");
}

} // namespace

bool phone_api(const std::string& method, const std::string& path, const std::string& body, Reply* reply) {
    if(path == "/api/phone") {
        if(method == "GET") {
            *reply = status_reply();
        } else if(method == "POST") {
            *reply = act(body);
        } else {
            *reply = error_reply(405, "GET or POST");
        }
        return true;
    }
    if(path == "/api/ble_fault") {
        *reply = method == "POST" ? fault(body) : error_reply(405, "POST");
        return true;
    }
    return false;
}

} // namespace panel
