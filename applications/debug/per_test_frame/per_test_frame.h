/* The frame of the packet-error-rate test apps. Back display: the settings list (Main layer,
 * y 15, 65 high), a status label in its place while a test runs (y 20, 50 high) and the title
 * (Top layer, at 10, 0); front display: the lab-test picture, centred.
 *
 * Long Start starts a test from Stop and stops a running one; Short Back stops a running test,
 * else leaves the app. While a test is not stopped every key is taken; otherwise keys the frame
 * does not use go on to the list. The app's callbacks run on the app's thread, never under the
 * GUI lock. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "var_item_list.h"

#define PER_TEST_FRONT_IMAGE "/ext/apps_assets/debug/images/lab_test_front_display_72x16.image"

typedef enum {
    PerTestStateStop = 0,
    PerTestStateLoading = 1,
    PerTestStateRunning = 2,
    PerTestStateStoping = 3,
} PerTestState;

/* Custom events of the app's loop (bits). */
typedef enum : uint32_t {
    PerTestEventExit = 1,
    PerTestEventStartTest = 2,
    PerTestEventStopTest = 4,
    PerTestEventRefresh = 8, /* the status label shows the counters again */
} PerTestEvent;

typedef struct {
    const char* log_tag;         /* "BlePerTest" */
    const char* title;           /* "BlePerTest" */
    const char* start_failed;    /* logged at Error when a start fails */
    /* Starts the co-processor's test; false when it did not start. */
    bool (*start_test)(void* context);
    /* Stops the co-processor's test (also after a failed start). */
    void (*stop_test)(void* context);
    /* Leaving the app, in `state`. */
    void (*exit)(void* context, PerTestState state);
    /* The status label's text. */
    void (*format_status)(void* context, char* text, size_t size);
    void* context;
} PerTestFrameConfig;

typedef struct PerTestFrame PerTestFrame;

/* Builds the screens (takes the GUI lock itself). */
PerTestFrame* per_test_frame_alloc(const PerTestFrameConfig* config);
void per_test_frame_free(PerTestFrame* frame);
/* The settings list, for the app's rows (under the GUI lock). */
VarItemList* per_test_frame_get_list(PerTestFrame* frame);
/* Runs the app's loop until it leaves. */
void per_test_frame_run(PerTestFrame* frame);
PerTestState per_test_frame_get_state(PerTestFrame* frame);
/* From any thread, without waiting: the status label is to be refreshed. */
void per_test_frame_request_refresh(PerTestFrame* frame);
