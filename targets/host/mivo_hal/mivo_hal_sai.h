/*
 * SAI1 block A: 16-bit mono samples at about 44.1 kHz from a circular DMA buffer, to the NS4168
 * amplifier. The callback runs in interrupt context each time half of the buffer has played.
 */
#pragma once

#include <cstdint>

#include "ns4168.h"

typedef enum {
    MivoHalSaiEventHalfTransfer = 0,
    MivoHalSaiEventTransferComplete = 1,
} MivoHalSaiEvent;

typedef enum {
    MivoHalSaiPinDriverPeripheral = 0, /* the pins in the SAI's alternate function */
    MivoHalSaiPinDriverManual = 1,     /* plain push-pull outputs */
} MivoHalSaiPinDriver;

typedef void (*MivoHalSaiCallback)(MivoHalSaiEvent event, void* context);

typedef struct {
    MivoHalSaiCallback callback;
    void* callback_context;
    uint32_t dma_channel;
    /* The DMA channel's one-item linked list reloads the source address from here after each
     * block: a host pointer, so pointer-sized. */
    uintptr_t dma_data_ptr;
    uint32_t dma_data_size; /* bytes */
    NS4168* ns4168;
} MivoHalSai;

/* Sets up the block, the amplifier driver and a DMA channel; false when the block does not
 * turn off. */
bool mivo_hal_sai_init(void);
/* The block off; false when it does not report off in time. */
bool mivo_hal_sai_disable(void);
/* pre: buffer and depth > 0 (16-bit samples). */
void mivo_hal_sai_set_buffer(const int16_t* buffer, uint32_t depth);
void mivo_hal_sai_set_callback(MivoHalSaiCallback callback, void* context);
/* pre: not started. */
void mivo_hal_sai_start(void);
void mivo_hal_sai_stop(void);
void mivo_hal_sai_enable_amplifier(void);
void mivo_hal_sai_disable_amplifier(void);
