/* Inside the BLE service: the record, the mirrored services and the pieces' entry points. */
#pragma once

#include <atomic>
#include <mutex>

#include "ble.h"
#include "ble_frame.h"
#include "intercom.h"
#include "mivo/core/api_lock.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"
#include "mivo/core/mutex.h"
#include "mivo/core/semaphore.h"
#include "mivo/core/string.h"

#define BLE_TAG "BLE"
#define BLE_U5_TAG "BLE_U5"
#define BLE_API_TAG "BleAPI"
#define BLE_SERVICE_TAG "BleServiceBase"
#define BLE_SERVICE_U5_TAG "BleServiceU5"
#define BLE_CHAR_TAG "BleChar"
#define BLE_FRAME_TAG "BleSrvFrame"

constexpr uint32_t kBleLockWaitMs = 100;
constexpr uint32_t kBleSendWaitMs = 1000;
constexpr uint32_t kBleServiceLockWaitMs = 5000;
constexpr uint32_t kBleCharLockWaitMs = 250;
constexpr size_t kBleRxQueueLength = 4;
constexpr size_t kBleCharCapacity = 237;
constexpr size_t kBleCharsMax = 3;
/* The device information texts: a value may be at most this long. */
constexpr size_t kBleTextValueMax = 64;
/* The longest text the service keeps as its error, terminator included. */
constexpr size_t kBleErrorTextSize = 128;
constexpr size_t kBleStateSize = sizeof(BleState);
static_assert(kBleStateSize == 19, "BleState is 19 bytes on the wire");

/* Custom events of the BLE loop, handled in the order below. */
enum : uint32_t {
    BleEventInitOnStart = 1u << 0,
    BleEventEnableOnStart = 1u << 1,
    BleEventApiCommand = 1u << 2,
    BleEventDeviceNameChanged = 1u << 4,
    BleEventIntercomInit = 1u << 5,
    BleEventIntercomDeinit = 1u << 6,
    /* A mirrored service has an Init or Run step to take. */
    BleEventServiceWork = 1u << 7,
    /* The co-processor started afresh: its radio and its services are gone. */
    BleEventCoprocessorRestart = 1u << 8,
};

typedef enum : uint8_t {
    BleCharacteristicStateInit = 0,
    BleCharacteristicStateIdle = 1,
    BleCharacteristicStateModifiedLocal = 2,
    BleCharacteristicStateModifiedRemote = 3,
    BleCharacteristicStateWaitResponse = 4,
} BleCharacteristicState;

struct BleServiceObject;

typedef struct {
    const char* name;
    uint16_t initial_size; /* 0: sized by its first value, up to kBleTextValueMax */
} BleCharDescriptor;

typedef struct {
    const char* name;
    uint8_t char_count;
    BleCharDescriptor chars[kBleCharsMax];
} BleServiceDescriptor;

struct BleCharacteristicObject {
    MivoSemaphore* lock; /* held while a change is in flight */
    BleCharacteristicState state;
    uint32_t sequence_num;
    uint16_t max_data_size;
    uint16_t data_size;
    uint8_t data[kBleCharCapacity];
    BleUpdateCallback update_callback;
    void* update_context;
    BleTxDoneCallback tx_done_callback;
    void* tx_done_context;
    const BleCharDescriptor* descriptor;
    BleServiceObject* service;
};

struct BleServiceObject {
    bool ready;
    Ble* owner;
    BleServiceIndex index;
    const BleServiceDescriptor* descriptor;
    BleCharacteristicObject chars[kBleCharsMax];
    MivoMutex* lock;
    char error[64];
    uint32_t sequence_num;
    /* Battery: what was last sent. */
    bool battery_sent;
    uint8_t battery_level;
    uint16_t battery_power_state;
};

/* A frame from the co-processor, as the receive thread hands it over. */
typedef struct {
    uint16_t size;
    uint8_t bytes[kBleFrameSizeMax];
} BleRxFrame;

/* The one command call in progress: written by the caller, completed by the BLE thread. */
struct BleApiCall {
    std::mutex lock;
    bool waiting = false;
    bool completed = false;
    bool result = false;
    uint8_t command = 0;
    uint8_t request[kBleFrameDataMax];
    size_t request_size = 0;
    uint8_t answer[kBleStateSize];
    size_t answer_size = 0;
};

