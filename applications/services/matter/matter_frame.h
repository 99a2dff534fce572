/*
 * The frames of the channel Matter: every frame is exactly 538 bytes in both directions,
 * little-endian, unused bytes zero. Byte 0 is the type, byte 1 padding, the payload follows.
 * Building and reading them needs no kernel (the fuzzer takes the reader as it is).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter.h"

#define MATTER_FRAME_SIZE 538u
#define MATTER_CD_MAX_SIZE 512u
#define MATTER_HW_VERSION_STR_SIZE 20u

typedef enum : uint8_t {
    MatterFrameTypeInitialization = 0,
    MatterFrameTypeBackendReady = 1,
    MatterFrameTypeSwitchState = 2,
    MatterFrameTypeSwitchStartupMode = 3,
    MatterFrameTypeReset = 4,
    MatterFrameTypeCommission = 5,
    MatterFrameTypePairingCodes = 6,
    MatterFrameTypeCommissionStatus = 7,
    MatterFrameTypeFabricCountUpdate = 8,
    MatterFrameTypeCount = 9,
} MatterFrameType;

typedef struct {
    uint8_t bytes[MATTER_FRAME_SIZE];
} MatterFrame;

/* ---- To the co-processor ---- */
/* `version_str` is cut to 19 characters; `cd_size` above 512 is cut to 512. */
void matter_frame_initialization(MatterFrame* frame, uint8_t version_num, const char* version_str,
    const uint8_t* cd, size_t cd_size);
void matter_frame_switch_state(MatterFrame* frame, MatterSwitchState state);
void matter_frame_startup_mode(MatterFrame* frame, MatterSwitchStartupMode mode);
/* Reset or Commission: no payload. */
void matter_frame_empty(MatterFrame* frame, MatterFrameType type);

/* ---- From the co-processor ---- */
typedef enum : uint8_t {
    MatterFrameReadOk = 0,
    MatterFrameReadBadSize = 1,   /* not 538 bytes */
    MatterFrameReadBadType = 2,   /* unknown type, or one only the device sends */
    MatterFrameReadBadValue = 3,  /* a state, a status or a flag out of its range */
} MatterFrameRead;

typedef struct {
    MatterFrameType type;
    union {
        MatterSwitchState switch_state;
        MatterCommissioningStatus commission_status;
        uint8_t fabric_count;
        struct {
            bool success;
            char qr_code[MATTER_QR_CODE_SIZE];         /* always NUL-terminated */
            char manual_code[MATTER_MANUAL_CODE_SIZE]; /* always NUL-terminated */
        } pairing_codes;
    };
} MatterIncoming;

/* Checks and decodes a frame the co-processor sent. Only BackendReady, SwitchState,
 * PairingCodes, CommissionStatus and FabricCountUpdate come from there; a reported switch state
 * is Off or On. Pairing-code texts are cut at their field's last byte when they fill it. */
MatterFrameRead matter_frame_read(const void* data, size_t size, MatterIncoming* out);
