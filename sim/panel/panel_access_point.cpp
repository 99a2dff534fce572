/*
 * Puts the state of the simulated access point and of the co-processor's radio into one JSON
 * reply, and passes the presence switch on to the access point. Nothing is kept here: each GET
 * asks both modules afresh.
 */
#include "panel/panel_access_point.h"
#include "panel/panel_json.h"

#include <cjson/cJSON.h>

#include <memory>

#include "access_point/access_point.h"
#include "coprocessor/wifi.h"

namespace panel {

namespace {

// Indexed by the wire's security mode (0 open, 1 wpa, 2 wpa2), so the order is fixed; a new name
// also needs the limit of 7 in access_point_reply raised.
const char* const kSecurityNames[] = {"open", "wpa", "wpa2", "wep", "wpa_wpa2_mixed", "wpa3", "wpa3_transition"};


} // namespace

Reply access_point_reply() {
    Json json(cJSON_CreateObject());
    // Two separate snapshots: "present" is the access point's word, "associated" and "ssid" are
    // the radio's, so they need not agree at every moment.
    const SimAccessPointStatus ap = sim_access_point_status();
    const SimWifiStatus radio = sim_coprocessor_wifi_status();
    cJSON_AddBoolToObject(json.get(), "present", ap.present);
    cJSON_AddBoolToObject(json.get(), "associated", radio.associated);
    cJSON_AddStringToObject(json.get(), "ssid", radio.ssid.c_str());
    cJSON* networks = cJSON_AddArrayToObject(json.get(), "networks");
    for(const SimWifiNetwork& net : sim_coprocessor_wifi_networks()) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddStringToObject(item, "ssid", net.ssid.c_str());
        // The mode is a plain byte; 7 or more would index past the table.
        cJSON_AddStringToObject(item, "security", net.security < 7 ? kSecurityNames[net.security] : "unsupported");
        cJSON_AddNumberToObject(item, "rssi", net.rssi);
        cJSON_AddNumberToObject(item, "channel", net.channel);
        // The array owns the item from here on, so it is not freed on its own.
        cJSON_AddItemToArray(networks, item);
    }
    cJSON_AddNumberToObject(json.get(), "frames_from_device", double(ap.frames_from_device));
    cJSON_AddNumberToObject(json.get(), "frames_to_device", double(ap.frames_to_device));
    cJSON_AddNumberToObject(json.get(), "frames_dropped", double(ap.frames_dropped));
    cJSON_AddStringToObject(json.get(), "tap", ap.tap);
    cJSON_AddNumberToObject(json.get(), "frames_to_machine", double(ap.frames_to_machine));
    cJSON_AddNumberToObject(json.get(), "frames_from_machine", double(ap.frames_from_machine));
    cJSON* names = cJSON_AddArrayToObject(json.get(), "names");
    for(const std::string& name : sim_access_point_names()) cJSON_AddItemToArray(names, cJSON_CreateString(name.c_str()));
    cJSON_AddNumberToObject(json.get(), "time_ms", double(sim_access_point_time()));
    cJSON_AddBoolToObject(json.get(), "time_silent", ap.time_silent);
    cJSON_AddNumberToObject(json.get(), "time_requests", double(ap.time_requests));
    char* printed = cJSON_PrintUnformatted(json.get());
    // Printing gives null when memory runs out; the reply is then an empty object, still with
    // status 200.
    Reply reply{200, printed ? printed : "{}"};
    cJSON_free(printed);
    return reply;
}

Reply access_point_control(const Request& request) {
    sim_access_point_set_present(request.present);
    return {200, "{\"result\":\"OK\"}"};
}

} // namespace panel
