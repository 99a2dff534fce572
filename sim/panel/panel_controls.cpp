/*
 * Reads and sets the simulated light, battery and USB cable, and reports the back display's
 * settings. The reply functions query the board and power models on each call and keep nothing
 * here, so a change made through control_reply shows up only as far as the models report it.
 * control_reply expects a request that is already parsed and picks the model call by its resource.
 */
#include "panel/panel_controls.h"
#include "panel/panel_json.h"

#include <cjson/cJSON.h>

#include <memory>

#include "board/bh1730.h"
#include "board/ssd1320.h"
#include "board/ssd1320_tearing.h"
#include "power/power_world.h"

namespace panel {

namespace {

/* Daylight through a window: the share of infrared the sensor sees of the panel's light. */
constexpr float kDaylightIrRatio = 0.2f;


/* The charger's CHG_STAT codes, as a person reads them. */
const char* charging_text(uint8_t chg_stat) {
    // Code 5 has no text of its own and reads "unknown", as does anything above 7.
    switch(chg_stat) {
    case 0: return "not charging";
    case 1: return "trickle charge";
    case 2: return "pre-charge";
    case 3: return "fast charge";
    case 4: return "taper charge";
    case 6: return "top-off";
    case 7: return "charged";
    default: return "unknown";
    }
}

Reply ok() {
    return {200, "{\"result\":\"OK\"}"};
}

} // namespace

Reply world_reply() {
    // Zeroed first, then filled in one call. The lux, charge and plugged values come from separate
    // calls, so they can belong to a slightly different moment than the voltages and currents.
    SimPowerReadings readings{};
    sim_power_readings(&readings);
    Json json(cJSON_CreateObject());
    cJSON* light = cJSON_AddObjectToObject(json.get(), "light");
    cJSON_AddNumberToObject(light, "lux", sim_bh1730_lux());
    cJSON_AddNumberToObject(light, "ir_ratio", sim_bh1730_ir_ratio());
    cJSON* battery = cJSON_AddObjectToObject(json.get(), "battery");
    cJSON_AddBoolToObject(battery, "present", readings.battery_present);
    cJSON_AddNumberToObject(battery, "charge", sim_power_charge());
    // Codes 1 to 6 count as charging. 0 (not charging) and 7 (charged) do not, so a full battery
    // on the cable gives "charging": false with "charger": "charged".
    bool charging = readings.chg_stat >= 1 && readings.chg_stat <= 6;
    cJSON_AddBoolToObject(battery, "charging", charging);
    cJSON_AddStringToObject(battery, "charger", charging_text(readings.chg_stat));
    cJSON_AddNumberToObject(battery, "vbat_mv", readings.vbat_mv);
    cJSON_AddNumberToObject(battery, "ibat_ma", readings.ibat_ma);
    cJSON* usb = cJSON_AddObjectToObject(json.get(), "usb");
    cJSON_AddBoolToObject(usb, "plugged", sim_power_usb_plugged());
    cJSON_AddNumberToObject(usb, "vbus_mv", readings.vbus_mv);
    cJSON_AddNumberToObject(usb, "ibus_ma", readings.ibus_ma);
    char* text = cJSON_PrintUnformatted(json.get());
    Reply reply{200, text ? text : "{}"};
    // The printed text is a separate allocation that the Json owner does not cover; the Reply
    // already has its own copy.
    cJSON_free(text);
    return reply;
}

Reply oled_reply() {
    SimSsd1320Status status = sim_ssd1320_status();
    Json json(cJSON_CreateObject());
    cJSON_AddNumberToObject(json.get(), "contrast", status.contrast);
    cJSON_AddBoolToObject(json.get(), "display_on", status.display_on);
    cJSON_AddBoolToObject(json.get(), "panel_supply", status.panel_supply);
    cJSON_AddNumberToObject(json.get(), "tearing_pulses", sim_ssd1320_tearing_pulses());
    char* text = cJSON_PrintUnformatted(json.get());
    Reply reply{200, text ? text : "{}"};
    cJSON_free(text);
    return reply;
}

Reply control_reply(const Request& request) {
    switch(request.resource) {
    case Resource::Light: sim_bh1730_set_light(float(request.lux), kDaylightIrRatio); return ok();
    case Resource::Battery:
        // Each part applies only if its flag says the request carried it: a request with just a
        // charge leaves the battery in or out as it was.
        if(request.set_present) sim_power_set_battery_present(request.present);
        if(request.set_charge) sim_power_set_charge(float(request.charge));
        return ok();
    case Resource::Usb:
        // Asking for the state the cable is already in succeeds without calling the model, so
        // repeating a request does not plug the cable in a second time.
        if(request.plugged == sim_power_usb_plugged()) return ok();
        if(request.plugged) {
            sim_power_plug_usb(1);
        } else {
            sim_power_unplug_usb();
        }
        return ok();
    default: return error_reply(404, "no such resource");
    }
}

} // namespace panel
