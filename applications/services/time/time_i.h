/* The time service's private parts. */
#pragma once

#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/state.h"
#include "mivo/core/thread.h"
#include "time_service.h"
#include "wifi.h"

#define TIME_TAG "TimeSvc"
#define TIME_MESSAGE_QUEUE_LENGTH 4
#define TIME_UPDATE_THREAD_NAME "TimeUpdate"
#define TIME_UPDATE_THREAD_STACK 2048

/* Custom events of the service loop. */
typedef enum : uint32_t {
    TimeEventUpdateSuccess = 1,
    TimeEventUpdateFailure = 2,
    TimeEventWifiConnected = 4,
    /* The server sent a kiss: DENY or RSTR (ask it no more), RATE (ask it less often). */
    TimeEventServerRefused = 8,
    TimeEventServerSlowDown = 16,
} TimeEvent;

typedef enum : uint8_t {
    TimeMessageTypeGetSettings = 0,
    TimeMessageTypeSetSettings = 1,
    TimeMessageTypeGetLocalTime = 2,
} TimeMessageType;

typedef struct {
    TimeMessageType type;
    MivoApiLock lock;
    bool* is_success; /* the caller's, or NULL */
    union {
        TimeSettings* settings_out;
        const TimeSettings* settings_in;
        LocalTime* local_time;
    } data;
} TimeMessage;

struct Time {
    MivoEventLoop* event_loop;
    MivoEventLoopTimer* sync_timer; /* one-shot */
    MivoMessageQueue* queue;
    MivoState* settings_state;
    TimeSettings settings;
    TimeStatus status;
    bool is_time_update_ongoing;
    void* wifi;
    WifiState last_wifi_state;
    MivoThread* update_thread; /* the running (or just finished) synchronisation */
    /* What the server's kisses asked for, until the settings change or the next boot. */
    bool server_refused;
    uint32_t interval_scale; /* 1, doubled at each RATE */
};

/* ---- Settings (time_settings.cpp) ---- */
bool time_settings_load(TimeSettings* settings);
bool time_settings_save(const TimeSettings* settings);
/* True when `zone` is one the zone table unpacks, field for field (its pointers are never
 * followed). */
bool time_zone_is_known(const utz_zone_t* zone);

/* ---- Synchronisation (time_update.cpp) ---- */
/* The thread's body: one SNTP exchange, the RTC set, the outcome raised on the service loop. */
int32_t time_update_thread(void* context);
/* Sets the RTC to `unix_ms` and logs the change. */
void time_adjust_rtc(int64_t unix_ms);
