/* A queue of fixed-size messages that an event loop can watch. */
#pragma once

#include <cstdint>

#include "mivo/core/base.h"

typedef struct MivoMessageQueue MivoMessageQueue;

/* Crash in an interrupt, with masked interrupts, or for a zero count or size. */
MivoMessageQueue* mivo_message_queue_alloc(uint32_t msg_count, uint32_t msg_size);

/* Crash in an interrupt or while an event loop watches the queue. */
void mivo_message_queue_free(MivoMessageQueue* queue);

/* Copies msg_size bytes of `msg` to the back. From an interrupt (or with masked interrupts) the
 * timeout must be 0. Ok, or Resource / Timeout when full, Parameter for bad arguments. */
MivoStatus mivo_message_queue_put(MivoMessageQueue* queue, const void* msg, MivoWait timeout);

/* Copies the oldest message into `msg`. Same rules as put. */
MivoStatus mivo_message_queue_get(MivoMessageQueue* queue, void* msg, MivoWait timeout);

/* Messages queued / free slots; safe from interrupts. */
uint32_t mivo_message_queue_get_count(MivoMessageQueue* queue);
uint32_t mivo_message_queue_get_space(MivoMessageQueue* queue);

/* Empties the queue. MivoStatusErrorISR from an interrupt. */
MivoStatus mivo_message_queue_reset(MivoMessageQueue* queue);
