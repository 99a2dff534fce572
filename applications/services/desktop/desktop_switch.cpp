/* The desktop's decisions, all on its own thread: following the switch, taking start requests,
 * asking the running app to leave and starting the next one. */
#include <cstring>

#include "desktop_i.h"

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/thread.h"

namespace {

/* A coming change of app is announced (fade, AboutToExit) only once per change, and never to
 * the start-up app, which leaves on Exit alone. */
bool switch_start_allowed(Desktop* desktop) {
    // desktop_overlay_show sets this flag and desktop_overlay_hide clears it, so from the first
    // announcement until the cover is taken down every further call answers no.
    if(desktop->overlay.show_requested) return false;
    MivoString* name = mivo_string_alloc();
    // When the loader gives no name, the start-up app does not count as running and the change may
    // be announced.
    bool start_app_runs = loader_get_application_name(desktop->loader, name) &&
                          mivo_string_equal_str(name, DESKTOP_START_APP);
    mivo_string_free(name);
    return !start_app_runs;
}

// Covers the screen before the app hears of the change. Showing the overlay also makes
// switch_start_allowed refuse a second announcement, so whoever calls this must see that a path to
// desktop_overlay_hide follows.
void switch_start(Desktop* desktop) {
    MIVO_LOG_D(DESKTOP_TAG, "Switch interaction started");
    desktop_overlay_show(&desktop->overlay, desktop->switch_direction == DesktopSwitchDirectionDown
                                                ? DesktopOverlayTransitionTypeDown
                                                : DesktopOverlayTransitionTypeUp);
    loader_send_signal(desktop->loader, MivoSignalAboutToExit, nullptr);
}

// The null keeps start_current_app from using a freed request: it reads a null current_request as
// "start the default app of the switch position".
void clear_request(Desktop* desktop) {
    desktop_start_request_free(desktop->current_request);
    desktop->current_request = nullptr;
}

// Starts the held request, or else the default app of the switch position. The timer is stopped
// first because the app may have left before it fired: desktop_on_app_stopped then gets here
// directly, and a late tick would call replace and stop the app just started.
void start_current_app(Desktop* desktop) {
    mivo_event_loop_timer_stop(desktop->start_timer);
    const char* name = nullptr;
    const char* args = nullptr;
    if(desktop->current_request) {
        // The name belongs to the request and is compared again after loader_start, so the request
        // is freed only at the end.
        name = mivo_string_get_cstr(desktop->current_request->name);
        args = desktop_start_request_get_args(desktop->current_request);
    } else if(desktop->switch_pos < InputSwitchPositionMAX) {
        name = desktop_default_apps[desktop->switch_pos].name;
        args = desktop_default_apps[desktop->switch_pos].args;
    } else {
        /* Nothing asked for and no position yet: the first known position starts its app. */
        MIVO_LOG_D(DESKTOP_TAG, "No application to start until the switch position is known");
        // Hiding also clears show_requested, so the change that brings the first position can be
        // announced. No request is held on this path, so there is none to free.
        desktop_overlay_hide(&desktop->overlay, DesktopOverlayTransitionTypeNone);
        return;
    }
    if(args) {
        MIVO_LOG_D(DESKTOP_TAG, "Starting application '%s' with args '%s'", name, args);
    } else {
        MIVO_LOG_D(DESKTOP_TAG, "Starting application '%s' with no args", name);
    }
    if(loader_start(desktop->loader, name, args, desktop->error_message) == LoaderStatusOk) {
        MIVO_LOG_D(DESKTOP_TAG, "Switch interaction finished");
        DesktopOverlayTransitionType type = DesktopOverlayTransitionTypeNone;
        // In the Off position the new app appears without the mask. Otherwise the mask follows the
        // latest direction, which may differ from that of the fade: positions 0, 2, 1 in quick
        // succession fade as Down and uncover as Up.
        if(desktop->switch_pos != InputSwitchPositionOff) {
            type = desktop->switch_direction == DesktopSwitchDirectionDown ? DesktopOverlayTransitionTypeDown
                                                                           : DesktopOverlayTransitionTypeUp;
        }
        desktop_overlay_hide(&desktop->overlay, type);
    } else if(strcmp(name, DESKTOP_MESSAGE_APP) == 0) {
        /* The report itself cannot be shown: asking again would only fail again, for ever. */
        MIVO_LOG_E(DESKTOP_TAG, "Failed to show the message: %s", mivo_string_get_cstr(desktop->error_message));
        desktop_overlay_hide(&desktop->overlay, DesktopOverlayTransitionTypeNone);
    } else {
        // The cover is not hidden here. If it is up, the message's request finds show_requested
        // set and goes straight to replace, with no second fade or AboutToExit. Being no default
        // request, it is not displaced by one from the switch timer.
        desktop_queue_request(desktop,
            desktop_start_request_alloc(DESKTOP_MESSAGE_APP, mivo_string_get_cstr(desktop->error_message), false));
        MIVO_LOG_D(DESKTOP_TAG, "Error starting app: %s", mivo_string_get_cstr(desktop->error_message));
    }
    // Freed after success and failure alike. When the started app later leaves, start_current_app
    // finds no request and goes back to the default app of the position.
    clear_request(desktop);
}

// Moves the change one step on: it either asks the running app to leave or, with none running,
// starts the next one. After a successful stop the request stays held, and desktop_on_app_stopped
// comes back here to start it.
void replace(Desktop* desktop) {
    for(uint32_t attempt = 0; attempt < DESKTOP_STOP_TRIES; attempt++) {
        switch(loader_stop(desktop->loader)) {
        case LoaderStatusOk: return; /* the app leaves in its own time */
        case LoaderStatusErrorAppNotRunning: start_current_app(desktop); return;
        // This break leaves only the switch, so the loop asks again, up to DESKTOP_STOP_TRIES
        // times in all.
        case LoaderStatusErrorNoSignalHandler: MIVO_LOG_W(DESKTOP_TAG, "no signal handler installed"); break;
        default: mivo_crash("Unexpected loader status");
        }
    }
    /* The app stays. The change it was covered for is off: the cover goes, the request with it,
     * and the next switch movement or request starts afresh. */
    desktop_overlay_hide(&desktop->overlay, DesktopOverlayTransitionTypeNone);
    clear_request(desktop);
}

} // namespace

