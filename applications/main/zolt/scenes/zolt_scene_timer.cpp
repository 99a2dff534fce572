/* The running timer: the indicator and the time on the front, the mirror card on the back, the
 * countdown sounds, pause, skip and +/-5 minutes.
 *
 * Timer events arrive on the timer's thread under its channel lock: their values are stored in
 * atomics and a custom event is posted without waiting (ticks coalesce), so the timer thread
 * never waits on the app. */
#include <atomic>

#include "pause_overlay.h"
#include "timer_indicator.h"
#include "timer_label.h"
#include "zolt_app_i.h"
#include "zolt_scenes.h"

namespace {

// A custom theme's label cycles through 5 s shown and 15 s hidden. on_show_label_timer tells the
// two phases apart by the timer's interval, so these values must differ.
constexpr uint32_t kShowLabelMs = 5000;
constexpr uint32_t kHideLabelMs = 15000;
constexpr int32_t kAddMinutes = 5;

// The three groups are positional: background animation, progress animation, foreground image.
const TimerIndicatorPreset kWorkPreset = {
    {ZOLT_ASSETS "animations/particles_zolt_41x16.anim"},
    {ZOLT_ASSETS "lottie/progress_zolt_41x16.json", TimerIndicatorProgressDirectionHorizontal, 0, 38},
    {ZOLT_ASSETS "images/indicator_zolt_41x16.image"},
};
const TimerIndicatorPreset kRestPreset = {
    {ZOLT_ASSETS "animations/particles_rest_41x16.anim"},
    {ZOLT_ASSETS "lottie/progress_rest_41x16.json", TimerIndicatorProgressDirectionVertical, 0, 22},
    {ZOLT_ASSETS "images/indicator_rest_41x16.image"},
};
// Infinite mode has no end to measure progress against, so this preset carries one wide animation
// and leaves the progress and image paths null.
const TimerIndicatorPreset kWorkBigPreset = {
    {ZOLT_ASSETS "animations/indicator_zolt_72x16.anim"},
    {nullptr, TimerIndicatorProgressDirectionHorizontal, 0, 0},
    {nullptr},
};
// Played once when a run leaves infinite mode for a counting one; see on_state_changed.
const TimerIndicatorTransition kInfToSimple = {ZOLT_ASSETS "animations/indicator_zolt_transition_72x16.anim", 666,
    70, 39};
/* r, g, b */
const TimerLabelPreset kWorkLabel = {{{119, 96, 255, 255}, {57, 41, 139, 255}}};
const TimerLabelPreset kRestLabel = {{{135, 194, 62, 255}, {68, 99, 29, 255}}};

// The plain fields belong to the app thread and the atomics at the end are the mailbox of the
// timer thread. The subscription and the label timer both hold a pointer to this block, so they
// must end before the scene gives it up.
typedef struct {
    ZoltApp* app;
    TimerIndicator* timer_indicator;
    TimerLabel* timer_label;
    PauseOverlay* pause_overlay;
    MivoPubSub* timer_pubsub;
    MivoPubSubSubscription* timer_sub;
    MivoEventLoopTimer* show_label_timer;
    // Its path points into the string of app->theme, so apply_theme has to fill it again after the
    // theme changes.
    TimerIndicatorPreset custom_preset;
    // ZoltTimerModeMax stands for "no mode known yet".
    ZoltTimerMode timer_mode;
    // The mode before the latest change, kept so that on_state_changed can see a move out of
    // infinite mode.
    ZoltTimerMode prev_timer_mode;
    ZoltTimerState timer_state;
    uint32_t time_elapsed_s;
    uint32_t time_remaining_s;
    bool is_custom_theme;
    bool is_paused;
    bool is_force_ended;
    /* Written on the timer thread, taken on the app thread. */
    std::atomic<uint64_t> tick;            /* elapsed << 32 | remaining */
    // True while a tick event is queued and not yet handled; it keeps at most one tick in the
    // queue.
    std::atomic<bool> tick_pending;
    // Holds the newest value only. If two changes come before the app handles the first, both
    // events read the second value.
    std::atomic<uint8_t> mode_changed;     /* new mode */
    std::atomic<uint8_t> state_changed;
    std::atomic<bool> interval_forced;
    std::atomic<bool> paused;
} TimerData;

TimerData* data_of(ZoltApp* app) {
    return static_cast<TimerData*>(scene_manager_get_scene_data(app->scene_manager, ZoltAppSceneIdTimer));
}

/* Timer thread, under the channel lock. */
void on_timer_event(const void* message, void* context) {
    auto* data = static_cast<TimerData*>(context);
    const auto* event = static_cast<const ZoltTimerEvent*>(message);
    switch(event->type) {
    case ZoltTimerEventTypeTick:
        // Both counts go into one 64-bit store, so the reader can't pair the elapsed time of one
        // tick with the remaining time of another. With 90 s elapsed and 1410 s left, the upper
        // half is 90 and the lower half 1410.
        data->tick.store((uint64_t(event->tick.time_elapsed_s) << 32) | event->tick.time_remaining_s);
        // The exchange returns the old flag, so a tick posts an event only if none is waiting;
        // later ticks just replace the value. If posting fails the flag must go back to false, or
        // no further tick would be posted.
        if(!data->tick_pending.exchange(true)) {
            if(!zolt_post_custom_event(data->app, ZoltCustomEventTimerTick)) data->tick_pending.store(false);
        }
        break;
    case ZoltTimerEventTypeModeChanged:
        // The value is stored before its event is posted, so the handler finds it in place. The
        // cases below keep the same order.
        data->mode_changed.store(event->mode_changed.mode);
        zolt_post_custom_event(data->app, ZoltCustomEventTimerModeChanged);
        break;
    case ZoltTimerEventTypeStateChanged:
        data->state_changed.store(event->state_changed.state);
        zolt_post_custom_event(data->app, ZoltCustomEventTimerStateChanged);
        break;
    case ZoltTimerEventTypeIntervalEnded:
        data->interval_forced.store(event->interval_ended.is_forced);
        zolt_post_custom_event(data->app, ZoltCustomEventTimerIntervalEnded);
        break;
    case ZoltTimerEventTypePaused:
        data->paused.store(event->paused.is_paused);
        zolt_post_custom_event(data->app, ZoltCustomEventTimerPaused);
        break;
    default: break;
    }
}

// True for work under a custom theme, where the label would cover the user's picture: it then gets
// a background and is hidden part of the time. Rest and the default theme keep a steady label.
bool label_tweaks(const TimerData* data) {
    return data->is_custom_theme && data->timer_state == ZoltTimerStateWork;
}

// Pass one of the two label constants, since the interval set here is also the record of the
// current phase.
void start_show_label_timer(TimerData* data, uint32_t ms) {
    mivo_event_loop_timer_start(data->show_label_timer, ms);
}

// The timer is one-shot and starts itself again with the other interval. After a 15000 ms wait the
// label was hidden, so it is shown and 5000 ms are set; when those end it is hidden and 15000 ms
// are set again.
void on_show_label_timer(void* context) {
    auto* data = static_cast<TimerData*>(context);
    ZoltApp* app = data->app;
    const bool was_hidden = mivo_event_loop_timer_get_interval(data->show_label_timer) == kHideLabelMs;
    gui_lock(app->gui);
    if(was_hidden) {
        timer_label_show(data->timer_label, true);
    } else {
        timer_label_hide(data->timer_label, true);
    }
    gui_unlock(app->gui);
    start_show_label_timer(data, was_hidden ? kShowLabelMs : kHideLabelMs);
}

// Clears the preset and fills the one path that matches the file type, leaving the other two
// empty. It changes data only: the indicator receives the preset from on_state_changed.
void apply_theme(TimerData* data) {
    ZoltApp* app = data->app;
    data->is_custom_theme = !zolt_theme_is_default(app->theme);
    data->custom_preset = {};
    if(!data->is_custom_theme) return;
    const char* path = mivo_string_get_cstr(app->theme->bg_path);
    switch(app->theme->bg_type) {
    case ZoltThemeFileTypeImage: data->custom_preset.foreground_config.image_path = path; break;
    case ZoltThemeFileTypeAnim: data->custom_preset.background_config.anim_path = path; break;
    case ZoltThemeFileTypeLottieAnim: data->custom_preset.progress_config.lottie_path = path; break;
    default: mivo_crash("Invalid ZoltThemeFileType value");
    }
}

// A running work phase raises the priority and keeps the front display from blanking; rest, idle
// and pause undo both. It reads timer_state and is_paused, so callers update those first.
void update_priority_and_blanking(TimerData* data) {
    const bool working = data->timer_state == ZoltTimerStateWork && !data->is_paused;
    zolt_set_priority(data->app, working);
    zolt_set_front_display_blanking(data->app, !working);
}

void on_tick(TimerData* data) {
    ZoltApp* app = data->app;
    // The flag is cleared before the value is read. A tick that lands in between then posts a new
    // event; in the reverse order it would see the flag still set, post nothing, and its value
    // would wait for the next tick.
    data->tick_pending.store(false);
    const uint64_t tick = data->tick.load();
    data->time_elapsed_s = uint32_t(tick >> 32);
    // The cast keeps the lower 32 bits, which hold the remaining seconds.
    data->time_remaining_s = uint32_t(tick);
    const uint32_t elapsed = data->time_elapsed_s;
    const uint32_t remaining = data->time_remaining_s;
    char footer[16];
    // Hours appear from 3600 s on: 1499 gives "24:59", 3600 gives "1:00:00" and 3661 gives
    // "1:01:01".
    if(remaining < 3600) {
        snprintf(footer, sizeof(footer), "%02lu:%02lu", (unsigned long)(remaining / 60), (unsigned long)(remaining % 60));
    } else {
        snprintf(footer, sizeof(footer), "%lu:%02lu:%02lu", (unsigned long)(remaining / 3600),
            (unsigned long)(remaining / 60 % 60), (unsigned long)(remaining % 60));
    }
    gui_lock(app->gui);
    const uint32_t total = elapsed + remaining;
    // Progress is the share of the run already done: 300 s elapsed with 900 s left gives 0.25. A
    // total of zero gives 0 and avoids the division.
    timer_indicator_set_progress(data->timer_indicator, total ? float(elapsed) / float(total) : 0.0f);
    timer_label_set_time(data->timer_label, remaining);
    mirror_card_set_footer_primary_text(app->timer_card, footer);
    // A label hidden by the cycle comes back for the last three seconds. The 5 s set below outlast
    // them, so the cycle doesn't hide it again before zero.
    if(label_tweaks(data) && remaining == 3) timer_label_show(data->timer_label, true);
    gui_unlock(app->gui);
    if(label_tweaks(data) && remaining == 3) start_show_label_timer(data, kShowLabelMs);
    // Counting modes tick at 3, 2 and 1 s left and play the finish sound at 0.
    if(data->timer_mode != ZoltTimerModeInfinite) {
        if(remaining >= 1 && remaining <= 3) audio_play_file(app->audio, ZOLT_ASSETS "sounds/countdown_tick.snd");
        if(remaining == 0) audio_play_file(app->audio, ZOLT_ASSETS "sounds/countdown_finish.snd");
    }
}

// Besides the two mode fields it sets what depends on the mode alone: an infinite run has no
// remaining time to show, so its label and the card's footer are hidden.
void on_mode_changed(TimerData* data) {
    ZoltApp* app = data->app;
    data->prev_timer_mode = data->timer_mode;
    data->timer_mode = ZoltTimerMode(data->mode_changed.load());
    // No mode means nothing to show, so the widgets keep their state.
    if(data->timer_mode == ZoltTimerModeMax) return;
    const bool counting = data->timer_mode != ZoltTimerModeInfinite;
    gui_lock(app->gui);
    if(counting) {
        timer_label_show(data->timer_label, false);
    } else {
        timer_label_hide(data->timer_label, false);
    }
    mirror_card_set_show_footer(app->timer_card, counting);
    gui_unlock(app->gui);
}

// Chooses the look of the new phase from state, theme and mode, so the mode has to be handled
// first. For a state other than work or rest the pointers stay null and the widgets are left as
// they are, but priority and blanking are still updated.
void on_state_changed(TimerData* data) {
    ZoltApp* app = data->app;
    data->timer_state = ZoltTimerState(data->state_changed.load());
    const TimerIndicatorPreset* preset = nullptr;
    const TimerIndicatorTransition* transition = nullptr;
    const TimerLabelPreset* label = nullptr;
    if(data->timer_state == ZoltTimerStateWork) {
        if(data->is_custom_theme) {
            preset = &data->custom_preset;
        } else {
            preset = data->timer_mode == ZoltTimerModeInfinite ? &kWorkBigPreset : &kWorkPreset;
            // Needs a direct step from infinite to counting. In a fresh counting run the previous
            // mode is ZoltTimerModeMax, so the preset is set without a transition.
            if(data->timer_mode != ZoltTimerModeInfinite && data->prev_timer_mode == ZoltTimerModeInfinite) {
                transition = &kInfToSimple;
            }
        }
        label = &kWorkLabel;
    } else if(data->timer_state == ZoltTimerStateRest) {
        preset = &kRestPreset;
        label = &kRestLabel;
    }
    gui_lock(app->gui);
    if(preset) timer_indicator_set_preset(data->timer_indicator, preset, transition);
    if(label) {
        timer_label_set_preset(data->timer_label, label);
        timer_label_enable_background(data->timer_label, label_tweaks(data));
        // Under a custom theme the phase opens with the picture and a hidden label. Otherwise the
        // label is shown, except in infinite mode, where on_mode_changed has hidden it.
        if(label_tweaks(data)) {
            timer_label_hide(data->timer_label, false);
        } else if(data->timer_mode != ZoltTimerModeInfinite) {
            timer_label_show(data->timer_label, false);
        }
    }
    gui_unlock(app->gui);
    if(label) {
        // The hidden phase gets its 15 s here. In the other case the timer is stopped, so a shot
        // left from custom-theme work can't hide the label during rest.
        if(label_tweaks(data)) {
            start_show_label_timer(data, kHideLabelMs);
        } else {
            mivo_event_loop_timer_stop(data->show_label_timer);
        }
    }
    update_priority_and_blanking(data);
}

// Follows what the timer reports and not the key press, so the overlay also matches a pause that
// began elsewhere.
void on_paused(TimerData* data) {
    ZoltApp* app = data->app;
    data->is_paused = data->paused.load();
    gui_lock(app->gui);
    pause_overlay_show(data->pause_overlay, data->is_paused);
    mirror_card_set_show_header(app->timer_card, !data->is_paused);
    if(!data->is_paused && label_tweaks(data)) timer_label_hide(data->timer_label, true);
    gui_unlock(app->gui);
    // The label cycle stands still during a pause. On resume under a custom theme it starts over
    // with the hidden phase, which matches the hide above.
    if(data->is_paused || !label_tweaks(data)) {
        mivo_event_loop_timer_stop(data->show_label_timer);
    } else {
        start_show_label_timer(data, kHideLabelMs);
    }
    update_priority_and_blanking(data);
}

void on_interval_ended(TimerData* data) {
    ZoltApp* app = data->app;
    data->is_force_ended = data->interval_forced.load();
    // A forced end counts as a skip whatever the phase. Otherwise rest has its own transition, and
    // any other state, idle included, takes the one for finished work.
    ZoltTransitionType transition = data->is_force_ended ?
                                        ZoltTransitionTypeSkip :
                                        (data->timer_state == ZoltTimerStateRest ? ZoltTransitionTypeRestDone :
                                                                                  ZoltTransitionTypeWorkDone);
    zolt_prepare_transition(app, transition);
    zolt_set_front_display_blanking(app, true);
    uint32_t next = ZoltAppSceneIdFinish;
    // In interval mode an idle state leads to the ending scene, and work or rest to the progress
    // scene. Other modes go to the finish scene whatever the state.
    if(data->timer_mode == ZoltTimerModeInterval) {
        next = data->timer_state == ZoltTimerStateIdle ? ZoltAppSceneIdEnding : ZoltAppSceneIdProgress;
    }
    scene_manager_next_scene(app->scene_manager, next);
}

/* Entered on the timer service's request: the run began before this scene listened, so its mode,
 * phase and pause are read once here (the events queued since carry the same or newer values);
 * later events follow as usual. Without this the card's footer stayed hidden and an interval
 * run was taken for a run of no known mode. */
void catch_up(TimerData* data) {
    ZoltTimer* timer = data->app->zolt_timer;
    ZoltTimerRunInfo info = {};
    zolt_timer_get_run_info(timer, &info);
    // With no run to join, the mode stays ZoltTimerModeMax and the widgets stay as on_enter made
    // them.
    if(info.state == ZoltTimerStateIdle) return;
    // The values go through the same atomics and handlers as live events. Mode comes before state,
    // because on_state_changed picks the preset by timer_mode.
    data->mode_changed.store(uint8_t(info.config.mode));
    on_mode_changed(data);
    data->state_changed.store(uint8_t(info.state));
    on_state_changed(data);
    ZoltTimerSnapshot snapshot = {};
    zolt_timer_get_snapshot(timer, &snapshot);
    // Pause comes last: on_state_changed may have started the label timer, and on_paused stops it
    // again.
    if(snapshot.common.is_paused) {
        data->paused.store(true);
        on_paused(data);
    }
}

/* GUI thread, lock held. */
bool on_input(const InputEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    // Long presses and other input types are passed on. The keys handled below only send an event,
    // and the work is done in on_event on the app's thread.
    if(event->type != InputTypeShort) return false;
    switch(event->key) {
    case InputKeyUp: zolt_send_custom_event(app, ZoltCustomEventTimeIncrement); return true;
    case InputKeyDown: zolt_send_custom_event(app, ZoltCustomEventTimeDecrement); return true;
    case InputKeyOk: zolt_send_custom_event(app, ZoltCustomEventTimerSkip); return true;
    case InputKeyStart: zolt_send_custom_event(app, ZoltCustomEventStartShortPressed); return true;
    default: return false;
    }
}

} // namespace

