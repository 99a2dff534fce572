/*
 * The U(S)ART driver: polled, interrupt and DMA modes. Ports are handed out by the serial arbiter
 * (mivo_hal_serial_control.h); every function takes the handle it gave. Callbacks run in
 * interrupt context and may only signal threads.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/base.h"
#include "mivo_hal_gpio.h"
#include "mivo_hal_interrupt.h"

typedef enum : uint8_t {
    MivoHalSerialIdUsart1 = 0,
    MivoHalSerialIdUsart2 = 1,
    MivoHalSerialIdUsart3 = 2,
    MivoHalSerialIdUart4 = 3,
    MivoHalSerialIdUart5 = 4,
    MivoHalSerialIdUsart6 = 5,
    MivoHalSerialIdMax = 6,
} MivoHalSerialId;

typedef struct {
    MivoHalSerialId id;
    bool in_use;
} MivoHalSerialHandle;

typedef enum {
    MivoHalSerialDirectionNone = 0,
    MivoHalSerialDirectionTx = 1,
    MivoHalSerialDirectionRx = 2,
    MivoHalSerialDirectionTxRx = 3,
} MivoHalSerialDirection;

typedef enum {
    MivoHalSerialConfigDataBits7 = 0,
    MivoHalSerialConfigDataBits8 = 1,
    MivoHalSerialConfigDataBits9 = 2,
} MivoHalSerialConfigDataBits;

typedef enum {
    MivoHalSerialConfigParityNone = 0,
    MivoHalSerialConfigParityEven = 1,
    MivoHalSerialConfigParityOdd = 2,
} MivoHalSerialConfigParity;

typedef enum {
    MivoHalSerialConfigStopBits_0_5 = 0,
    MivoHalSerialConfigStopBits_1 = 1,
    MivoHalSerialConfigStopBits_1_5 = 2,
    MivoHalSerialConfigStopBits_2 = 3,
} MivoHalSerialConfigStopBits;

typedef enum {
    MivoHalSerialHwFlowControlNone = 0,
    MivoHalSerialHwFlowControlRts = 1,
    MivoHalSerialHwFlowControlCts = 2,
    MivoHalSerialHwFlowControlRtsCts = 3,
} MivoHalSerialHwFlowControl;

typedef enum {
    MivoHalSerialAutoBaudRateModeStartBit = 0,
    MivoHalSerialAutoBaudRateModeFallingEdge = 1,
    MivoHalSerialAutoBaudRateMode0x7FFrame = 2,
    MivoHalSerialAutoBaudRateMode0x55Frame = 3,
} MivoHalSerialAutoBaudRateMode;

typedef enum {
    MivoHalSerialPinTx = 0,
    MivoHalSerialPinRx = 1,
    MivoHalSerialPinRts = 2,
    MivoHalSerialPinCts = 3,
} MivoHalSerialPin;

typedef enum {
    MivoHalSerialRxEventData = 1,
    MivoHalSerialRxEventIdle = 2,
    MivoHalSerialRxEventFrameError = 4,
    MivoHalSerialRxEventNoiseError = 8,
    MivoHalSerialRxEventParityError = 16,
    MivoHalSerialRxEventOverrunError = 32,
} MivoHalSerialRxEvent;

typedef enum {
    MivoHalSerialTxEventComplete = 1,
} MivoHalSerialTxEvent;

typedef void (*MivoHalSerialRxCallback)(MivoHalSerialHandle* handle, MivoHalSerialRxEvent events,
    void* context);
typedef void (*MivoHalSerialTxCallback)(MivoHalSerialHandle* handle, MivoHalSerialTxEvent event,
    void* context);

/* The chip's U(S)ART blocks. */
typedef enum : uint8_t {
    MivoHalSerialPeripheralUsart1,
    MivoHalSerialPeripheralUsart2,
    MivoHalSerialPeripheralUsart3,
    MivoHalSerialPeripheralUart4,
    MivoHalSerialPeripheralUart5,
    MivoHalSerialPeripheralUsart6,
} MivoHalSerialPeripheral;