// Takes in all waiting positions at once. From position 0 with 1, 1, 2 queued, the first 1 is
// announced if allowed, the second is skipped, and 2 becomes the position the timer will use.
void desktop_on_switch_positions(MivoEventLoopObject object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* queue = static_cast<MivoMessageQueue*>(object);
    bool changed = false;
    uint8_t position = 0;
    while(mivo_message_queue_get(queue, &position, 0) == MivoStatusOk) {
        if(position == desktop->switch_pos) continue;
        // Compared before switch_pos is overwritten, and set before switch_start, which picks the
        // fade by it. A higher number than the old one means Down, so 1 to 2 is Down and 2 to 1 is
        // Up.
        desktop->switch_direction = desktop->switch_pos < position ? DesktopSwitchDirectionDown
                                                                   : DesktopSwitchDirectionUp;
        if(switch_start_allowed(desktop)) switch_start(desktop);
        desktop->switch_pos = InputSwitchPosition(position);
        MIVO_LOG_D(DESKTOP_TAG, "Switch position updated");
        changed = true;
    }
    if(changed) mivo_event_loop_timer_start(desktop->switch_timer, DESKTOP_SWITCH_SETTLE_MS);
}

// Reads the position when the timer fires, so places the switch only passed through start nothing.
// The check keeps an unknown position from indexing past the default apps.
void desktop_on_switch_timer(void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    if(desktop->switch_pos >= InputSwitchPositionMAX) return;
    const DesktopDefaultApp& app = desktop_default_apps[desktop->switch_pos];
    desktop_queue_request(desktop, desktop_start_request_alloc(app.name, app.args, true));
}

void desktop_on_start_requests(MivoEventLoopObject object, void* context) {
    auto* desktop = static_cast<Desktop*>(context);
    auto* queue = static_cast<MivoMessageQueue*>(object);
    DesktopStartRequest* request = nullptr;
    while(mivo_message_queue_get(queue, &request, 0) == MivoStatusOk) {
        // A default app never displaces a request someone made: with such a request held, the
        // default is freed and the held one stays. In every other case the newest request wins and
        // the older one is freed.
        if(request->is_default && desktop->current_request && !desktop->current_request->is_default) {
            desktop_start_request_free(request);
            continue;
        }
        clear_request(desktop);
        desktop->current_request = request;
    }
    if(switch_start_allowed(desktop)) {
        switch_start(desktop);
        // The app has just been told AboutToExit; loader_stop is called only when this timer fires
        // and runs replace.
        mivo_event_loop_timer_start(desktop->start_timer, DESKTOP_START_DELAY_MS);
    } else {
        replace(desktop);
    }
}

void desktop_on_start_timer(void* context) {
    replace(static_cast<Desktop*>(context));
}

// An app that was asked to leave finds the cover up, and the next one starts at once. One that
// quit by itself is announced here first, and its successor waits for the start timer.
void desktop_on_app_stopped(MivoEventLoopObject object, void* context) {
    (void)object;
    auto* desktop = static_cast<Desktop*>(context);
    if(switch_start_allowed(desktop)) {
        switch_start(desktop);
        mivo_event_loop_timer_start(desktop->start_timer, DESKTOP_START_DELAY_MS);
    } else {
        replace(desktop);
    }
    // Released last and on both paths, so a waiter goes on only after the follow-up has been
    // decided.
    mivo_check(mivo_semaphore_release(desktop->exit_semaphore) == MivoStatusOk);
}