void zolt_scene_timer_on_enter(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    TimerData* data = data_of(app);
    data->app = app;
    // Holds for the whole visit; on_exit resumes the updates.
    updater_pause_autoupdates(app->updater);
    // Must come before catch_up or the first state event, since both choose preset and label by
    // is_custom_theme.
    apply_theme(data);
    gui_lock(app->gui);
    gui_layer_add_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input, app);
    data->timer_indicator = timer_indicator_alloc(app->front_window);
    data->timer_label = timer_label_alloc(app->front_window);
    widget_set_align(timer_label_get_base(data->timer_label), AlignTopRight);
    data->pause_overlay = pause_overlay_alloc(app->front_window);
    mirror_card_set_show_header(app->timer_card, true);
    gui_unlock(app->gui);
    data->timer_pubsub = zolt_timer_get_pubsub(app->zolt_timer);
    // Subscribed before the run is started below, so its first mode and state events are not
    // missed. The callback touches only the atomics and data->app, which is already set, so it may
    // run before the label timer exists.
    data->timer_sub = mivo_pubsub_subscribe(data->timer_pubsub, on_timer_event, data);
    data->show_label_timer = mivo_event_loop_timer_alloc(app->event_loop, on_show_label_timer,
        MivoEventLoopTimerTypeOnce, data);
    // Set before catch_up, which moves timer_mode into prev_timer_mode.
    data->timer_mode = ZoltTimerModeMax;
    data->prev_timer_mode = ZoltTimerModeMax;
    // The run is already under way when the timer service asked for this scene, so it is joined;
    // starting here would begin another.
    if(app->show_timer_requested) {
        catch_up(data);
    } else {
        zolt_timer_start(app->zolt_timer, zolt_get_profile_id(app));
    }
    zolt_start_transition(app);
}

