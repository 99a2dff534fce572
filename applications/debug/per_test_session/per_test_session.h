/* A session on the co-processor's shell for a packet-error-rate test: a pipe handed to the shell
 * bridge, a thread that moves the shell's output into a stream buffer ("..._event_loop") and a
 * worker that cuts it into lines and keeps the test firmware's counters ("..._Worker").
 *
 * Opening starts both threads, types the start command and waits up to
 * PER_TEST_SESSION_START_TIMEOUT_MS for "start_app:"; the session exists either way and is ended
 * with per_test_session_close. Sends go only to a shell session that is still there: without
 * one (the bridge refused it, or the co-processor ended it) they fail and are logged, and nothing
 * is written into a pipe that is gone. Everything here is for the app's own thread, except the
 * update callback, which runs on the worker. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "per_test_lines.h"

#define PER_TEST_SESSION_START_TIMEOUT_MS 5000

typedef struct {
    const char* log_tag;      /* of the sent lines and the worker ("BlePerCli") */
    const char* worker_name;  /* "BLE_CLI_Worker" */
    const char* loop_name;    /* "BLE_CLI_event_loop" */
    const char* start_command; /* "ble_per_test" */
    /* After each counter line (on the worker): must not block on the app's thread. */
    void (*on_update)(void* context);
    void* context;
} PerTestSessionConfig;

typedef struct PerTestSession PerTestSession;

/* Opens the session and starts the co-processor's test firmware; `*started` says whether it
 * answered "start_app:" in time. The config's texts must outlive the session. */
PerTestSession* per_test_session_open(const PerTestSessionConfig* config, bool* started);
/* Ends the worker and the shell session and frees everything. */
void per_test_session_close(PerTestSession* session);

/* Types `text` into the shell (logged at Debug); false when there is no shell session any more
 * or it did not take the whole text. */
bool per_test_session_send(PerTestSession* session, const char* text);

PerTestCounters per_test_session_counters(PerTestSession* session);
void per_test_session_reset_counters(PerTestSession* session);
