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
