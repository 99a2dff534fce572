/*
 * The Matter service (record "matter"): the application side of the Matter node that runs on the
 * network co-processor, where smart-home controllers see the device as an on/off switch.
 *
 * At start it hands the co-processor the hardware version and the certification declaration;
 * then it mirrors the switch both ways, sets the switch's start-up mode, opens commissioning
 * windows and returns their pairing codes, keeps the commissioning and fabric counters and
 * performs a Matter factory reset. The blocking calls run one at a time on the service thread
 * "MatterSrv"; until the first backend initialisation has ended (answered, refused or timed out)
 * every one of them waits up to 5 s and returns Timeout.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/pubsub.h"
#include "mivo/core/state.h"
#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define MATTER_RECORD "matter"

typedef struct Matter Matter;

typedef enum : uint8_t {
    MatterStatusOk = 0,
    MatterStatusTimeout = 1,
    MatterStatusFsError = 2,
    MatterStatusBadConfig = 3,
    MatterStatusUnprovisioned = 4,
} MatterStatus;

typedef enum : uint8_t {
    MatterSwitchStateUnknown = 0,
    MatterSwitchStateOff = 1,
    MatterSwitchStateOn = 2,
} MatterSwitchState;

typedef enum : uint8_t {
    MatterSwitchStartupModeOff = 0,
    MatterSwitchStartupModeOn = 1,
    MatterSwitchStartupModeToggle = 2,
    MatterSwitchStartupModeLast = 3,
} MatterSwitchStartupMode;

typedef enum : uint8_t {
    MatterCommissioningStatusNeverStarted = 0,
    MatterCommissioningStatusStarted = 1,
    MatterCommissioningStatusComplete = 2,
    MatterCommissioningStatusFailed = 3,
} MatterCommissioningStatus;

typedef enum : uint8_t {
    MatterEventTypeCommissioning = 0,
    MatterEventTypeFabricCountChanged = 1,
    MatterEventTypeWillReboot = 2,
} MatterEventType;

typedef enum : uint8_t {
    MatterCertificationTypeProduction = 0,
    MatterCertificationTypeDevelopment = 1,
    MatterCertificationTypeProvisional = 2,
    MatterCertificationTypeMax = 3, /* none */
} MatterCertificationType;

/* The message of the channel: the type, then the commissioning status or the fabric count. */
typedef struct {
    MatterEventType type;
    union {
        struct {
            uint8_t status; /* MatterCommissioningStatus */
        } commissioning;
        uint8_t fabric_count;
    };
} MatterEvent;

#define MATTER_QR_CODE_SIZE 256
#define MATTER_MANUAL_CODE_SIZE 27

typedef struct {
    char qr_code[MATTER_QR_CODE_SIZE];         /* NUL-terminated */
    char manual_code[MATTER_MANUAL_CODE_SIZE]; /* NUL-terminated */
    uint32_t window_duration_s;
} MatterCommissioningInfo;

typedef struct {
    uint32_t count;
    MatterCommissioningStatus last_status;
    int64_t last_status_at; /* RTC time in milliseconds of the last status; 0 before any */
} MatterCommissionedFabrics;

typedef struct {
    MatterCertificationType wanted;
    MatterCertificationType actual;
} MatterCertificationConfig;

/* Service entry; never returns. */
int32_t matter_srv(void* context);

/* ---- Blocking: each waits at most 5 s for its turn (Timeout), then until it is answered ---- */
/* Ok without a frame when the switch already is in `state`. pre: Off or On. */
MatterStatus matter_set_switch_state(Matter* matter, MatterSwitchState state);
/* pre: mode <= Last. */
MatterStatus matter_set_switch_startup_mode(Matter* matter, MatterSwitchStartupMode mode);
/* Opens a commissioning window; Unprovisioned when the co-processor has no codes to give.
 * pre: info not NULL. */
MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info);
/* pre: fabrics not NULL. */
MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* fabrics);
/* Returns only when the reset could not be sent; otherwise the device reboots (after WillReboot
 * on the channel and 2.5 s). */
MatterStatus matter_factory_reset(Matter* matter);
/* The same Reset frame (the co-processor forgets every fabric), answered once it is sent: no
 * WillReboot, no reboot. For the device's own factory reset, which restarts the device itself
 * into the recovery update once the card is formatted. */
MatterStatus matter_reset_pairings(Matter* matter);

/* ---- Direct ---- */
/* The channel of MatterEvents; subscribers run on the Matter service's thread. */
MivoPubSub* matter_get_pubsub(Matter* matter);
/* One MatterSwitchState byte, Unknown until the co-processor has reported or been told. Its
 * subscribers run under its lock on the thread that changes it (the service thread). */
MivoState* matter_get_switch_state(Matter* matter);
MatterCertificationConfig matter_get_certification_config(Matter* matter);
/* Writes the selection file; takes effect at the next start. FsError when it cannot be written.
 * pre: type below MatterCertificationTypeMax. */
MatterStatus matter_set_certification_config(Matter* matter, MatterCertificationType type);

/* The command "matter": a sub-shell of its own on the caller's pipe. */
void matter_cli_command(PipeSide* pipe, MivoString* args, void* context);
