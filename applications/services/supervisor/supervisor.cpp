/* The supervisor's start, its listeners and its event handling. */
#include "supervisor_i.h"

#include "matter.h"
#include "mivo/core/check.h"
#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/memmgr.h"
#include "mivo/core/record.h"
#include "mivo_hal_nvm.h"
#include "power.h"
#include "storage.h"

// Turns reports from the power, intercom and Matter services, key presses and its own timers into
// full-screen warnings, a shutdown countdown or a reboot. The service callbacks store what
// happened in the shared Supervisor instance and then set a custom event bit. The event loop
// answers with custom_event_callback, which rebuilds the pending events and passes them one by one
// to supervisor_handle_event, where timer ticks arrive directly. supervisor_start must create the
// loop and its timers before it subscribes anywhere, because the callbacks use the loop at once.
const char* const SUPERVISOR_TAG = "Supervisor";

namespace {

// Counts from when the low battery warning is raised, whether or not a higher-ranking warning
// hides it meanwhile.
constexpr uint32_t kBatteryLowShowMs = 5000;
constexpr uint32_t kBatteryCriticalTickMs = 1000;
// Counted in ticks of kBatteryCriticalTickMs, so 30 ticks of 1000 ms give a 30 s countdown;
// changing one constant alone changes its real length.
constexpr size_t kBatteryCriticalSeconds = 30;
/* Link errors in the first 30 s after boot show the warning without a reboot. */
constexpr uint32_t kIntercomRebootAfterMs = 30000;
/* How often the supervisor looks for the Matter service until it is there. */
constexpr uint32_t kMatterWaitMs = 1000;

// Two 15-bit counters and a flag share one word so that a single atomic exchange updates them
// together. Two starts and one stop, ending with a start, give 2 | (1 << 15) | (1 << 31) =
// 0x80008002.
constexpr uint32_t kPairStartMask = 0x7FFFu;
constexpr uint32_t kPairStopShift = 15;
constexpr uint32_t kPairLastStart = 1u << 31;

// The table of these is indexed by SupervisorPair, so its rows must stay in the order of that
// enum.
struct PairEvents {
    SupervisorEventType start;
    SupervisorEventType stop;
};
/* In the order they are handled when several are pending. */
constexpr PairEvents kPairEvents[SupervisorPairMax] = {
    {SupervisorEventTypeBatteryNotPresent, SupervisorEventTypeBatteryPresent},
    {SupervisorEventTypeBatteryCriticalStart, SupervisorEventTypeBatteryCriticalStop},
    {SupervisorEventTypeBatteryLowStart, SupervisorEventTypeBatteryLowStop},
};

/* Any thread: counts one start or stop of a pair; never waits. */
void pair_mark(SupervisorEventPair* pair, bool start) {
    uint32_t word = pair->word.load();
    uint32_t next = 0;
    do {
        uint32_t starts = word & kPairStartMask;
        uint32_t stops = (word >> kPairStopShift) & kPairStartMask;
        if(start) {
            // The mask wraps the count from 0x7FFF to 0, so an overflowing start count cannot
            // spill into the stop bits above it.
            starts = (starts + 1) & kPairStartMask;
        } else {
            stops = (stops + 1) & kPairStartMask;
        }
        // A failed exchange reloads word with the current value, and the loop computes next again
        // from it, so a mark made by another thread in between is not lost. The last-start bit is
        // rebuilt each time: a stop clears it.
        next = starts | (stops << kPairStopShift) | (start ? kPairLastStart : 0);
    } while(!pair->word.compare_exchange_weak(word, next));
}

// Runs on the power service's thread, so it just records the change and leaves the drawing to the
// supervisor thread. Event types outside the three pairs return early, which also keeps
// SupervisorPairMax from being used as an index.
void power_callback(const void* message, void* context) {
    mivo_check(message != nullptr && context != nullptr);
    auto* supervisor = static_cast<Supervisor*>(context);
    SupervisorPair pair = SupervisorPairMax;
    bool start = false;
    switch(static_cast<const PowerEvent*>(message)->type) {
    case PowerEventBatteryNotPresent: pair = SupervisorPairBattery, start = true; break;
    case PowerEventBatteryPresent: pair = SupervisorPairBattery; break;
    case PowerEventBatteryCriticalStart: pair = SupervisorPairCritical, start = true; break;
    case PowerEventBatteryCriticalStop: pair = SupervisorPairCritical; break;
    case PowerEventBatteryLowStart: pair = SupervisorPairLow, start = true; break;
    case PowerEventBatteryLowStop: pair = SupervisorPairLow; break;
    default: return;
    }
    // Counted before the loop is woken: the other way round, the supervisor could look at the pair
    // too early and miss the change until the next power event.
    pair_mark(&supervisor->pairs[pair], start);
    mivo_event_loop_set_custom_event(supervisor->event_loop, SupervisorPendingPower);
}

void intercom_callback(const void* value, void* context) {
    mivo_check(value != nullptr && context != nullptr);
    auto* supervisor = static_cast<Supervisor*>(context);
    // Keeps just the newest status. If several arrive before the supervisor looks, the earlier
    // ones are overwritten and a single event carries the last value.
    supervisor->intercom_status = *static_cast<const uint8_t*>(value);
    mivo_event_loop_set_custom_event(supervisor->event_loop, SupervisorPendingIntercom);
}

void matter_callback(const void* message, void* context) {
    mivo_check(message != nullptr && context != nullptr);
    auto* supervisor = static_cast<Supervisor*>(context);
    // The reboot announcement carries no data that is used later, so the event bit alone is
    // enough.
    if(static_cast<const MatterEvent*>(message)->type != MatterEventTypeWillReboot) return;
    mivo_event_loop_set_custom_event(supervisor->event_loop, SupervisorPendingWillReboot);
}

void handle(Supervisor* supervisor, SupervisorEventType type, IntercomStatus status = IntercomStatus(0)) {
    SupervisorEvent event = {type, status};
    supervisor_handle_event(supervisor, &event);
}

/* Supervisor thread: what the power thread reported since the last look, each pair in the order
 * it happened (a start and a stop both pending: the one that came last is handled last). */
void handle_power(Supervisor* supervisor) {
    for(size_t i = 0; i < SupervisorPairMax; i++) {
        SupervisorEventPair* pair = &supervisor->pairs[i];
        uint32_t word = pair->word.load();
        // XOR with the last handled word shows which counter moved. With seen 0 and word
        // 0x00008001 (one start, then one stop), both counters differ and the top bit is clear, so
        // the start is handled before the stop. The top bit is masked out because it gives order,
        // not a new event.
        uint32_t changed = (word ^ pair->seen) & ~kPairLastStart;
        // Saved before handling, which may take long: marks made meanwhile still differ from seen
        // and are picked up on the next look.
        pair->seen = word;
        bool started = (changed & kPairStartMask) != 0;
        bool stopped = (changed >> kPairStopShift) != 0;
        bool last_start = (word & kPairLastStart) != 0;
        // Several starts and stops since the last look shrink to at most one of each; what matters
        // is that the final state is handled last. Here it is a start, so the stop goes first and
        // the warning remains standing.
        if(started && stopped && last_start) {
            handle(supervisor, kPairEvents[i].stop);
            handle(supervisor, kPairEvents[i].start);
        } else {
            if(started) handle(supervisor, kPairEvents[i].start);
            if(stopped) handle(supervisor, kPairEvents[i].stop);
        }
    }
}

void custom_event_callback(uint32_t events, void* context) {
    auto* supervisor = static_cast<Supervisor*>(context);
    if(events & SupervisorPendingPower) handle_power(supervisor);
    if(events & SupervisorPendingIntercom) {
        handle(supervisor, SupervisorEventTypeIntercomStatusChanged, IntercomStatus(supervisor->intercom_status.load()));
    }
    if(events & SupervisorPendingWillReboot) handle(supervisor, SupervisorEventTypeWillReboot);
    // Back is handled before OK. If both are pending, the open question is called off first and
    // the OK then counts as a new first press, so it asks again instead of running a format.
    if(events & SupervisorPendingBackPressed) handle(supervisor, SupervisorEventTypeBackPressed);
    if(events & SupervisorPendingOkPressed) handle(supervisor, SupervisorEventTypeOKPressed);
}

// Takes the same path as a stop from the power service, so the warning disappears after its
// display time even while the battery is still low.
void battery_low_timer_callback(void* context) {
    handle(static_cast<Supervisor*>(context), SupervisorEventTypeBatteryLowStop);
}

void battery_critical_timer_callback(void* context) {
    handle(static_cast<Supervisor*>(context), SupervisorEventTypeTickToDie);
}

/* The Matter service comes later in the firmware's life than the supervisor's warnings: the
 * supervisor follows it once its record exists instead of waiting for it at start. */
void matter_follow(Supervisor* supervisor) {
    // Called from the start and then from the periodic timer; the check on matter prevents a
    // second subscription.
    if(supervisor->matter || !mivo_record_exists(MATTER_RECORD)) return;
    supervisor->matter = static_cast<Matter*>(mivo_record_open(MATTER_RECORD));
    supervisor->matter_subscription =
        mivo_pubsub_subscribe(matter_get_pubsub(supervisor->matter), matter_callback, supervisor);
    mivo_event_loop_timer_stop(supervisor->matter_wait_timer);
}

void matter_wait_timer_callback(void* context) {
    matter_follow(static_cast<Supervisor*>(context));
}

void on_tick_to_die(Supervisor* supervisor) {
    // The countdown advances only while its warning is the one on screen. If the battery missing
    // warning covers it, ticks are dropped and counting resumes from the same number later.
    if(supervisor_warning_topmost(supervisor) != SupervisorWarningTypeBatteryCritical) return;
    supervisor->battery_critical_counter++;
    size_t elapsed = supervisor->battery_critical_counter;
    // Clamped because both values are unsigned: the first tick shows 29, the thirtieth 0, and any
    // later one would otherwise wrap to a huge number.
    size_t left = elapsed < kBatteryCriticalSeconds ? kBatteryCriticalSeconds - elapsed : 0;
    char front[48];
    char back[80];
    snprintf(front, sizeof(front), "Connect charger\nPower off in %zu sec.", left);
    snprintf(back, sizeof(back), "Battery critical\nPlease connect charger\nPower off in %zu sec.", left);
    supervisor_labels_set_text(supervisor, front, back);
    // Uses >= so that, if the power-off fails and the timer keeps running, each further tick tries
    // again.
    if(elapsed >= kBatteryCriticalSeconds) {
        MIVO_LOG_I(SUPERVISOR_TAG, "Battery critical timeout reached");
        if(!power_off(supervisor->power)) MIVO_LOG_E(SUPERVISOR_TAG, "Power off failed");
    }
}

void on_intercom_status(Supervisor* supervisor, IntercomStatus status) {
    // Ok and Unknown return without touching a warning that already stands.
    if(status == IntercomStatusOk || status == IntercomStatusUnknown) return;
    MIVO_LOG_E(SUPERVISOR_TAG, "Intercom error received: 0x%X", unsigned(status));
    bool late = mivo_get_tick() > mivo_ms_to_ticks(kIntercomRebootAfterMs);
    // A reboot needs three things together: not a sync error, the debug flag unset, and more than
    // 30 s of uptime. An error at 20 s therefore just shows the warning, while the same error at
    // 45 s reboots.
    if(status != IntercomStatusErrorSync && !mivo_hal_nvm_is_flag_set(MivoHalNvmFlagDebug) && late) {
        MIVO_LOG_I(SUPERVISOR_TAG, "Rebooting...");
        mivo_delay_ms(100);
        power_reboot(supervisor->power, PowerRebootNormal);
    }
    supervisor_warning_add(supervisor, SupervisorWarningTypeIntercomError);
}

/* The storage warnings: both volumes missing, or one of them. */
void check_storage(Supervisor* supervisor) {
    // Any status other than FSE_OK counts as a missing volume, whatever the reason.
    bool backup = storage_sd_status(supervisor->storage, "/bkp") == FSE_OK;
    bool external = storage_sd_status(supervisor->storage, "/ext") == FSE_OK;
    // Tested first so that two missing volumes raise one combined warning instead of two separate
    // ones.
    if(!backup && !external) {
        MIVO_LOG_E(SUPERVISOR_TAG, "No partitions found");
        supervisor_warning_add(supervisor, SupervisorWarningTypeStorageNoPartitions);
    } else if(!backup) {
        MIVO_LOG_E(SUPERVISOR_TAG, "Backup partition not found");
        supervisor_warning_add(supervisor, SupervisorWarningTypeStorageNoBackup);
    } else if(!external) {
        MIVO_LOG_E(SUPERVISOR_TAG, "External partition not found");
        supervisor_warning_add(supervisor, SupervisorWarningTypeStorageNoExternal);
    } else {
        MIVO_LOG_I(SUPERVISOR_TAG, "All partitions are OK");
    }
}

} // namespace