/* One row per port. */
typedef struct {
    MivoHalSerialPeripheral peripheral;
    GpioAltFn alt_fn;
    const GpioPin* tx;
    const GpioPin* rx;
    const GpioPin* rts; /* NULL = none */
    const GpioPin* cts;
    MivoHalInterruptId interrupt_id;
    uint32_t dma_tx_request;
    uint32_t dma_rx_request;
} MivoHalSerialResources;

extern const MivoHalSerialResources mivo_hal_serial_resources[MivoHalSerialIdMax];

/* pre (all): a handle from the arbiter, and (but for init) an initialised port. */
void mivo_hal_serial_init(MivoHalSerialHandle* handle, uint32_t baud_rate);
void mivo_hal_serial_deinit(MivoHalSerialHandle* handle);
bool mivo_hal_serial_is_initialized(MivoHalSerialHandle* handle);

void mivo_hal_serial_set_config(MivoHalSerialHandle* handle, MivoHalSerialConfigDataBits data_bits,
    MivoHalSerialConfigParity parity, MivoHalSerialConfigStopBits stop_bits);
void mivo_hal_serial_set_transfer_direction(MivoHalSerialHandle* handle,
    MivoHalSerialDirection direction);
void mivo_hal_serial_set_hw_flow_control(MivoHalSerialHandle* handle, MivoHalSerialHwFlowControl mode);

bool mivo_hal_serial_is_baud_rate_supported(MivoHalSerialHandle* handle, uint32_t baud_rate);
/* pre: supported. */
void mivo_hal_serial_set_baud_rate(MivoHalSerialHandle* handle, uint32_t baud_rate);
uint32_t mivo_hal_serial_get_baud_rate(MivoHalSerialHandle* handle);
/* Waits (yielding) for the detection; false on a detection error or when the time ran out. */
bool mivo_hal_serial_set_auto_baud_rate(MivoHalSerialHandle* handle,
    MivoHalSerialAutoBaudRateMode mode, uint32_t timeout_ms);

/* Polled; returns the bytes sent before `timeout_ms` passed (MivoWaitForever: no limit). */
size_t mivo_hal_serial_tx(MivoHalSerialHandle* handle, const uint8_t* buffer, size_t size,
    uint32_t timeout_ms);
bool mivo_hal_serial_tx_wait_complete(MivoHalSerialHandle* handle, uint32_t timeout_ms);
bool mivo_hal_serial_rx_available(MivoHalSerialHandle* handle);
uint8_t mivo_hal_serial_rx(MivoHalSerialHandle* handle);
bool mivo_hal_serial_get_pin_state(MivoHalSerialHandle* handle, MivoHalSerialPin pin);
void mivo_hal_serial_clear(MivoHalSerialHandle* handle, MivoHalSerialDirection directions);
void mivo_hal_serial_suspend(MivoHalSerialHandle* handle);
void mivo_hal_serial_resume(MivoHalSerialHandle* handle);
bool mivo_hal_serial_is_enabled(MivoHalSerialHandle* handle);
bool mivo_hal_serial_is_tx_complete(MivoHalSerialHandle* handle);

void mivo_hal_serial_set_rx_callback(MivoHalSerialHandle* handle, MivoHalSerialRxCallback callback,
    void* context);
void mivo_hal_serial_set_tx_callback(MivoHalSerialHandle* handle, MivoHalSerialTxCallback callback,
    void* context);
void mivo_hal_serial_async_rx_start(MivoHalSerialHandle* handle, bool report_errors);
void mivo_hal_serial_async_rx_stop(MivoHalSerialHandle* handle);
/* The port's receive interrupt (installed by async_rx_start). */
void mivo_hal_serial_irq_callback(void* context);

/* One TX and one RX channel (none free = crash), transfer-complete interrupts installed. */
void mivo_hal_serial_dma_init(MivoHalSerialHandle* handle);
/* pre: buffer and 1 <= size <= 65535. */
void mivo_hal_serial_dma_tx(MivoHalSerialHandle* handle, const uint8_t* buffer, size_t size);
void mivo_hal_serial_dma_rx_start(MivoHalSerialHandle* handle, uint8_t* buffer, size_t size);
/* Abandons a reception in progress (its buffer keeps what came so far, no callback); received
 * bytes stay in the port for polled reading. */
void mivo_hal_serial_dma_rx_stop(MivoHalSerialHandle* handle);
