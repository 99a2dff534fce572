/* A byte stream with a trigger level that an event loop can watch. */
#pragma once

#include <cstddef>

#include "mivo/core/base.h"

typedef struct MivoStreamBuffer MivoStreamBuffer;

/* `size` bytes fit at once (crash for 0). Readers blocked on the buffer wake once
 * `trigger_level` bytes are available. */
MivoStreamBuffer* mivo_stream_buffer_alloc(size_t size, size_t trigger_level);

/* Crash while an event loop watches the buffer. */
void mivo_stream_buffer_free(MivoStreamBuffer* buffer);

/* Returns the bytes written. A thread may block up to `timeout` for room; an interrupt never
 * blocks. */
size_t mivo_stream_buffer_send(MivoStreamBuffer* buffer, const void* data, size_t length, MivoWait timeout);

/* Returns the bytes read. A thread may block up to `timeout` while the buffer is empty. */
size_t mivo_stream_buffer_receive(MivoStreamBuffer* buffer, void* data, size_t length, MivoWait timeout);

size_t mivo_stream_buffer_bytes_available(MivoStreamBuffer* buffer);
size_t mivo_stream_buffer_spaces_available(MivoStreamBuffer* buffer);

/* Empties the buffer: Ok, or MivoStatusError while a thread is blocked on it. */
MivoStatus mivo_stream_buffer_reset(MivoStreamBuffer* buffer);