// Must run on the supervisor thread without the GUI lock, since adding or removing a warning takes
// it. Timers, callbacks and this function share one loop, so no event interrupts another.
void supervisor_handle_event(Supervisor* supervisor, const SupervisorEvent* event) {
    mivo_check(supervisor != nullptr && event != nullptr);
    switch(event->type) {
    case SupervisorEventTypeBatteryCriticalStart:
        MIVO_LOG_I(SUPERVISOR_TAG, "Battery critical warning received");
        supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryCritical);
        mivo_event_loop_timer_start(supervisor->battery_critical_timer, kBatteryCriticalTickMs);
        // Resetting after the timer start is fine because a tick can run only once this handler
        // has returned to the loop. A repeated start event begins the countdown again from 30.
        supervisor->battery_critical_counter = 0;
        break;
    case SupervisorEventTypeBatteryCriticalStop:
        MIVO_LOG_I(SUPERVISOR_TAG, "Clearing battery critical warning");
        mivo_event_loop_timer_stop(supervisor->battery_critical_timer);
        supervisor_warning_remove(supervisor, SupervisorWarningTypeBatteryCritical);
        break;
    case SupervisorEventTypeBatteryLowStart:
        MIVO_LOG_I(SUPERVISOR_TAG, "Battery low warning received");
        supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryLow);
        // Started after the warning is added, so time spent waiting for the GUI lock there does
        // not shorten the display time.
        mivo_event_loop_timer_start(supervisor->battery_low_timer, kBatteryLowShowMs);
        break;
    case SupervisorEventTypeBatteryLowStop:
        MIVO_LOG_I(SUPERVISOR_TAG, "Clearing battery low warning");
        mivo_event_loop_timer_stop(supervisor->battery_low_timer);
        supervisor_warning_remove(supervisor, SupervisorWarningTypeBatteryLow);
        break;
    case SupervisorEventTypeBatteryNotPresent:
        MIVO_LOG_I(SUPERVISOR_TAG, "Battery not present warning received");
        // This type has the lowest number and so outranks every other warning, including the
        // critical countdown.
        supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryNotReady);
        break;
    case SupervisorEventTypeBatteryPresent:
        MIVO_LOG_I(SUPERVISOR_TAG, "Battery present event received");
        supervisor_warning_remove(supervisor, SupervisorWarningTypeBatteryNotReady);
        break;
    case SupervisorEventTypeTickToDie:
        on_tick_to_die(supervisor);
        break;
    case SupervisorEventTypeIntercomStatusChanged:
        on_intercom_status(supervisor, event->intercom_status);
        break;
    case SupervisorEventTypeOKPressed:
        MIVO_LOG_I(SUPERVISOR_TAG, "OK pressed event received");
        supervisor_confirm_or_run(supervisor);
        break;
    case SupervisorEventTypeWillReboot:
        MIVO_LOG_I(SUPERVISOR_TAG, "Will Reboot event received");
        supervisor_warning_add(supervisor, SupervisorWarningTypeRebooting);
        break;
    case SupervisorEventTypeBackPressed:
        supervisor_confirm_cancel(supervisor);
        break;
    default:
        mivo_crash("Supervisor: unknown event");
    }
}

