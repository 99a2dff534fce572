/* Smart home: the Matter node's pairing (fabrics, commissioning window, factory reset) and its
 * on/off switch with the switch's start-up mode. Every failure of the Matter service answers
 * 503 "Smart home unavailable". */
#include <cJSON.h>

#include <atomic>
#include <cinttypes>
#include <cstdlib>
#include <iterator>

#include "http_api_resources.h"
#include "http_api_smart_home_switch.h"
#include "matter.h"
#include "mivo/core/log.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"
#include "mivo_hal_rtc.h"

#define TAG "HttpSmartHome"

namespace {

constexpr const char* kUnavailable = "Smart home unavailable";

constexpr const char* kPairingStatusNames[] = {
    "never_started", "started", "completed_successfully", "failed",
};

/* The Matter service answers a request within its own bounds (5 s for its turn, 5 s to send);
 * a factory reset is waited for a little longer than both. */
constexpr MivoWait kFactoryResetWaitMs = 11000;

Matter* open_matter(NetkitConnection* c) {
    auto* matter = static_cast<Matter*>(http_api_record_open(MATTER_RECORD));
    if(matter == nullptr) http_reply_error(c, 503, kUnavailable);
    return matter;
}

void close_matter() {
    http_api_record_close(MATTER_RECORD);
}

void reply_body(NetkitConnection* c, char* text) {
    if(text == nullptr) return http_reply_error(c, 500, "Out of memory");
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "%s\n", text);
    cJSON_free(text);
}

void get_pairing(Matter* matter, NetkitConnection* c) {
    MatterCommissionedFabrics fabrics = {};
    if(matter_get_commissioned_fabrics(matter, &fabrics) != MatterStatusOk ||
        fabrics.last_status > MatterCommissioningStatusFailed) {
        return http_reply_error(c, 503, kUnavailable);
    }
    cJSON* json = cJSON_CreateObject();
    cJSON_AddNumberToObject(json, "fabric_count", fabrics.count);
    cJSON* latest = cJSON_AddObjectToObject(json, "latest_pairing_status");
    cJSON_AddStringToObject(latest, "value", kPairingStatusNames[fabrics.last_status]);
    if(fabrics.last_status_at != 0) cJSON_AddNumberToObject(latest, "timestamp", double(fabrics.last_status_at / 1000));
    char* text = cJSON_PrintUnformatted(json);
    cJSON_Delete(json);
    reply_body(c, text);
}

void open_window(Matter* matter, NetkitConnection* c) {
    auto* info = static_cast<MatterCommissioningInfo*>(calloc(1, sizeof(MatterCommissioningInfo)));
    if(matter_enable_commissioning(matter, info) != MatterStatusOk) {
        free(info);
        return http_reply_error(c, 503, kUnavailable);
    }
    info->qr_code[sizeof(info->qr_code) - 1] = '\0';
    info->manual_code[sizeof(info->manual_code) - 1] = '\0';
    char until[24];
    const uint64_t until_ms = mivo_hal_rtc_get_timestamp_ms() + uint64_t(info->window_duration_s) * 1000u;
    snprintf(until, sizeof(until), "%" PRIu64, until_ms);
    cJSON* json = cJSON_CreateObject();
    cJSON_AddStringToObject(json, "available_until", until);
    cJSON_AddStringToObject(json, "qr_code", info->qr_code);
    cJSON_AddStringToObject(json, "manual_code", info->manual_code);
    free(info);
    char* text = cJSON_PrintUnformatted(json);
    cJSON_Delete(json);
    reply_body(c, text);
}

/* A factory reset does not come back when it was sent: the service announces the reboot on its
 * channel and restarts the device 2.5 s later. So the call runs on a thread of its own and the
 * web server waits, bounded, for either the announcement (the reply then leaves before the
 * restart) or the call's failure. Whoever lets go last frees the shared state. */
struct FactoryReset {
    Matter* matter;
    MivoSemaphore* signal;
    std::atomic<bool> will_reboot{false};
    std::atomic<bool> returned{false};
    std::atomic<MatterStatus> status{MatterStatusTimeout};
    std::atomic<uint32_t> holders{2};
};

void factory_reset_release(FactoryReset* reset) {
    if(reset->holders.fetch_sub(1) != 1) return;
    mivo_semaphore_free(reset->signal);
    delete reset;
}

