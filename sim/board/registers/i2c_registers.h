/* I2C1 as the core sees it: control, timing, status and data registers. */
#pragma once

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

/* Bits of different registers share values, so the register name in the prefix is the only guide
   to where a constant belongs. */
enum : uint32_t {
    SimI2cCr1Pe = 1u << 0,
    SimI2cCr1DnfShift = 8,
    SimI2cCr1Anfoff = 1u << 12,
    SimI2cCr1Nostretch = 1u << 17,
    SimI2cCr1Gcen = 1u << 19,

    /* Ten bits, ending right below RdWrn at bit 10: a wider address has to be masked or it changes
       the direction bit. */
    SimI2cCr2SaddMask = 0x3FFu,
    SimI2cCr2RdWrn = 1u << 10,
    SimI2cCr2Add10 = 1u << 11,
    SimI2cCr2Head10r = 1u << 12,
    SimI2cCr2Start = 1u << 13,
    SimI2cCr2Stop = 1u << 14,
    SimI2cCr2Nack = 1u << 15,
    /* The count has bits 16 to 23, as Reload is bit 24: 3 bytes are 3 << 16 = 0x30000, and 255 is
       the most one field holds. */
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

    /* Each clear bit has the position of its ISR flag. */
    SimI2cIcrNackcf = 1u << 4,
    SimI2cIcrStopcf = 1u << 5,
};

uint32_t sim_i2c_read(SimI2cReg reg);
void sim_i2c_write(SimI2cReg reg, uint32_t value);
