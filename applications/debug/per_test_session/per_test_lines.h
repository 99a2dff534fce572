/* The counter lines of the co-processor's packet-error-rate test firmware.
 *
 * Shell output is cut into lines (carriage returns dropped; a line feed or ESC ends a line). A
 * line counts when, after its first blank (the firmware's own tag before it), it begins with a
 * counter name as a word and a decimal number: "rssi:" takes the number, the others add it up. Lines are
 * held in a fixed buffer: the part of a longer line past PER_TEST_LINE_MAX is dropped, and such a
 * line never counts. */
#pragma once

#include <cstddef>
#include <cstdint>

#define PER_TEST_LINE_MAX 128

typedef enum {
    PerTestCounterStartApp = 0, /* "start_app:" */
    PerTestCounterTxDones,      /* "tx_dones:" */
    PerTestCounterCrcFail,      /* "crc_fail_cnt:" */
    PerTestCounterCrcPass,      /* "crc_pass_cnt:" */
    PerTestCounterRssi,         /* "rssi:" */
    PerTestCounterCount,
} PerTestCounter;

typedef struct {
    int32_t values[PerTestCounterCount];
} PerTestCounters;

/* Applies one whole line (without its end); true when it was a counter line. */
bool per_test_counters_apply(PerTestCounters* counters, const char* line, size_t length);

typedef struct {
    char text[PER_TEST_LINE_MAX];
    size_t length;
    bool overlong;
} PerTestLineBuffer;

/* Feeds shell output; every finished line is applied. Returns how many counter lines it held. */
size_t per_test_lines_feed(PerTestLineBuffer* buffer, PerTestCounters* counters, const uint8_t* data, size_t length);
