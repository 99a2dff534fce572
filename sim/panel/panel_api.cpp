/*
 * Answers the panel's JSON API. api_handle offers a call to the USB host and smart-home handlers
 * first, then has request_parse turn it into a Request and picks the answer by its resource. Reads
 * build a cJSON tree from the simulator's current state; most writes call the simulator and answer
 * ok(). No mutable state is kept here: even the link's health is worked out anew for each request,
 * from the phase and the ticks the co-processor reports.
 */
#include "panel/panel_api.h"
#include "panel/panel_json.h"

#include <cjson/cJSON.h>

#include <memory>

#include "coprocessor/coprocessor.h"
#include "kernel/kernel.h"
#include "panel/panel_access_point.h"
#include "panel/panel_matter.h"
#include "panel/panel_audio.h"
#include "panel/panel_boot.h"
#include "panel/panel_controls.h"
#include "panel/panel_events.h"
#include "panel/panel_log.h"
#include "panel/panel_phone.h"
#include "panel/panel_usb_host.h"
#include "panel/panel_switch.h"

namespace panel {

namespace {

// state() indexes kFaultNames with every fault number, so a missing name would be read past the
// table's end. Only the count is checked; the order has to be kept by hand.
static_assert(kFaultCount == SimCoprocessorFaultCount, "one name per fault switch");

/* The device gives the co-processor 2 s to answer its handshake: a co-processor still in reset,
 * in its handshake or settling 3 s after that phase began is not coming up. */
constexpr KernelTick kStartTicks = 3000;
/* The device sends a heartbeat every 5 s whatever else it sends: after two missed, and some, the
 * device has stopped talking. */
constexpr KernelTick kSilentTicks = 12000;



Reply ok() {
    return {200, "{\"result\":\"OK\"}"};
}

// Indexed by the co-processor's phase in state(): the order has to follow the phase enum, and a
// new phase needs a name here.
const char* const kPhaseNames[] = {"off", "reset", "bootloader", "handshake", "settling", "framed"};

// The caller owns the returned tree, as with clock_json and boot_json: state() hangs it into its
// own reply, while api_handle wraps it in Json when it is the whole answer.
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

// `state` points at string literals and needs no freeing. `reason` is empty only when the link is
// up.
struct Health {
    const char* state; /* "up", "starting" or "down" */
    std::string reason;
};

/* How the link looks from the co-processor's end: whether the device talks to it. */
Health link_health(const SimCoprocessorStatus& status, KernelTick now) {
    KernelTick in_phase = now - status.phase_tick;
    switch(status.phase) {
    case SimCoprocessorPhaseOff: return {"down", "the co-processor is not running"};
    case SimCoprocessorPhaseBootloader: return {"down", "the co-processor sits in its bootloader"};
    case SimCoprocessorPhaseReset:
        // The limit itself still counts as starting: 3000 ticks give "starting", 3001 give "down"
        // with "3 s", as the division drops the rest.
        if(in_phase <= kStartTicks) return {"starting", "the co-processor is held in reset"};
        return {"down", "the co-processor has been held in reset for " + std::to_string(in_phase / 1000) + " s"};
    case SimCoprocessorPhaseHandshake:
    case SimCoprocessorPhaseSettling:
        if(in_phase <= kStartTicks) return {"starting", "handshake"};
        return {"down", "no handshake with the device " + std::to_string(in_phase / 1000) +
                            " s after the co-processor booted"};
    case SimCoprocessorPhaseFramed: {
        // Silence counts from the later of the last frame and the start of framing, so a frame
        // from before a restart is not held against the device. With framing begun at tick 20000
        // and the last frame at 15000, the link stays up through tick 32000 and is down from
        // 32001.
        KernelTick last = status.last_frame_tick > status.phase_tick ? status.last_frame_tick : status.phase_tick;
        KernelTick silent = now - last;
        if(silent <= kSilentTicks) return {"up", ""};
        return {"down", "no frame from the device for " + std::to_string(silent / 1000) + " s"};
    }
    }
    // Reached only by a phase without a case. The switch has no default, so a compiler can warn
    // when the enum grows.
    return {"down", "unknown phase"};
}

cJSON* boot_json() {
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "id", boot_id());
    cJSON_AddNumberToObject(json, "number", boot_number());
    return json;
}

Reply state() {
    // The root owns all that is added below, the helpers' trees included, so releasing it frees
    // the whole reply.
    Json json(cJSON_CreateObject());
    cJSON_AddItemToObject(json.get(), "boot", boot_json());
    KernelTick now = kernel_tick();
    cJSON_AddItemToObject(json.get(), "clock", clock_json());
    SimCoprocessorStatus status = sim_coprocessor_status();
    Health health = link_health(status, now);
    cJSON* link = cJSON_AddObjectToObject(json.get(), "link");
    cJSON_AddStringToObject(link, "state", health.state);
    cJSON_AddStringToObject(link, "reason", health.reason.c_str());
    cJSON_AddStringToObject(link, "phase", kPhaseNames[status.phase]);
    cJSON_AddNumberToObject(link, "boots", status.boots);
    cJSON_AddNumberToObject(link, "frames_received", status.frames_received);
    cJSON_AddNumberToObject(link, "bad_frames", status.bad_frames);
    cJSON_AddNumberToObject(link, "heartbeats_received", status.heartbeats_received);
    cJSON_AddNumberToObject(link, "frames_sent", status.frames_sent);
    cJSON_AddNumberToObject(link, "device_channels", status.device_ready_mask);
    cJSON_AddNumberToObject(json.get(), "switch", sim_coprocessor_switch_position());
    cJSON_AddItemToObject(json.get(), "lights", lights_json());
    cJSON* faults = cJSON_AddObjectToObject(json.get(), "faults");
    for(int f = 0; f < SimCoprocessorFaultCount; f++) {
        cJSON_AddBoolToObject(faults, kFaultNames[f], sim_coprocessor_fault(SimCoprocessorFault(f)));
    }
    return json_reply(200, json);
}

// The log and the key reports share these fields, so a client follows both in the same way: it
// sends `next` and `boot` back as the next request's `from` and `boot`. Numbers in cJSON are
// doubles, which hold these counts exactly up to 2 to the power of 53.
void add_position(cJSON* json, uint64_t from, uint64_t next, bool reset) {
    cJSON_AddNumberToObject(json, "boot", boot_id());
    cJSON_AddNumberToObject(json, "from", double(from));
    cJSON_AddNumberToObject(json, "next", double(next));
    cJSON_AddBoolToObject(json, "reset", reset);
}

Reply log(const Request& request) {
    LogChunk chunk = log_read(request.from, request.boot);
    Json json(cJSON_CreateObject());
    add_position(json.get(), chunk.from, chunk.next, chunk.reset);
    cJSON_AddStringToObject(json.get(), "text", chunk.text.c_str());
    return json_reply(200, json);
}

Reply events(const Request& request) {
    KeyReports reports = events_read(request.from, request.boot);
    Json json(cJSON_CreateObject());
    add_position(json.get(), reports.from, reports.next, reports.reset);
    cJSON* list = cJSON_AddArrayToObject(json.get(), "events");
    for(const KeyReport& r : reports.reports) {
        cJSON* item = cJSON_CreateObject();
        cJSON_AddNumberToObject(item, "number", double(r.number));
        cJSON_AddNumberToObject(item, "tick", r.tick);
        cJSON_AddStringToObject(item, "text", r.text.c_str());
        cJSON_AddBoolToObject(item, "delivered", r.delivered);
        cJSON_AddItemToArray(list, item);
    }
    return json_reply(200, json);
}

Reply key(const Request& request) {
    // The cast is direct, so request.key has to carry the button enum's own numbers.
    auto button = SimCoprocessorButton(request.key);
    // A click passes both tests and so sends a press, then a release, with no wait between them; a
    // press passes only the first test and a release only the second.
    if(request.action != KeyAction::Release) sim_coprocessor_button(button, true);
    if(request.action != KeyAction::Press) sim_coprocessor_button(button, false);
    return ok();
}

Reply advance(const Request& request) {
    // Refused before anything changes: only a stepped clock can be moved by hand.
    if(kernel_clock_mode() != KernelClockStepped) return error_reply(409, "the clock is not stepped");
    kernel_clock_advance(KernelTick(request.ticks));
    // Reads the clock again after the advance, so the reply carries the kernel's own tick and not
    // a sum made here.
    Json json(clock_json());
    return json_reply(200, json);
}

} // namespace

