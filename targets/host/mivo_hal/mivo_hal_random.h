/* The hardware random generator. From threads once mivo_hal_random_init has run, never from
 * interrupts. */
#pragma once

#include <cstdint>

/* Also seeds the runtime library's rand() from one hardware value. */
void mivo_hal_random_init(void);
uint32_t mivo_hal_random_get(void);
/* pre: buf and len > 0. */
void mivo_hal_random_fill_buf(uint8_t* buf, uint32_t len);
