/*
 * The device's own secret: 32 random bytes that the device draws at its first start and keeps
 * in the battery-backed SRAM beside the NVM record. Nothing outside the chip reaches that memory
 * (not the card, not the co-processor, not the debug port under read-out protection), and no
 * value the device shows is derived from it in a way that gives it back, so keys made from it
 * bind what they seal to this one device.
 *
 * The memory lives as long as the backup supply: a board that lost it draws a new secret, and
 * what was sealed with the old one no longer opens.
 *
 * Record at offset 1024 of the backup SRAM (little-endian): magic u32, the secret, and the
 * secret's bitwise complement, which tells a kept record from a blank or damaged one.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#define MIVO_HAL_DEVICE_SECRET_SIZE 32u

/* Makes the secret when the backup SRAM holds none (logs "New device secret" once, never the
 * value). From threads once mivo_hal_random_init has run. */
void mivo_hal_device_secret_init(void);

/* Copies the secret, making it first when there is none. pre: out not NULL; the random
 * generator started. */
void mivo_hal_device_secret_get(uint8_t out[MIVO_HAL_DEVICE_SECRET_SIZE]);