int32_t supervisor_start(void* context) {
    (void)context;
    auto* supervisor = static_cast<Supervisor*>(malloc(sizeof(Supervisor)));
    // malloc runs no constructors, so the object is built in place. The braces zero it: matter
    // starts as null, which matter_follow relies on, and each pair's word equals its seen value,
    // so nothing looks pending.
    new(supervisor) Supervisor{};
    supervisor->event_loop = mivo_event_loop_alloc();
    supervisor->battery_low_timer = mivo_event_loop_timer_alloc(supervisor->event_loop, battery_low_timer_callback,
        MivoEventLoopTimerTypeOnce, supervisor);
    supervisor->battery_critical_timer = mivo_event_loop_timer_alloc(supervisor->event_loop,
        battery_critical_timer_callback, MivoEventLoopTimerTypePeriodic, supervisor);
    supervisor->matter_wait_timer = mivo_event_loop_timer_alloc(supervisor->event_loop, matter_wait_timer_callback,
        MivoEventLoopTimerTypePeriodic, supervisor);
    mivo_event_loop_set_custom_event_callback(supervisor->event_loop, custom_event_callback, supervisor);

    supervisor->power = static_cast<Power*>(mivo_record_open(RECORD_POWER));
    supervisor->gui.gui = static_cast<Gui*>(mivo_record_open(GUI_RECORD));
    supervisor->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    supervisor->intercom = static_cast<Intercom*>(mivo_record_open(INTERCOM_RECORD));
    supervisor->power_subscription =
        mivo_pubsub_subscribe(power_get_pubsub(supervisor->power), power_callback, supervisor);
    supervisor->intercom_subscription =
        mivo_state_subscribe(supervisor_intercom_status_state(supervisor->intercom), intercom_callback, supervisor);
    // The layer is changed under the GUI lock, which must be released again before the warnings
    // below are added, as they expect it not to be held.
    gui_lock(supervisor->gui.gui);
    gui_layer_add_input_callback(gui_get_layer(supervisor->gui.gui, GuiLayerIdSystem), supervisor_input_callback,
        supervisor);
    gui_unlock(supervisor->gui.gui);
    matter_follow(supervisor);
    // The timer is needed only if the first attempt found no Matter record; matter_follow stops it
    // once it succeeds.
    if(!supervisor->matter) mivo_event_loop_timer_start(supervisor->matter_wait_timer, kMatterWaitMs);

    // Asked after subscribing, so a battery change around this moment still arrives as an event.
    // Reporting the same condition twice is harmless, as a warning is one bit in a mask.
    if(!power_is_battery_ready(supervisor->power)) {
        supervisor_warning_add(supervisor, SupervisorWarningTypeBatteryNotReady);
    }
    check_storage(supervisor);

    mivo_event_loop_run(supervisor->event_loop);
    mivo_crash("Supervisor: event loop ended");
    return 0;
}
