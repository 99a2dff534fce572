/*
 * The status lights service thread. Requests pass one at a time through the API semaphore, which
 * opens when the link is up (or, after a link failure, so that requests are answered Error).
 * Every request is answered exactly once: the record holds at most one request, and the handler
 * that answers it takes it out.
 */
#include "status_lights.h"

#include <algorithm>
#include <cstdlib>

#include "intercom.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/check.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo/core/semaphore.h"

namespace {

// Carries out callers' requests on one event loop thread and turns them into six-byte commands for
// the intercom. A public call builds a message on its own stack; request() takes the semaphore,
// stores the message's address, sets an event bit and blocks until on_request() has written the
// status. Only the loop's thread uses channel, brightness and shown, so they need no lock. The
// intercom's state callback merely raises a bit, and the event handler then opens the channel or
// marks the link as failed.
constexpr const char* kTag = "StatusLights";
// The wait for a turn, which covers both a link not yet up and another caller's request. The send
// has its own limit, so one call can use up both.
constexpr MivoWait kApiWaitMs = 5000;
constexpr MivoWait kSendTimeoutMs = 5000;
constexpr uint8_t kBrightnessMax = 100;

enum : uint8_t {
    StatusLightsCommandIdRunPreset = 0,
    StatusLightsCommandIdSetBrightness = 1,
};
constexpr size_t kCommandSize = 6;

typedef enum {
    StatusLightsApiMessageTypeSetBrightness = 0,
    StatusLightsApiMessageTypeGetBrightness = 1,
    StatusLightsApiMessageTypeRunPreset = 2,
    StatusLightsApiMessageTypeGetShown = 3,
} StatusLightsApiMessageType;

// Separate bits, since one callback may deliver several events together.
enum {
    StatusLightsCustomEventInit = 1u << 0,
    StatusLightsCustomEventDeinit = 1u << 1,
    StatusLightsCustomEventRequest = 1u << 2,
};

// Lives on the caller's stack and points into the caller's memory. It stays valid only because the
// caller blocks until api_lock is opened.
typedef struct {
    StatusLightsApiMessageType type;
    StatusLightsStatus* status;
    MivoApiLock api_lock;
    // type tells which member is set.
    union {
        StatusLightsBrightness brightness;
        StatusLightsBrightness* brightness_out;
        StatusLightsShown* shown_out;
        struct {
            StatusLightsPreset preset;
            Color color;
        } preset;
    };
} StatusLightsApiMessage;

} // namespace

struct StatusLights {
    MivoEventLoop* event_loop;
    MivoSemaphore* api_semaphore;
    Intercom* intercom;
    IntercomChannel* channel;          /* NULL while the link is not up */
    StatusLightsApiMessage* request;   /* the one request in hand, NULL when none */
    uint8_t brightness;
    StatusLightsShown shown;
    bool api_open;                     /* the semaphore has been opened once */
    // Never cleared: after one failure, later Init events are ignored.
    bool link_failed;
};