bool zolt_scene_timer_on_event(SceneManagerEvent* event, void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    TimerData* data = data_of(app);
    if(event->type == SceneManagerEventTypeBack) {
        // Back on a paused run resumes it. On a running one it stops the timer and leaves the
        // scene.
        if(data->is_paused) {
            zolt_timer_toggle(app->zolt_timer);
            return true;
        }
        zolt_timer_stop(app->zolt_timer);
        zolt_prepare_transition(app, ZoltTransitionTypeDefault);
        zolt_set_front_display_blanking(app, false);
        zolt_return_to_start_or_exit(app);
        return true;
    }
    if(event->type != SceneManagerEventTypeCustom) return false;
    switch(event->event) {
    case ZoltCustomEventTimerTick: on_tick(data); return true;
    case ZoltCustomEventTimerModeChanged: on_mode_changed(data); return true;
    case ZoltCustomEventTimerStateChanged: on_state_changed(data); return true;
    case ZoltCustomEventTimerPaused: on_paused(data); return true;
    case ZoltCustomEventTimerIntervalEnded: on_interval_ended(data); return true;
    case ZoltCustomEventTimerSkip:
        // Skip works in a running interval run. In other modes or during a pause the key is still
        // consumed, without effect.
        if(data->timer_mode == ZoltTimerModeInterval && !data->is_paused) {
            zolt_prepare_transition(app, ZoltTransitionTypeSkip);
            zolt_start_transition(app);
            zolt_timer_skip(app->zolt_timer);
        }
        return true;
    case ZoltCustomEventTimeIncrement:
    case ZoltCustomEventTimeDecrement:
        // Brings a hidden label back for 5 s, so the user sees the time change.
        if(label_tweaks(data)) {
            gui_lock(app->gui);
            timer_label_show(data->timer_label, true);
            gui_unlock(app->gui);
            start_show_label_timer(data, kShowLabelMs);
        }
        zolt_timer_add_time(app->zolt_timer,
            event->event == ZoltCustomEventTimeIncrement ? kAddMinutes : -kAddMinutes);
        return true;
    // Just asks the timer. The overlay and is_paused change later, when its paused event arrives
    // in on_paused.
    case ZoltCustomEventStartShortPressed: zolt_timer_toggle(app->zolt_timer); return true;
    case ZoltCustomEventReturnToStart:
        zolt_prepare_transition(app, ZoltTransitionTypeAutomatic);
        zolt_return_to_start_or_exit(app);
        return true;
    case ZoltCustomEventAppConfigChanged: apply_theme(data); return true;
    default: return false;
    }
}

