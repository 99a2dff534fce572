/*
 * The serial arbiter: a thread that hands serial ports out one user at a time and keeps the log
 * output on the log port whenever nobody else holds it.
 */
#pragma once

#include <cstdint>

#include "mivo/core/api_lock.h"
#include "mivo_hal_serial.h"

typedef enum {
    MivoHalSerialControlMessageTypeStop = 0,
    MivoHalSerialControlMessageTypeAcquire = 1,
    MivoHalSerialControlMessageTypeRelease = 2,
    MivoHalSerialControlMessageTypeIsBusy = 3,
    MivoHalSerialControlMessageTypeLogging = 4,
} MivoHalSerialControlMessageType;

typedef struct {
    MivoHalSerialControlMessageType type;
    MivoApiLock api_lock; /* NULL: nobody waits */
    const void* input;
    void* output;
} MivoHalSerialControlMessage;

/* Once, from mivo_hal_init: the arbiter's thread, then log output on USART6 at 230400 baud. */
void mivo_hal_serial_control_init(void);
/* Stops the arbiter's thread and frees it; log output stays where it is (tests). */
void mivo_hal_serial_control_deinit(void);

/* NULL when the port is in use. Taking the log port moves the log output off it. The port is
 * handed out uninitialised. */
MivoHalSerialHandle* mivo_hal_serial_control_acquire(MivoHalSerialId id);
/* pre: the handle is in use. Deinitialises the port; the log port gets the log output back. */
void mivo_hal_serial_control_release(MivoHalSerialHandle* handle);
bool mivo_hal_serial_control_is_busy(MivoHalSerialId id);
/* pre: id <= MivoHalSerialIdMax (Max = no log port), 9600 <= baud_rate <= 4,000,000. */
void mivo_hal_serial_control_set_logging_config(MivoHalSerialId id, uint32_t baud_rate);
