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
/* What the next take would move, up to the end of the current block, without moving it: no
 * count, no flag, no interrupt. Returns how many units it copied. */
size_t sim_gpdma_peripheral_peek(uint32_t request, void* data, size_t units);
/* Called (without the model's lock) when a channel for `request` is enabled. */
void sim_gpdma_set_request_listener(uint32_t request, void (*listener)(void* context), void* context);
/* Called (without the model's lock) after every write of the control register of a channel that
 * serves `request`: its enable and interrupt enables. */
void sim_gpdma_set_control_listener(uint32_t request, void (*listener)(void* context), void* context);
/* The enabled channel serving `request` has an interrupt enabled: moving data may raise it. */
bool sim_gpdma_request_interrupt_enabled(uint32_t request);

void sim_gpdma_reset(void);
