/* The Matter switch shows the work phase and a smart-home controller drives the timer by
 * switching it; the status lights show red while working, green while resting. Both run on the
 * timer thread; the only other thread is the one that changes the switch, and it only hands the
 * report over. */
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "zolt_timer_i.h"

namespace {

typedef struct {
    StatusLightsPreset preset;
    Color color; /* b, g, r, a */
} ZoltTimerStatusLightsPreset;

const ZoltTimerStatusLightsPreset kStatusLightsPresets[ZoltTimerStateMax] = {
    {StatusLightsPresetOff, {0, 0, 0, 0}},
    {StatusLightsPresetStaticColor, {0, 0, 150, 255}},
    {StatusLightsPresetStaticColor, {5, 150, 10, 255}},
};

/* Nothing to do for an event: MatterSwitchStateUnknown. */
MatterSwitchState desired_switch(const ZoltTimer* timer, const ZoltTimerEvent* event) {
    switch(event->type) {
    case ZoltTimerEventTypeStateChanged:
        return event->state_changed.state == ZoltTimerStateWork ? MatterSwitchStateOn : MatterSwitchStateOff;
    case ZoltTimerEventTypePaused:
        if(timer->state != ZoltTimerStateWork) return MatterSwitchStateUnknown;
        return event->paused.is_paused ? MatterSwitchStateOff : MatterSwitchStateOn;
    case ZoltTimerEventTypeIntervalEnded: return MatterSwitchStateOff;
    default: return MatterSwitchStateUnknown;
    }
}

void set_switch(ZoltTimer* timer, MatterSwitchState state) {
    if(matter_set_switch_state(timer->matter, state) != MatterStatusOk) {
        MIVO_LOG_E(ZOLT_TIMER_TAG, "Failed to set matter switch state");
        return;
    }
    /* Before the first report the timer does not know the switch yet: it learns it from there. */
    if(timer->matter_switch_state != MatterSwitchStateUnknown) timer->matter_switch_state = state;
}

void on_timer_event_for_switch(const void* message, void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    if(!timer->app_config.is_smart_home_enabled) return;
    MatterSwitchState desired = desired_switch(timer, static_cast<const ZoltTimerEvent*>(message));
    if(desired == MatterSwitchStateUnknown || desired == timer->matter_switch_state) return;
    set_switch(timer, desired);
}

void run_preset(ZoltTimer* timer, ZoltTimerState state) {
    const ZoltTimerStatusLightsPreset& preset = kStatusLightsPresets[state];
    status_lights_run_preset(timer->status_lights, preset.preset, preset.color);
}

void on_timer_event_for_lights(const void* message, void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    const auto* event = static_cast<const ZoltTimerEvent*>(message);
    switch(event->type) {
    case ZoltTimerEventTypeStateChanged: run_preset(timer, event->state_changed.state); break;
    case ZoltTimerEventTypeIntervalEnded: run_preset(timer, ZoltTimerStateIdle); break;
    case ZoltTimerEventTypePaused: run_preset(timer, event->paused.is_paused ? ZoltTimerStateIdle : timer->state); break;
    default: break;
    }
}

/* The state to record, or Unknown for none. */
MatterSwitchState switch_on_rule(ZoltTimer* timer) {
    switch(timer->state) {
    case ZoltTimerStateIdle: zolt_timer_smart_start(timer); break;
    case ZoltTimerStateWork:
        if(timer->is_timer_running) break;
        if(timer->time_elapsed_s > 0) {
            zolt_timer_handle_toggle(timer);
        } else {
            zolt_timer_smart_start(timer);
        }
        break;
    case ZoltTimerStateRest:
        if(timer->is_timer_running) {
            zolt_timer_handle_skip(timer);
        } else if(timer->time_elapsed_s == 0) {
            zolt_timer_smart_start(timer);
            return MatterSwitchStateOff;
        } else {
            zolt_timer_handle_toggle(timer);
            zolt_timer_handle_skip(timer);
        }
        break;
    default: break;
    }
    return MatterSwitchStateUnknown;
}

MatterSwitchState switch_off_rule(ZoltTimer* timer) {
    if(timer->state != ZoltTimerStateIdle) {
        zolt_timer_handle_stop(timer);
        zolt_timer_exit_app(timer);
    }
    return MatterSwitchStateOff;
}

void handle_matter(ZoltTimer* timer, MatterSwitchState reported) {
    if(reported == timer->matter_switch_state) return;
    if(timer->matter_switch_state == MatterSwitchStateUnknown) {
        /* The first report tells the timer where the switch is; it starts nothing. */
        timer->matter_switch_state = reported;
        return;
    }
    /* The switch already is where it was reported: the timer's own events while it follows
     * must not ask it back there. Such an echo would reach the switch after any newer report
     * (a controller switching on and at once off) and overwrite it with the older state. */
    timer->matter_switch_state = reported;
    MatterSwitchState record = MatterSwitchStateUnknown;
    if(reported == MatterSwitchStateOn) record = switch_on_rule(timer);
    if(reported == MatterSwitchStateOff) record = switch_off_rule(timer);
    if(record == MatterSwitchStateUnknown) return;
    timer->matter_switch_state = record;
    if(record != reported) set_switch(timer, record);
}

/* On the thread that changed the switch (the Matter service's), under the switch state's lock:
 * the timer thread may itself be waiting in a Matter call, so this must never wait for it. */
void on_matter_switch(const void* value, void* context) {
    uint8_t state = *static_cast<const uint8_t*>(value);
    mivo_check(state <= MatterSwitchStateOn);
    zolt_timer_handle_matter(static_cast<ZoltTimer*>(context), state);
}

} // namespace

void zolt_timer_smart_home_setup(ZoltTimer* timer) {
    timer->matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
    mivo_pubsub_subscribe(timer->event_pubsub, on_timer_event_for_switch, timer);
    mivo_state_subscribe(matter_get_switch_state(timer->matter), on_matter_switch, timer);
    timer->status_lights = static_cast<StatusLights*>(mivo_record_open(STATUS_LIGHTS_RECORD));
    mivo_pubsub_subscribe(timer->event_pubsub, on_timer_event_for_lights, timer);
}

void zolt_timer_handle_matter(ZoltTimer* timer, uint8_t state) {
    mivo_check(timer != nullptr);
    /* Only the newest report counts: the timer compares it with what it knows, so a change it
     * made itself and hears back is no change, whatever came between. */
    timer->matter_reported.store(state);
    mivo_event_loop_set_custom_event(timer->event_loop, kZoltTimerEventMatter);
}

void zolt_timer_on_custom_event(uint32_t events, void* context) {
    auto* timer = static_cast<ZoltTimer*>(context);
    if(events & kZoltTimerEventMatter) {
        const uint8_t reported = timer->matter_reported.load();
        if(reported != MatterSwitchStateUnknown) handle_matter(timer, MatterSwitchState(reported));
    }
    if(events & kZoltTimerEventLinkUp) zolt_timer_resend_after_link_up(timer);
}