// Undoes on_enter. The label timer and the subscription end before the widgets are freed, because
// the timer's callback works on the label.
void zolt_scene_timer_on_exit(void* context) {
    auto* app = static_cast<ZoltApp*>(context);
    TimerData* data = data_of(app);
    // Cleared so that the next ordinary entry starts a run and doesn't try to join one.
    app->show_timer_requested = false;
    zolt_set_priority(app, false);
    mivo_event_loop_timer_stop(data->show_label_timer);
    mivo_event_loop_timer_free(data->show_label_timer);
    // Ends the timer thread's writes to data, and must come before tick_pending is reset below, or
    // a late tick could set it again.
    mivo_pubsub_unsubscribe(data->timer_pubsub, data->timer_sub);
    data->is_force_ended = false;
    // A pause flag left set would make the next visit's first Back toggle the timer and not leave.
    data->is_paused = false;
    /* Values of this visit that the timer thread left behind are not for the next one. */
    data->tick_pending.store(false);
    gui_lock(app->gui);
    // Takes the same layer and function as in on_enter; without it key presses would still reach
    // on_input after the scene has closed.
    gui_layer_remove_input_callback(gui_get_layer(app->gui, GuiLayerIdMain), on_input);
    mirror_card_set_show_header(app->timer_card, false);
    mirror_card_set_show_footer(app->timer_card, false);
    /* The card stays for the next run, which shows its footer before its first tick. */
    mirror_card_set_footer_primary_text(app->timer_card, "");
    timer_indicator_free(data->timer_indicator);
    timer_label_free(data->timer_label);
    pause_overlay_free(data->pause_overlay);
    gui_unlock(app->gui);
    updater_resume_autoupdates(app->updater);
}

const Scene zolt_scene_timer = {zolt_scene_timer_on_enter, zolt_scene_timer_on_exit, zolt_scene_timer_on_event,
    sizeof(TimerData)};