void on_matter_event(const void* message, void* context) {
    auto* reset = static_cast<FactoryReset*>(context);
    if(static_cast<const MatterEvent*>(message)->type != MatterEventTypeWillReboot) return;
    if(!reset->will_reboot.exchange(true)) mivo_semaphore_release(reset->signal);
}

int32_t factory_reset_thread(void* context) {
    auto* reset = static_cast<FactoryReset*>(context);
    reset->status = matter_factory_reset(reset->matter);
    reset->returned = true;
    mivo_semaphore_release(reset->signal);
    factory_reset_release(reset);
    return 0;
}

void on_factory_reset_thread_state(MivoThread* thread, MivoThreadState state, void*) {
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

void factory_reset(Matter* matter, NetkitConnection* c) {
    auto* reset = new FactoryReset();
    reset->matter = matter;
    reset->signal = mivo_semaphore_alloc(2, 0);
    MivoPubSubSubscription* subscription = mivo_pubsub_subscribe(matter_get_pubsub(matter), on_matter_event, reset);
    MivoThread* thread = mivo_thread_alloc_ex("HttpMatterReset", 2048, factory_reset_thread, reset);
    mivo_thread_set_state_callback(thread, on_factory_reset_thread_state);
    mivo_thread_start(thread);
    const bool woken = mivo_semaphore_acquire(reset->signal, kFactoryResetWaitMs) == MivoStatusOk;
    mivo_pubsub_unsubscribe(matter_get_pubsub(matter), subscription);
    /* A call that came back without announcing a reboot has failed, whatever it returned. */
    const bool sent = woken && reset->will_reboot && !(reset->returned && reset->status != MatterStatusOk);
    factory_reset_release(reset);
    if(sent) {
        MIVO_LOG_I(TAG, "Matter factory reset: the device restarts");
        http_api_reply_ok(c);
    } else {
        http_reply_error(c, 503, kUnavailable);
    }
}

bool on_pairing(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage*, void*) {
    if(!mivo_string_empty(rest)) return false;
    Matter* matter = open_matter(c);
    if(matter == nullptr) return true;
    if(method == HttpMethodGet) {
        get_pairing(matter, c);
    } else if(method == HttpMethodPost) {
        open_window(matter, c);
    } else {
        factory_reset(matter, c);
    }
    close_matter();
    return true;
}

void get_switch(Matter* matter, NetkitConnection* c) {
    uint8_t state = MatterSwitchStateUnknown;
    mivo_state_get(matter_get_switch_state(matter), &state);
    if(state != MatterSwitchStateOn && state != MatterSwitchStateOff) return http_reply_error(c, 503, kUnavailable);
    netkit_http_reply(c, 200, HTTP_HEADERS_JSON, "{\"state\":%s}\n", state == MatterSwitchStateOn ? "true" : "false");
}

void set_switch(Matter* matter, NetkitConnection* c, const HttpApiSwitchRequest& request) {
    if(request.has_state &&
        matter_set_switch_state(matter, request.on ? MatterSwitchStateOn : MatterSwitchStateOff) != MatterStatusOk) {
        return http_reply_error(c, 503, kUnavailable);
    }
    if(request.has_startup && matter_set_switch_startup_mode(matter, request.startup) != MatterStatusOk) {
        return http_reply_error(c, 503, kUnavailable);
    }
    http_api_reply_ok(c);
}

bool on_switch(MivoString* rest, HttpMethod method, NetkitConnection* c, NetkitHttpMessage* hm, void*) {
    if(!mivo_string_empty(rest)) return false;
    /* A request that asks for nothing valid is refused whether or not the node is there. */
    HttpApiSwitchRequest request = {};
    if(method == HttpMethodPost && !http_api_smart_home_parse_switch(hm->body.buf, hm->body.len, &request)) {
        http_api_reply_bad_request(c);
        return true;
    }
    Matter* matter = open_matter(c);
    if(matter == nullptr) return true;
    if(method == HttpMethodGet) {
        get_switch(matter, c);
    } else {
        set_switch(matter, c, request);
    }
    close_matter();
    return true;
}

const HttpHandler kChildren[] = {
    http_api_child("pairing", HttpMethodGet | HttpMethodPost | HttpMethodDelete, on_pairing),
    http_api_child("switch", HttpMethodGet | HttpMethodPost, on_switch),
};

} // namespace

void* http_api_smart_home_ctx_alloc(void) {
    return http_api_list_ctx_alloc(kChildren, std::size(kChildren));
}
