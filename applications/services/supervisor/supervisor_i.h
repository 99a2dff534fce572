/*
 * The supervisor's inside. Its callbacks run on other threads (power, intercom, Matter, the GUI
 * thread under the GUI lock): none of them waits for the supervisor. Each one marks its event
 * pending in the instance and wakes the supervisor's loop with a custom event bit, so a burst of
 * events coalesces and a busy supervisor (formatting the card, waiting for the GUI lock or for
 * the power service) never holds up the thread that reported. The supervisor thread turns what
 * is pending into SupervisorEvents, in a fixed order, and handles them one by one. Its own
 * timers run on its own loop and handle their event at once.
 */
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "gui.h"
#include "intercom.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/pubsub.h"
#include "mivo/core/state.h"
#include "modules/label.h"
#include "modules/status_view.h"
#include "supervisor.h"

typedef struct Power Power;
typedef struct Storage Storage;
typedef struct Matter Matter;
typedef struct Supervisor Supervisor;

typedef enum : uint8_t {
    SupervisorEventTypeBatteryCriticalStart = 0,
    SupervisorEventTypeBatteryCriticalStop = 1,
    SupervisorEventTypeBatteryLowStart = 2,
    SupervisorEventTypeBatteryLowStop = 3,
    SupervisorEventTypeBatteryNotPresent = 4,
    SupervisorEventTypeBatteryPresent = 5,
    SupervisorEventTypeTickToDie = 6,
    SupervisorEventTypeIntercomStatusChanged = 7,
    SupervisorEventTypeOKPressed = 8,
    SupervisorEventTypeWillReboot = 9,
    /* A Back press while a format waits for its confirmation: the format is called off. */
    SupervisorEventTypeBackPressed = 10,
} SupervisorEventType;

typedef struct {
    SupervisorEventType type;
    IntercomStatus intercom_status; /* IntercomStatusChanged only, else 0 */
} SupervisorEvent;

/* Also the priority: the lowest number that stands is shown. */
typedef enum : uint8_t {
    SupervisorWarningTypeBatteryNotReady = 0,
    SupervisorWarningTypeBatteryCritical = 1,
    SupervisorWarningTypeRebooting = 2,
    SupervisorWarningTypeStorageNoPartitions = 3,
    SupervisorWarningTypeStorageNoBackup = 4,
    SupervisorWarningTypeStorageNoExternal = 5,
    SupervisorWarningTypeBatteryLow = 6,
    SupervisorWarningTypeIntercomError = 7,
    SupervisorWarningTypeMax = 8,
} SupervisorWarningType;

typedef enum : uint8_t {
    SupervisorWarningStyleTextOnly = 0,     /* a centred label on each display */
    SupervisorWarningStyleTextAndImage = 1, /* a status view with icon and text on each display */
} SupervisorWarningStyle;

typedef void (*SupervisorOkCallback)(Supervisor* supervisor);

typedef struct {
    const char* front;
    const char* back;
} SupervisorTexts;

typedef struct {
    SupervisorWarningStyle style;
    SupervisorTexts text;
    SupervisorTexts image; /* file paths, TextAndImage only */
    bool input_locked;
    SupervisorOkCallback ok_callback; /* or NULL */
    /* What the first OK press asks before ok_callback runs on the second (with ok_callback). */
    SupervisorTexts confirm;
} SupervisorWarning;

/* Indexed by SupervisorWarningType. */
extern const SupervisorWarning supervisor_warnings[SupervisorWarningTypeMax];

typedef struct {
    Gui* gui;
    Label* label[GuiDisplayIdMax];            /* while a TextOnly warning is shown */
    StatusView* status_view[GuiDisplayIdMax]; /* while a TextAndImage warning is shown */
    /* Written by the supervisor thread under the GUI lock, read by the input callback under it. */
    bool input_locked;
    SupervisorOkCallback ok_callback;
    bool confirming; /* the first OK press was taken; the next one runs ok_callback */
    uint32_t current_warnings; /* bit n: warning type n stands */
} SupervisorGui;

/* A start and stop pair of battery events, as the power thread reported them since the
 * supervisor last looked: how many of each (modulo 2^15) and which came last. */
typedef struct {
    std::atomic<uint32_t> word; /* bits 0..14 starts, 15..29 stops, 31: the last was a start */
    uint32_t seen;              /* the word as last handled (supervisor thread only) */
} SupervisorEventPair;

typedef enum : uint8_t {
    SupervisorPairBattery = 0, /* start: NotPresent, stop: Present */
    SupervisorPairCritical = 1,
    SupervisorPairLow = 2,
    SupervisorPairMax = 3,
} SupervisorPair;

/* Custom event bits of the loop. */
enum : uint32_t {
    SupervisorPendingPower = 1u << 0,
    SupervisorPendingIntercom = 1u << 1,
    SupervisorPendingWillReboot = 1u << 2,
    SupervisorPendingOkPressed = 1u << 3,
    SupervisorPendingBackPressed = 1u << 4,
};

struct Supervisor {
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* battery_low_timer;      /* one-shot */
    MivoEventLoopTimer* battery_critical_timer; /* periodic */
    MivoEventLoopTimer* matter_wait_timer;      /* periodic, until the record "matter" exists */
    size_t battery_critical_counter;            /* seconds elapsed in the countdown */
    Power* power;
    Storage* storage;
    Intercom* intercom;
    Matter* matter; /* NULL until the Matter service is there */
    MivoPubSubSubscription* power_subscription;
    MivoStateSub* intercom_subscription;
    MivoPubSubSubscription* matter_subscription;
    SupervisorGui gui;
    SupervisorEventPair pairs[SupervisorPairMax];
    std::atomic<uint8_t> intercom_status; /* the latest reported */
};

/* The intercom's status state (supervisor_intercom_link.cpp on the device; tests bring their
 * own). */
MivoState* supervisor_intercom_status_state(Intercom* intercom);

/* Supervisor thread. Handles one event. */
void supervisor_handle_event(Supervisor* supervisor, const SupervisorEvent* event);

/* Supervisor thread, GUI lock not held: add or remove a warning and draw the topmost one.
 * pre: type < SupervisorWarningTypeMax. */
void supervisor_warning_add(Supervisor* supervisor, SupervisorWarningType type);
void supervisor_warning_remove(Supervisor* supervisor, SupervisorWarningType type);
/* The topmost standing warning, SupervisorWarningTypeMax when none. */
SupervisorWarningType supervisor_warning_topmost(const Supervisor* supervisor);
/* Supervisor thread, GUI lock not held: new texts of both labels (only while both exist). */
void supervisor_labels_set_text(Supervisor* supervisor, const char* front, const char* back);
/* The System layer's input callback. */
bool supervisor_input_callback(const InputEvent* event, void* context);

/* Supervisor thread, on OK: the first press of a warning with an OK action shows its question,
 * the next one runs the action. On Back: the question is called off. */
void supervisor_confirm_or_run(Supervisor* supervisor);
void supervisor_confirm_cancel(Supervisor* supervisor);

/* The OK actions, on the supervisor thread with the warning still shown; each ends in a reset of
 * the NVM record and a reboot. */
void supervisor_action_make_filesystem(Supervisor* supervisor);
void supervisor_action_format_backup(Supervisor* supervisor);
void supervisor_action_format_external(Supervisor* supervisor);
/* Resets the NVM record, logs "Rebooting...", waits 100 ms and reboots normally. */
void supervisor_reboot(Supervisor* supervisor);

extern const char* const SUPERVISOR_TAG;