// on_api has already turned HEAD into GET and limited the body's size. The server runs many
// workers, so calls may overlap; each one works on its own Request and Reply.
Reply api_handle(const std::string& method, const std::string& path, const std::string& query,
    const std::string& body) {
    Reply usb_host_reply;
    // True means the handler has taken the call and its reply is the answer; otherwise the call
    // goes on to the next one.
    if(usb_host_api(method, path, query, body, &usb_host_reply)) return usb_host_reply;
    Reply matter_reply;
    if(matter_api(method, path, body, &matter_reply)) return matter_reply;
    Request request;
    Reply refused{};
    // On false, `refused` holds the error to send. The cases below rely on this step and do not
    // check the request's fields again.
    if(!request_parse(method, path, query, body, &request, &refused)) return refused;
    switch(request.resource) {
    case Resource::State: return state();
    case Resource::Lights: return json_reply(200, Json(lights_json()));
    case Resource::Log: return log(request);
    case Resource::Events: return events(request);
    case Resource::Key: return key(request);
    case Resource::Switch: sim_panel_switch_move(request.position); return ok();
    // The API's range for delta, -32768 to 32767, is exactly that of int16_t, so the cast loses
    // nothing within it.
    case Resource::Encoder: sim_coprocessor_encoder(int16_t(request.delta)); return ok();
    case Resource::Fault: sim_coprocessor_set_fault(SimCoprocessorFault(request.fault), request.on); return ok();
    case Resource::Advance: return advance(request);
    case Resource::Audio: return audio_reply(request.from);
    case Resource::World: return world_reply();
    case Resource::Oled: return oled_reply();
    case Resource::Light:
    case Resource::Battery:
    case Resource::Usb: return control_reply(request);
    case Resource::AccessPoint: return access_point_reply();
    case Resource::AccessPointPresent: return access_point_control(request);
    case Resource::Phone: return phone_reply();
    case Resource::PhoneAction: return phone_action(request);
    case Resource::BleFault: return ble_fault(request);
    }
    // Reached only by a resource without a case above; what request_parse refuses has already
    // returned.
    return error_reply(404, "no such resource");
}

} // namespace panel
