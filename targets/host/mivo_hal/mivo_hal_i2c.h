/*
 * I2C1, shared by the charger and the light sensor. A user acquires its handle (bus locked,
 * clock and pins on, peripheral configured), transfers and releases it. Transfers of any length
 * run in 255-byte pieces with repeated starts and pauses, each against a deadline.
 * Addresses are the 8-bit form (7-bit address << 1).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/mutex.h"

typedef enum {
    MivoHalI2cBusEventInit = 0,
    MivoHalI2cBusEventDeinit = 1,
    MivoHalI2cBusEventLock = 2,
    MivoHalI2cBusEventUnlock = 3,
    MivoHalI2cBusEventActivate = 4,
    MivoHalI2cBusEventDeactivate = 5,
} MivoHalI2cBusEvent;

typedef enum {
    MivoHalI2cBusHandleEventActivate = 0,
    MivoHalI2cBusHandleEventDeactivate = 1,
} MivoHalI2cBusHandleEvent;

typedef struct MivoHalI2cBus MivoHalI2cBus;
typedef struct MivoHalI2cBusHandle MivoHalI2cBusHandle;

typedef void (*MivoHalI2cBusEventCallback)(MivoHalI2cBus* bus, MivoHalI2cBusEvent event);
typedef void (*MivoHalI2cBusHandleEventCallback)(MivoHalI2cBusHandle* handle,
    MivoHalI2cBusHandleEvent event);

struct MivoHalI2cBus {
    uint32_t i2c; /* the peripheral: 1 = I2C1 */
    MivoHalI2cBusHandle* current_handle;
    MivoHalI2cBusEventCallback callback;
    MivoMutex* mutex;
};

struct MivoHalI2cBusHandle {
    MivoHalI2cBus* bus;
    MivoHalI2cBusHandleEventCallback callback;
};

typedef enum {
    MivoHalI2cBeginStart = 0,   /* a start condition once the bus is idle */
    MivoHalI2cBeginRestart = 1, /* a repeated start */
    MivoHalI2cBeginResume = 2,  /* continue a paused transfer, no start */
} MivoHalI2cBegin;

typedef enum {
    MivoHalI2cEndStop = 0,
    MivoHalI2cEndAwaitRestart = 1, /* no stop: the next call restarts */
    MivoHalI2cEndPause = 2,        /* no stop: the next call resumes */
} MivoHalI2cEnd;

extern MivoHalI2cBus mivo_hal_i2c_bus_1;
extern MivoHalI2cBusHandle mivo_hal_i2c_handle_1;

void mivo_hal_i2c_init_early(void);
void mivo_hal_i2c_deinit_early(void);
void mivo_hal_i2c_init(void);

/* Blocks without limit for the bus. pre: the bus is not held (the mutex is not recursive). */
void mivo_hal_i2c_acquire(MivoHalI2cBusHandle* handle);
void mivo_hal_i2c_release(MivoHalI2cBusHandle* handle);

/* pre (all transfers): the handle holds the bus; data and a non-zero size. */
bool mivo_hal_i2c_tx_ext(MivoHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
    const uint8_t* data, size_t size, MivoHalI2cBegin begin, MivoHalI2cEnd end, uint32_t timeout_ms);
bool mivo_hal_i2c_rx_ext(MivoHalI2cBusHandle* handle, uint16_t address, bool ten_bit,
    uint8_t* data, size_t size, MivoHalI2cBegin begin, MivoHalI2cEnd end, uint32_t timeout_ms);
/* pre: timeout_ms > 0. */
bool mivo_hal_i2c_tx(MivoHalI2cBusHandle* handle, uint8_t address, const uint8_t* data, size_t size,
    uint32_t timeout_ms);
bool mivo_hal_i2c_rx(MivoHalI2cBusHandle* handle, uint8_t address, uint8_t* data, size_t size,
    uint32_t timeout_ms);
/* A complete write, then (when it succeeded) a complete read, each with its own deadline. */
bool mivo_hal_i2c_trx(MivoHalI2cBusHandle* handle, uint8_t address, const uint8_t* tx_data,
    size_t tx_size, uint8_t* rx_data, size_t rx_size, uint32_t timeout_ms);

bool mivo_hal_i2c_read_reg_8(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
    uint8_t* data, uint32_t timeout_ms);
bool mivo_hal_i2c_read_mem(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t mem_addr,
    uint8_t* data, size_t len, uint32_t timeout_ms);
bool mivo_hal_i2c_write_reg_8(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
    uint8_t data, uint32_t timeout_ms);
/* Sends the register, then the high byte, then the low byte. */
bool mivo_hal_i2c_write_reg_16(MivoHalI2cBusHandle* handle, uint8_t i2c_addr, uint8_t reg_addr,
    uint16_t data, uint32_t timeout_ms);
