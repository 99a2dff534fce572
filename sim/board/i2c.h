/*
 * I2C1 at register level for the core, transactions for the chips on the bus.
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

typedef enum {
    SimI2cCR1,
    SimI2cCR2,
    SimI2cOAR1,
    SimI2cOAR2,
    SimI2cTIMINGR,
    SimI2cISR,
    SimI2cICR,
    SimI2cRXDR,
    SimI2cTXDR,
} SimI2cReg;

enum : uint32_t {
    SimI2cCr1Pe = 1u << 0,
    SimI2cCr1DnfShift = 8,
    SimI2cCr1Anfoff = 1u << 12,
    SimI2cCr1Nostretch = 1u << 17,
    SimI2cCr1Gcen = 1u << 19,

    SimI2cCr2SaddMask = 0x3FFu,
    SimI2cCr2RdWrn = 1u << 10,
    SimI2cCr2Add10 = 1u << 11,
    SimI2cCr2Head10r = 1u << 12,
    SimI2cCr2Start = 1u << 13,
    SimI2cCr2Stop = 1u << 14,
    SimI2cCr2Nack = 1u << 15,
    SimI2cCr2NbytesShift = 16,
    SimI2cCr2Reload = 1u << 24,
    SimI2cCr2Autoend = 1u << 25,

    SimI2cOar1En = 1u << 15,
    SimI2cOar2En = 1u << 15,

    SimI2cIsrTxe = 1u << 0,
    SimI2cIsrTxis = 1u << 1,
    SimI2cIsrRxne = 1u << 2,
    SimI2cIsrNackf = 1u << 4,
    SimI2cIsrStopf = 1u << 5,
    SimI2cIsrTc = 1u << 6,
    SimI2cIsrTcr = 1u << 7,
    SimI2cIsrBusy = 1u << 15,

    SimI2cIcrNackcf = 1u << 4,
    SimI2cIcrStopcf = 1u << 5,
};

uint32_t sim_i2c_read(SimI2cReg reg);
void sim_i2c_write(SimI2cReg reg, uint32_t value);

/* ---- Devices ---- */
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
