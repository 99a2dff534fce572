/*
 * I2C1's bus side: transactions for the chips on the bus (the core's side is in
 * registers/i2c_registers.h).
 *
 * A transfer runs synchronously as the core programs it: a start reaches the device at the
 * address (a missing device does not acknowledge: NACKF, then an automatic stop), each data byte
 * is offered to or taken from the device, and RELOAD / AUTOEND / STOP end each piece as on the
 * chip. A device set "stuck" holds the bus: it stays busy and no transfer gets anywhere, so the
 * core runs into its deadline.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "registers/i2c_registers.h"

/* A chip on the bus. Called with the bus model's lock held: must not call back into the bus. */
typedef struct {
    /* A start (or repeated start) addressed to the chip; false = no acknowledge. */
    bool (*start)(void* context, bool read);
    /* One byte written by the core; false = no acknowledge. */
    bool (*write)(void* context, uint8_t byte);
    /* One byte the chip sends. */
    uint8_t (*read)(void* context);
    /* The stop condition. */
    void (*stop)(void* context);
} SimI2cDeviceOps;

/* `address` is the 7-bit address. One device per address. */
void sim_i2c_attach(uint8_t address, const SimI2cDeviceOps* ops, void* context);
void sim_i2c_detach(uint8_t address);
/* A stuck device holds the bus low: nothing moves until it is released. */
void sim_i2c_set_stuck(bool stuck);

/* One programming of the transfer-size field. */
typedef struct {
    uint8_t nbytes;
    bool reload;
    bool autoend;
} SimI2cPiece;

/* What the bus carried, for tests: one record per start (or repeated start). */
typedef struct {
    uint8_t address;  /* 7-bit */
    bool read;
    bool acked;
    size_t length;    /* data bytes moved */
    uint8_t data[64]; /* the first of them */
    bool stopped;     /* ended with a stop (else a repeated start followed) */
    size_t piece_count;
    SimI2cPiece pieces[8]; /* the first of them */
} SimI2cTransaction;
/* Starts recording (clears what was recorded). */
void sim_i2c_record(bool on);
size_t sim_i2c_recorded(SimI2cTransaction* out, size_t capacity);

/* Peripheral registers back to reset; devices stay attached. */
void sim_i2c_reset(void);