namespace {

// Fails at once without a channel instead of using up the timeout. A partial send counts as
// Timeout. The array reference makes the compiler enforce the six-byte length.
StatusLightsStatus send_command(StatusLights* lights, const uint8_t (&command)[kCommandSize]) {
    if(!lights->channel) return StatusLightsStatusError;
    size_t sent = intercom_tx(lights->channel, command, sizeof(command), kSendTimeoutMs);
    return sent == sizeof(command) ? StatusLightsStatusOk : StatusLightsStatusTimeout;
}

StatusLightsStatus handle(StatusLights* lights, StatusLightsApiMessage* message) {
    switch(message->type) {
    case StatusLightsApiMessageTypeSetBrightness: {
        // Clamped and remembered before the send, so GetBrightness returns it whatever the send's
        // result. A request for 150 stores 100 and sends 1, 100, 0, 0, 0, 0.
        lights->brightness = std::min(message->brightness.val, kBrightnessMax);
        const uint8_t command[kCommandSize] = {StatusLightsCommandIdSetBrightness, lights->brightness, 0, 0, 0, 0};
        return send_command(lights, command);
    }
    case StatusLightsApiMessageTypeGetBrightness:
        message->brightness_out->val = lights->brightness;
        return StatusLightsStatusOk;
    case StatusLightsApiMessageTypeRunPreset: {
        const Color& c = message->preset.color;
        // The colour goes out as blue, green, red, alpha: opaque red as a static colour is 0, 1,
        // 0, 0, 255, 255.
        const uint8_t command[kCommandSize] = {StatusLightsCommandIdRunPreset, uint8_t(message->preset.preset),
            c.b, c.g, c.r, c.a};
        const StatusLightsStatus status = send_command(lights, command);
        // Only a fully sent command changes shown, so runs does not count failed attempts.
        if(status == StatusLightsStatusOk) {
            lights->shown.preset = message->preset.preset;
            lights->shown.color = c;
            lights->shown.runs++;
        }
        return status;
    }
    case StatusLightsApiMessageTypeGetShown:
        *message->shown_out = lights->shown;
        return StatusLightsStatusOk;
    }
    mivo_assert(false);
    return StatusLightsStatusError;
}

// Releases the first permit once only. Another release while a request is running would admit a
// second caller, who would overwrite lights->request.
void open_api(StatusLights* lights) {
    if(lights->api_open) return;
    lights->api_open = true;
    mivo_semaphore_release(lights->api_semaphore);
}

void on_request(StatusLights* lights) {
    StatusLightsApiMessage* message = lights->request;
    if(!message) return;
    // Cleared before the semaphore is released, so the next caller finds the slot empty.
    lights->request = nullptr;
    *message->status = handle(lights, message);
    // The status must be written by now, and message must not be touched afterwards: the caller
    // may return and its stack frame be gone.
    mivo_api_lock_unlock(message->api_lock);
    mivo_semaphore_release(lights->api_semaphore);
}

void on_custom_event(uint32_t events, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    // Handled before the request, so that a request delivered in the same callback gets Error
    // instead of using the old channel.
    if(events & StatusLightsCustomEventDeinit) {
        lights->channel = nullptr;
        lights->link_failed = true;
        /* Requests from now on run and get Error, the one in hand included. */
        open_api(lights);
    }
    if(events & StatusLightsCustomEventRequest) on_request(lights);
    // When Init and Deinit arrive together, the failure wins, because link_failed is already set
    // here.
    if((events & StatusLightsCustomEventInit) && !lights->link_failed) {
        mivo_assert(lights->channel == nullptr);
        lights->channel =
            intercom_channel_open(lights->intercom, IntercomChannelIdStatusLights, nullptr, nullptr);
        // Opened after the channel is stored, so the first request finds it.
        open_api(lights);
    }
}

// Leaves the channel to the loop's thread and only raises a bit. Unknown raises none, so callers
// keep waiting at the semaphore; any value other than Ok and Unknown counts as a failure.
void on_intercom_status(const void* value, void* context) {
    auto* lights = static_cast<StatusLights*>(context);
    switch(*static_cast<const uint8_t*>(value)) {
    case IntercomStatusOk: mivo_event_loop_set_custom_event(lights->event_loop, StatusLightsCustomEventInit); break;
    case IntercomStatusUnknown: break;
    default: mivo_event_loop_set_custom_event(lights->event_loop, StatusLightsCustomEventDeinit); break;
    }
}

// Must not be called on the service's own thread: it would wait for a loop that cannot run. After
// a semaphore timeout nothing is left pending, as the message was never stored.
StatusLightsStatus request(StatusLights* lights, StatusLightsApiMessage* message) {
    mivo_check(lights != nullptr);
    if(mivo_semaphore_acquire(lights->api_semaphore, kApiWaitMs) != MivoStatusOk) {
        MIVO_LOG_E(kTag, "Request timed out");
        return StatusLightsStatusTimeout;
    }
    StatusLightsStatus status = StatusLightsStatusError;
    message->status = &status;
    message->api_lock = mivo_api_lock_alloc_locked();
    // Holding the semaphore makes this slot ours. The message must be complete before the event is
    // set.
    lights->request = message;
    mivo_event_loop_set_custom_event(lights->event_loop, StatusLightsCustomEventRequest);
    mivo_api_lock_wait_unlock_and_free(message->api_lock);
    return status;
}

} // namespace

int32_t status_lights_srv(void* context) {
    (void)context;
    // Zeroed memory gives the starting state: no channel, no request, preset Off and no runs.
    auto* lights = static_cast<StatusLights*>(calloc(1, sizeof(StatusLights)));
    mivo_check(lights != nullptr);
    lights->brightness = kBrightnessMax;
    lights->event_loop = mivo_event_loop_alloc();
    // At most one permit and none at the start, so early callers block until open_api().
    lights->api_semaphore = mivo_semaphore_alloc(1, 0);
    lights->intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    mivo_event_loop_set_custom_event_callback(lights->event_loop, on_custom_event, lights);
    mivo_state_subscribe(intercom_get_state(lights->intercom), on_intercom_status, lights);
    // Published last, so whoever opens the record finds the loop, semaphore and intercom in place.
    mivo_record_create(STATUS_LIGHTS_RECORD, lights);
    mivo_event_loop_run(lights->event_loop);
    mivo_crash("StatusLightsSrv returned");
}

StatusLightsStatus status_lights_run_preset(StatusLights* lights, StatusLightsPreset preset, Color color) {
    mivo_check(preset < StatusLightsPresetsCount);
    StatusLightsApiMessage message = {};
    message.type = StatusLightsApiMessageTypeRunPreset;
    message.preset.preset = preset;
    message.preset.color = color;
    return request(lights, &message);
}

StatusLightsStatus status_lights_set_brightness(StatusLights* lights, StatusLightsBrightness brightness) {
    StatusLightsApiMessage message = {};
    message.type = StatusLightsApiMessageTypeSetBrightness;
    message.brightness = brightness;
    return request(lights, &message);
}

// Answered from memory without the link, so it returns Ok even after a link failure. On Timeout,
// out is left unchanged.
StatusLightsStatus status_lights_get_brightness(StatusLights* lights, StatusLightsBrightness* out) {
    mivo_check(out != nullptr);
    StatusLightsApiMessage message = {};
    message.type = StatusLightsApiMessageTypeGetBrightness;
    message.brightness_out = out;
    return request(lights, &message);
}

StatusLightsStatus status_lights_get_shown(StatusLights* lights, StatusLightsShown* out) {
    mivo_check(out != nullptr);
    StatusLightsApiMessage message = {};
    message.type = StatusLightsApiMessageTypeGetShown;
    message.shown_out = out;
    return request(lights, &message);
}
