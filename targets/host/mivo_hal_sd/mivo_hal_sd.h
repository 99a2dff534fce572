/*
 * The memory card on the SD/MMC controller: bring-up, identity and health.
 *
 * The storage service starts the card once on its own thread and reads its information; a card
 * that fails an operation is no longer alive, and every file-system call reports "not ready"
 * until the card is started again. Only the storage thread calls these functions.
 */
#pragma once

#include <cstdint>

typedef enum {
    MivoHalSdVersion1 = 0,
    MivoHalSdVersion2 = 1,
} MivoHalSdVersion;

typedef enum {
    MivoHalSdTypeSC = 0,
    MivoHalSdTypeHCXC = 1,
    MivoHalSdTypeMMCLowCapacity = 2,
    MivoHalSdTypeMMCHighCapacity = 3,
} MivoHalSdType;

typedef enum {
    MivoHalSdSpeedNormal = 0,
    MivoHalSdSpeedHigh = 1,
    MivoHalSdSpeedUltraHigh = 2,
} MivoHalSdSpeed;

/* Error flags of the controller (bit set). */
typedef enum : uint32_t {
    MivoHalSdErrorNone = 0,
    MivoHalSdErrorDataCrcFail = 0x2,
    MivoHalSdErrorDataTimeout = 0x8,
    MivoHalSdErrorTxUnderrun = 0x10,
    MivoHalSdErrorRxOverrun = 0x20,
    MivoHalSdErrorAddrMisaligned = 0x40,
    MivoHalSdErrorBlockLenErr = 0x80,
    MivoHalSdErrorEraseSeqErr = 0x100,
    MivoHalSdErrorBadEraseParam = 0x200,
    MivoHalSdErrorWriteProtViolation = 0x400,
    MivoHalSdErrorLockUnlockFailed = 0x800,
    MivoHalSdErrorComCrcFailed = 0x1000,
    MivoHalSdErrorIllegalCmd = 0x2000,
    MivoHalSdErrorCardEccFailed = 0x4000,
    MivoHalSdErrorCcErr = 0x8000,
    MivoHalSdErrorGeneralUnknownErr = 0x10000,
    MivoHalSdErrorStreamReadUnderrun = 0x20000,
    MivoHalSdErrorStreamWriteOverrun = 0x40000,
    MivoHalSdErrorCidCsdOverwrite = 0x80000,
    MivoHalSdErrorWpEraseSkip = 0x100000,
    MivoHalSdErrorCardEccDisabled = 0x200000,
    MivoHalSdErrorEraseReset = 0x400000,
    MivoHalSdErrorAkeSeqErr = 0x800000,
    MivoHalSdErrorInvalidVoltRange = 0x1000000,
    MivoHalSdErrorAddrOutOfRange = 0x2000000,
    MivoHalSdErrorRequestNotApplicable = 0x4000000,
    MivoHalSdErrorParam = 0x8000000,
    MivoHalSdErrorUnsupportedFeature = 0x10000000,
    MivoHalSdErrorBusy = 0x20000000,
    MivoHalSdErrorDma = 0x40000000,
    MivoHalSdErrorTimeout = 0x80000000,
} MivoHalSdError;

/* What callers see of the card; filled when the card starts. */
typedef struct {
    uint32_t logical_block_count;
    uint32_t logical_block_size; /* always 512 */
    uint8_t version;             /* MivoHalSdVersion (SD cards only) */
    uint8_t type;                /* MivoHalSdType */
    uint8_t speed;               /* MivoHalSdSpeed */
    uint8_t manufacturer_id;
    char oem_id[3];
    char product_name[6];
    uint8_t product_revision_major;
    uint8_t product_revision_minor;
    uint32_t product_serial_number;
    uint8_t manufacturing_month;
    uint16_t manufacturing_year;
} MivoHalSdInfo;

/* Marks the card not alive and logs "Init OK". `have_rtos` chooses how transfers wait for
 * completion; the card model completes every operation at once, so it changes nothing here. */
void mivo_hal_sdmmc_init(bool have_rtos);

/* Powers and starts the card (the controller's power-up wait included). True and alive on
 * success; false, with the driver's error lines, when no card answers. */
bool mivo_hal_sdmmc_init_card(void);

/* pre: info not NULL. Copies the card information; true. */
bool mivo_hal_sdmmc_get_card_info(MivoHalSdInfo* info);

bool mivo_hal_sd_alive(void);
