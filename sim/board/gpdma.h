/*
 * GPDMA1's peripheral side: the peripheral behind a channel's request moves the data (the core's
 * side is in registers/gpdma_registers.h).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "registers/gpdma_registers.h"

/* An enabled channel serves `request` and has data units left. */
bool sim_gpdma_request_active(uint32_t request);
/* Units the channel serving `request` can still move in its block (0 when none runs). */
size_t sim_gpdma_request_room(uint32_t request);
/* Moves up to `units` units of the channel's width; returns how many moved. */
size_t sim_gpdma_peripheral_take(uint32_t request, void* data, size_t units);
size_t sim_gpdma_peripheral_give(uint32_t request, const void* data, size_t units);
/* Called (without the model's lock) when a channel for `request` is enabled. */
void sim_gpdma_set_request_listener(uint32_t request, void (*listener)(void* context), void* context);

void sim_gpdma_reset(void);
