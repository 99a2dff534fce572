/*
 * Answers the panel's requests about the simulated USB host. usb_host_api picks the handler by
 * path and method: status_reply reads the host's state, set changes it and resolve looks up a name
 * through it. The handlers build their whole reply themselves, errors included.
 */
#include "panel/panel_usb_host.h"
#include "panel/panel_json.h"

#include <arpa/inet.h>
#include <cjson/cJSON.h>

#include <memory>

#include "usb_host/usb_host.h"

namespace panel {

namespace {

// The longest a lookup may take, in milliseconds, as handed to sim_usb_host_resolve.
constexpr int kResolveLimitMs = 1000;
constexpr size_t kMaxName = 255;



std::string dotted(in_addr address) {
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &address, text, sizeof(text));
    return text;
}

Reply status_reply() {
    SimUsbHostStatus status = sim_usb_host_status();
    Json json(cJSON_CreateObject());
    cJSON_AddBoolToObject(json.get(), "plugged", status.plugged);
    cJSON_AddBoolToObject(json.get(), "suspended", status.suspended);
    cJSON_AddStringToObject(json.get(), "state", status.state.c_str());
    cJSON_AddStringToObject(json.get(), "product", status.product.c_str());
    // Six pairs of digits and five colons make 17 characters, plus the NUL.
    char mac[18];
    std::snprintf(mac, sizeof(mac), "%02x:%02x:%02x:%02x:%02x:%02x", status.mac[0], status.mac[1], status.mac[2],
        status.mac[3], status.mac[4], status.mac[5]);
    cJSON_AddStringToObject(json.get(), "mac", mac);
    cJSON_AddStringToObject(json.get(), "address", dotted(status.address).c_str());
    cJSON_AddStringToObject(json.get(), "device", dotted(status.device).c_str());
    cJSON_AddNumberToObject(json.get(), "lease_time_s", status.lease_time_s);
    cJSON_AddBoolToObject(json.get(), "cli_forwarded", status.cli_forwarded);
    cJSON_AddBoolToObject(json.get(), "http_forwarded", status.http_forwarded);
    cJSON_AddNumberToObject(json.get(), "http_port", status.http_port);
    cJSON_AddNumberToObject(json.get(), "dropped", double(status.dropped));
    return json_reply(200, json);
}

Reply set(const std::string& body) {
    Json json(cJSON_ParseWithLength(body.data(), body.size()));
    if(!json || !cJSON_IsObject(json.get())) return error_reply(400, "a JSON object is expected");
    const cJSON* plugged = cJSON_GetObjectItemCaseSensitive(json.get(), "plugged");
    const cJSON* suspended = cJSON_GetObjectItemCaseSensitive(json.get(), "suspended");
    // Both fields are checked before either is applied, so {"plugged":true,"suspended":1} is
    // refused and changes nothing. At least one must be given.
    if((plugged && !cJSON_IsBool(plugged)) || (suspended && !cJSON_IsBool(suspended)) || (!plugged && !suspended)) {
        return error_reply(400, "\"plugged\" and/or \"suspended\", true or false");
    }
    // When both are given, plugging is applied before suspending.
    if(plugged) sim_usb_host_set_plugged(cJSON_IsTrue(plugged));
    if(suspended) sim_usb_host_set_suspended(cJSON_IsTrue(suspended));
    return {200, "{\"result\":\"OK\"}"};
}

Reply resolve(const std::string& query) {
    const std::string key = "name=";
    // The query must begin with "name=", and all that follows is the name, 1 to 255 characters,
    // taken as it stands: "name=a&b" asks for "a&b".
    if(query.rfind(key, 0) != 0 || query.size() == key.size() || query.size() - key.size() > kMaxName) {
        return error_reply(400, "name=NAME expected");
    }
    const std::string name = query.substr(key.size());
    in_addr address{};
    if(!sim_usb_host_resolve(name, &address, kResolveLimitMs)) return error_reply(404, "no answer");
    Json json(cJSON_CreateObject());
    cJSON_AddStringToObject(json.get(), "address", dotted(address).c_str());
    return json_reply(200, json);
}

} // namespace

// The result tells whether the path belongs here, not whether the request succeeded: a wrong
// method still returns true, with a 405. On false `reply` is untouched, so the caller can try
// elsewhere.
bool usb_host_api(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body, Reply* reply) {
    if(path == "/api/usb_host") {
        if(method == "GET") {
            *reply = status_reply();
        } else if(method == "POST") {
            *reply = set(body);
        } else {
            *reply = error_reply(405, "GET or POST");
        }
        return true;
    }
    if(path == "/api/usb_host/resolve") {
        *reply = method == "GET" ? resolve(query) : error_reply(405, "GET");
        return true;
    }
    return false;
}

} // namespace panel