typedef struct BleHttpRepeater BleHttpRepeater;
typedef struct BleStreaming BleStreaming;
typedef void (*BlePostProcessCallback)(Ble* ble, BleServiceObject* service, bool result, void* context);

struct Ble {
    std::atomic<uint8_t> status;
    MivoMutex* lock; /* the service lock: event handling */
    MivoMutex* api_mutex; /* one command call at a time */
    MivoApiLock api_done;
    BleApiCall* api;
    MivoEventLoop* event_loop;
    MivoMessageQueue* rx_queue;
    Intercom* intercom;
    IntercomChannel* channel;
    MivoString* error; /* room for kBleErrorTextSize from the start */
    BleServiceObject services[kBleServiceCount];
    bool services_created;
    char remote_device_address[18];
    BleStreaming* stream;
    MivoPubSub* pubsub;
    /* Service steps asked for from any thread: bit i Init of service i, bit 4 + i a Run. */
    std::atomic<uint32_t> service_work;
    BlePostProcessCallback post_process;
    void* post_process_context;
    bool enabled; /* the saved choice */
    void* power;
    void* device_name;
    std::atomic<bool> device_name_followed; /* from Ready on; read by the name's publisher */
    uint8_t tx_buffer[kBleFrameSizeMax];
};

/* From now on a change of the device name is sent to the co-processor. */
void ble_follow_device_name(Ble* ble);
/* The link status as last reported (no exchange with the co-processor). */
BleServiceStatus ble_get_status(Ble* ble);

/* ---- Commands (ble_commands.cpp), on the BLE thread ---- */
void ble_command_from_caller(Ble* ble);
void ble_command_internal(Ble* ble, BleSystemCommand command);
/* After a co-processor restart: everything from Reset again, the saved choice restored at the
 * end of the initialisation. */
void ble_command_restart(Ble* ble);
void ble_command_on_frame(Ble* ble, const BleFrameHeader* header, const uint8_t* data);
/* Completes the waiting call when it asked for one of `commands` (bit per command; ~0 any). */
void ble_complete(Ble* ble, uint32_t commands, bool result, const uint8_t* data, size_t size);
bool ble_api_waiting_for(Ble* ble, BleSystemCommand command);
void ble_publish(Ble* ble, const BleState* state);
void ble_set_error(Ble* ble, const char* text);
/* Sends a system or service frame; false when it did not leave in full within 1000 ms. */
bool ble_send(Ble* ble, const BleFrameHeader* header, const uint8_t* data);
void ble_set_service_post_process_callback(Ble* ble, BlePostProcessCallback callback, void* context);

/* ---- Mirrored services (ble_gatt.cpp) ---- */
void ble_gatt_create(Ble* ble);
void ble_gatt_deinit(Ble* ble);
/* Queues a step of a service (any thread; coalesces). */
void ble_gatt_queue_init(Ble* ble, BleServiceIndex index);
void ble_gatt_queue_run(Ble* ble, BleServiceIndex index);
/* BLE thread: takes the queued steps. */
void ble_gatt_process_work(Ble* ble);
/* BLE thread: a service frame from the co-processor. */
void ble_gatt_on_frame(Ble* ble, const BleFrameHeader* header, const uint8_t* data);
bool ble_gatt_all_ready(Ble* ble);
/* Local write of a characteristic (any thread but the BLE thread may wait up to 250 ms). */
bool ble_service_write_data(BleCharacteristicObject* characteristic, const uint8_t* data, size_t size);
BleCharacteristicObject* ble_gatt_char(Ble* ble, BleServiceIndex service, uint8_t position);

/* ---- Settings (ble_settings.cpp), on the BLE thread ---- */
bool ble_settings_load_enabled(bool* enabled);
bool ble_settings_save_enabled(bool enabled);

/* ---- The HTTP tunnel (ble_http_repeater.cpp) ---- */
/* BLE thread, at start: the start/stop lock, and the thread prepared for the IP stack. */
void ble_http_repeater_init(void);
void ble_http_repeater_start(Ble* ble);
void ble_http_repeater_stop(void);

/* ---- The state stream (ble_streaming.cpp), started and stopped on the BLE thread ---- */
BleStreaming* ble_streaming_alloc(Ble* ble);
void ble_streaming_start(BleStreaming* stream);
void ble_streaming_stop(BleStreaming* stream);
void ble_streaming_update(BleStreaming* stream, BleServiceStatus status);
