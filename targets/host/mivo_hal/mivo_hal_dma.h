/* GPDMA channels handed out to drivers: channels 11 down to 0 (12-15 are never handed out). */
#pragma once

#include <cstdint>

#include "mivo_hal_interrupt.h"

void mivo_hal_dma_init_early(void);
void mivo_hal_dma_deinit_early(void);

/* The highest free channel, reset and without a handler; false when all twelve are taken. */
bool mivo_hal_dma_allocate_gpdma_channel(uint32_t* channel);
void mivo_hal_dma_free_gpdma_channel(uint32_t channel);
/* pre: channel <= 15 and allocated. */
MivoHalInterruptId mivo_hal_dma_get_gpdma_interrupt_id(uint32_t channel);

/* The peripherals whose requests the drivers use. */
typedef enum {
    MivoHalDmaRequestOctospi1,
    MivoHalDmaRequestSpi2Tx,
} MivoHalDmaRequest;

/* Memory to a peripheral's data register, in bytes: the peripheral's request paces it. */
typedef struct {
    const void* source;
    uint32_t bytes; /* pre: 1..65535 */
    MivoHalDmaRequest request;
    bool source_increment;
} MivoHalDmaMemoryToPeripheral;

/* One linked-list node (the 8 link registers); it must stay in place while the channel runs. */
typedef struct {
    uintptr_t registers[8];
} MivoHalDmaLinkNode;

/* Programs the channel (high priority, flags cleared) without enabling it. pre: stopped. */
void mivo_hal_dma_program(uint32_t channel, const MivoHalDmaMemoryToPeripheral* transfer);
/* The same block over and over: a node linked to itself reloads the source after each pass,
 * and the end of each pass is a complete event. */
void mivo_hal_dma_program_circular(uint32_t channel, const MivoHalDmaMemoryToPeripheral* transfer,
    MivoHalDmaLinkNode* node);
void mivo_hal_dma_enable(uint32_t channel);
/* Stops the channel and clears its flags; its set-up stays. */
void mivo_hal_dma_stop(uint32_t channel);
bool mivo_hal_dma_is_transfer_complete(uint32_t channel);
void mivo_hal_dma_clear_transfer_complete(uint32_t channel);
void mivo_hal_dma_set_transfer_complete_interrupt(uint32_t channel, bool enabled);
