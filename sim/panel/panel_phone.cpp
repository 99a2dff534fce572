/*
 * Shows and drives the simulated phone through the co-processor's BLE calls. phone_reply turns the
 * radio's status and the phone's inbox into one JSON object; phone_action and ble_fault carry out
 * a Request as request_parse fills it. Nothing is kept here between requests, as the state is
 * behind the sim_coprocessor calls.
 */
#include "panel/panel_phone.h"
#include "panel/panel_json.h"
#include "panel/panel_proto_text.h"

#include <cjson/cJSON.h>

#include <algorithm>
#include <cstring>

#include "coprocessor/ble.h"

namespace panel {

namespace {

constexpr size_t kPiece = 237;
constexpr size_t kMaxShownAnswer = 16384;

std::string hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for(uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

} // namespace

Reply phone_reply() {
    const SimBleStatus radio = sim_coprocessor_ble_status();
    const SimBlePhoneInbox inbox = sim_coprocessor_ble_phone_inbox();
    Json json(cJSON_CreateObject());
    cJSON_AddNumberToObject(json.get(), "status", radio.status);
    cJSON_AddBoolToObject(json.get(), "linked", radio.linked);
    cJSON_AddBoolToObject(json.get(), "paired", radio.paired);
    cJSON_AddStringToObject(json.get(), "address", radio.phone_address.c_str());
    cJSON* bonds = cJSON_AddArrayToObject(json.get(), "bonds");
    for(const auto& bond : radio.bonds) cJSON_AddItemToArray(bonds, cJSON_CreateString(bond.c_str()));
    // Only the tail of a long answer is shown: of 20000 bytes the first 3616 are left out. The min
    // also keeps the iterator subtraction below inside the buffer when fewer bytes are there.
    const size_t shown = std::min(inbox.uart.size(), kMaxShownAnswer);
    const std::string answer(inbox.uart.end() - long(shown), inbox.uart.end());
    cJSON_AddStringToObject(json.get(), "answer", answer.c_str());
    cJSON* sessions = cJSON_AddArrayToObject(json.get(), "sessions");
    for(uint32_t s : inbox.sessions) cJSON_AddItemToArray(sessions, cJSON_CreateNumber(s));
    cJSON_AddNumberToObject(json.get(), "messages", double(inbox.messages.size()));
    cJSON_AddNumberToObject(json.get(), "bad_chunks", inbox.bad_chunks);
    // The temporary string from hex() lives until the end of this statement, long enough for cJSON
    // to copy it.
    cJSON_AddStringToObject(json.get(), "last_message",
        inbox.messages.empty() ? "" : hex(inbox.messages.back()).c_str());
    cJSON_AddStringToObject(json.get(), "last_message_fields",
        inbox.messages.empty() ? "" : proto_text(inbox.messages.back().data(), inbox.messages.back().size()).c_str());
    return json_reply(200, json);
}

// 500 bytes go out as 237, 237 and 26. The first refused piece ends the sending, but the pieces
// before it have already been written.
bool send_request(const std::string& text) {
    for(size_t at = 0; at < text.size(); at += kPiece) {
        const std::string piece = text.substr(at, kPiece);
        if(!sim_coprocessor_ble_phone_write(SimBleUartNordic, std::vector<uint8_t>(piece.begin(), piece.end()))) {
            return false;
        }
    }
    return true;
}

Reply phone_action(const Request& request) {
    // Stays false for a value without a case, which then answers 409.
    bool ok = false;
    switch(request.phone_action) {
    case PhoneAction::Connect: ok = sim_coprocessor_ble_phone_connect(); break;
    case PhoneAction::Disconnect: ok = sim_coprocessor_ble_phone_disconnect(); break;
    case PhoneAction::Pair: ok = sim_coprocessor_ble_phone_pair(); break;
    case PhoneAction::Clear:
        sim_coprocessor_ble_phone_inbox(true);
        ok = true;
        break;
    case PhoneAction::Request:
        // The same inbox call as Clear, made before the first piece goes out; made afterwards it
        // could take away part of the new answer.
        sim_coprocessor_ble_phone_inbox(true);
        ok = send_request(request.text);
        break;
    case PhoneAction::Session: ok = sim_coprocessor_ble_phone_write_session(request.session); break;
    }
    return ok ? Reply{200, "{\"result\":\"OK\"}"} : error_reply(409, "refused by the radio");
}

Reply ble_fault(const Request& request) {
    // -1 stands for "release", which has no on/off state. Other values are cast directly, so
    // kBleFaultNames must keep the order of SimBleFault.
    if(request.ble_fault < 0) {
        sim_coprocessor_ble_release_held();
    } else {
        sim_coprocessor_ble_set_fault(SimBleFault(request.ble_fault), request.on);
    }
    return {200, "{\"result\":\"OK\"}"};
}

} // namespace panel
