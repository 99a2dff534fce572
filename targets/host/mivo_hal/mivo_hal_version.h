/*
 * The device's identity: the chip's unique id and the factory's OTP blocks (hardware version,
 * production data, signing key and signatures), read once at start-up.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo_hal_flash.h"

typedef enum {
    MivoHalVersionKeyCurveNone = 0,
    MivoHalVersionKeyCurveSecp224r1 = 1,
} MivoHalVersionKeyCurve;

/* The blocks' records, header included (little-endian). */
typedef struct __attribute__((packed)) {
    MivoHalFlashOtpHeader header;
    uint32_t hw_timestamp;
    uint8_t u5_usb_mac[6];
    char hw_model[8]; /* not terminated */
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
} Otp1Data;

typedef struct __attribute__((packed)) {
    MivoHalFlashOtpHeader header;
    uint32_t hw_timestamp_qc;
    uint8_t hw_color;
    uint8_t hw_region;
} Otp2Data;

typedef struct __attribute__((packed)) {
    MivoHalFlashOtpHeader header;
    uint8_t hw_otp3_curve;
    uint8_t hw_otp3_pkey[56];
} Otp3Data;

typedef struct __attribute__((packed)) {
    MivoHalFlashOtpHeader header;
    uint8_t hw_otp4_mcu_uid[12];
    uint8_t hw_otp1_signature[56];
    uint8_t hw_otp2_signature[56];
} Otp4Data;

typedef struct {
    bool otp1_valid, otp2_valid, otp3_valid, otp4_valid;
    char model_code[9];
    char hw_version_code[20];
    uint8_t usb_mac[6];
    uint8_t hw_uid[12];
} MivoHalVersionState;

/* Early start-up: unique id, block validity, model code, version text and USB MAC. */
void mivo_hal_version_init(void);

/* False for numbers outside 1-4. */
bool mivo_hal_version_is_otp_valid(uint32_t block);

/* OTP1 (0 when the block is not valid). */
uint8_t mivo_hal_version_get_hw_version(void);
/* The OTP's target, or the firmware's own build target when the block is not valid. */
uint8_t mivo_hal_version_get_hw_target(void);
uint8_t mivo_hal_version_get_hw_target_otp(void);
uint8_t mivo_hal_version_get_hw_body(void);
uint8_t mivo_hal_version_get_hw_connect(void);
uint32_t mivo_hal_version_get_hw_timestamp(void);
/* "version.Ftarget.Bbody.Cconnect", or "Unknown". */
const char* mivo_hal_version_get_hw_version_code(void);
/* The model code, or "Unknown". */
const char* mivo_hal_version_get_name_ptr(void);
const char* mivo_hal_version_get_model_code(void);

/* OTP2. */
uint32_t mivo_hal_version_get_hw_timestamp_qc(void);
uint8_t mivo_hal_version_get_hw_color(void);
uint8_t mivo_hal_version_get_hw_region(void);

/* OTP3: the signing key (NULL when not valid). */
MivoHalVersionKeyCurve mivo_hal_version_get_sign_curve(void);
const uint8_t* mivo_hal_version_get_sign_pubkey(void);
size_t mivo_hal_version_get_sign_pubkey_size(void);

/* OTP4 (NULL when not valid). */
const uint8_t* mivo_hal_version_get_otp_mcu_uid(void);
const uint8_t* mivo_hal_version_get_otp1_signature(void);
const uint8_t* mivo_hal_version_get_otp2_signature(void);
size_t mivo_hal_version_get_signature_size(void);

/* The chip's unique id (the registers' bytes in reverse order). */
const uint8_t* mivo_hal_version_uid(void);
size_t mivo_hal_version_uid_size(void);
const uint8_t* mivo_hal_version_get_usb_mac(void);

/* The device's regulatory identifiers. */
const char* mivo_hal_version_get_fcc_id(void);
const char* mivo_hal_version_get_ic_id(void);
