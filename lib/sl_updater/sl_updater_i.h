/* Inside the co-processor image installer. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "kermit.h"
#include "mivo/core/event_loop.h"
#include "mivo/core/stream_buffer.h"
#include "mivo_hal_serial.h"
#include "sl_updater.h"
#include "storage.h"

#define SL_UPDATER_TAG "SlUpdater"

typedef enum {
    Si917BootloaderModeDefault = 0,
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

#define SL_UPDATER_RX_BUFFER_SIZE 512u
#define SL_UPDATER_IDLE_MS 3000u
#define SL_UPDATER_PROGRESS_MS 100u
#define SL_UPDATER_AUTO_BAUD_MS 13000u
#define SL_UPDATER_BOOT_BAUD 115200u
/* The received text keeps at most this much: a chatty line cannot grow it without bound. */
#define SL_UPDATER_TEXT_MAX 2048u

typedef struct {
    char choice;
    uint32_t baud;
} SlUpdaterBaudRow;

/* The row for a throttle value (the last row above 5). */
const SlUpdaterBaudRow* sl_updater_baud_row(uint8_t throttle);

/* Percent of `part` in `whole`, in 64 bits, at most 100 (0 for an empty whole). */
uint8_t sl_updater_percent(uint64_t part, uint64_t whole);

struct SlUpdater {
    MivoEventLoop* event_loop;
    MivoStreamBuffer* rx_stream;
    MivoString* received;
    MivoString* version; /* the caller's, probe only */
    MivoHalSerialHandle* serial;
    MivoEventLoopTimer* idle_timer;
    MivoEventLoopTimer* progress_timer;
    void* intercom;
    uint32_t install_timeout_seconds;
    bool is_stack_image;
    uint8_t baud_throttle;
    Si917BootloaderState state;
    Si917BootloaderMode mode;
    Storage* storage;
    File* file;
    kermit_t* kermit;
    SlUpdaterProgressCallback progress_callback;
    void* progress_context;

    uint64_t file_size;
    uint32_t idle_interval;      /* ticks, the idle timer's interval in force */
    uint32_t install_wait_start; /* tick the install time-out began */
    bool rx_overflow;            /* the interrupt found the buffer full */
};
