/* The device's one user-chosen name: kept in the service's settings file, validated on every
 * change, published on the service's channel and sent to the cloud link.
 *
 * Every function but device_name_validate is carried out on the service thread while the caller
 * waits, so none may be called from that thread (a subscriber of the channel runs there). */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/pubsub.h"
#include "mivo/core/string.h"

#define DEVICE_NAME_RECORD "device_name"
#define DEVICE_NAME_SETTINGS_PATH "/data/settings.json"
#define DEVICE_NAME_SETTINGS_VERSION 1
#define DEVICE_NAME_DEFAULT "Zolt Bar"
/* Bytes of a name, without the terminator. */
#define DEVICE_NAME_LENGTH_MAX 20

typedef enum : uint8_t {
    DeviceNameErrorNone = 0,
    DeviceNameErrorEmpty = 1,
    DeviceNameErrorTooLong = 2,
    DeviceNameErrorIllegalChar = 3,
    DeviceNameErrorOnlySpaces = 4,
    DeviceNameErrorSaveFailed = 5,
} DeviceNameError;

typedef struct {
    char name[DEVICE_NAME_LENGTH_MAX + 1];
} DeviceNameSettings;

typedef enum : uint8_t {
    DeviceNameEventTypeNameChanged = 0,
} DeviceNameEventType;

typedef struct {
    DeviceNameEventType type;
    union {
        struct {
            /* The service's own text, valid until the next change: copy it. */
            const char* name;
        } name_changed;
    };
} DeviceNameEvent;

typedef struct DeviceName DeviceName;

/* Service entry; never returns. */
int32_t device_name_srv(void* context);

void device_name_get(DeviceName* device_name, MivoString* out);
DeviceNameError device_name_set(DeviceName* device_name, const MivoString* name);
/* The channel of DeviceNameEvent; subscribers run on the service thread. */
MivoPubSub* device_name_get_pubsub(DeviceName* device_name);

/* The name rules, on the first 21 bytes of `name` (NUL-terminated within them or not): Empty,
 * TooLong, IllegalChar (the first offending byte decides), OnlySpaces or None. */
DeviceNameError device_name_validate(const char* name);

/* The settings file of the calling thread's app ("device_name" on the service thread). */
bool device_name_settings_load(DeviceNameSettings* settings);
bool device_name_settings_save(const DeviceNameSettings* settings);
