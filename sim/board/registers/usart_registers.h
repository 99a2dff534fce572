/*
 * The chip's six U(S)ARTs as the core sees them: control, baud-rate, status and data registers,
 * the interrupt number and the DMA requests of each port.
 */
#pragma once

#include <cstdint>

/* The values run from 0 without gaps, so SimUsartCount can size a table indexed by port. Each is
   one less than the port's number: UART4 is 3. */
typedef enum {
    SimUsart1 = 0,
    SimUsart2 = 1,
    SimUsart3 = 2,
    SimUart4 = 3,
    SimUart5 = 4,
    SimUsart6 = 5,
    SimUsartCount = 6,
} SimUsartId;

typedef enum {
    SimUsartCR1,
    SimUsartCR2,
    SimUsartCR3,
    SimUsartBRR,
    SimUsartRQR,  /* write only */
    SimUsartISR,
    SimUsartICR,  /* write 1 to clear */
    SimUsartRDR,  /* reading takes the byte */
    SimUsartTDR,  /* writing sends */
    SimUsartPRESC,
} SimUsartReg;

enum : uint32_t {
    SimUsartCr1Ue = 1u << 0,
    SimUsartCr1Re = 1u << 2,
    SimUsartCr1Te = 1u << 3,
    SimUsartCr1Idleie = 1u << 4,
    SimUsartCr1Rxneie = 1u << 5,
    SimUsartCr1Tcie = 1u << 6,
    SimUsartCr1Txeie = 1u << 7,
    SimUsartCr1Peie = 1u << 8,
    SimUsartCr1Ps = 1u << 9,
    SimUsartCr1Pce = 1u << 10,
    /* The M field is split: M0 is bit 12 and M1 is bit 28, so a change of word length has to look
       at both bits and cannot use one shift. */
    SimUsartCr1M0 = 1u << 12,
    SimUsartCr1Over8 = 1u << 15,
    SimUsartCr1M1 = 1u << 28,
    SimUsartCr1Fifoen = 1u << 29,

    SimUsartCr2StopShift = 12,
    SimUsartCr2Abren = 1u << 20,
    SimUsartCr2AbrmodShift = 21,

    SimUsartCr3Eie = 1u << 0,
    SimUsartCr3Dmar = 1u << 6,
    SimUsartCr3Dmat = 1u << 7,
    SimUsartCr3Rtse = 1u << 8,
    SimUsartCr3Ctse = 1u << 9,
    /* Starting at bit 29, this field has only the top three bits of the word, so values above 7
       are lost in the shift. */
    SimUsartCr3TxftcfgShift = 29,
    SimUsartCr3RxftcfgShift = 25,

    SimUsartRqrAbrrq = 1u << 0,
    SimUsartRqrRxfrq = 1u << 3,
    SimUsartRqrTxfrq = 1u << 4,

    SimUsartIsrPe = 1u << 0,
    SimUsartIsrFe = 1u << 1,
    SimUsartIsrNe = 1u << 2,
    SimUsartIsrOre = 1u << 3,
    SimUsartIsrIdle = 1u << 4,
    SimUsartIsrRxne = 1u << 5,
    SimUsartIsrTc = 1u << 6,
    SimUsartIsrTxe = 1u << 7,
    SimUsartIsrCts = 1u << 10,
    SimUsartIsrAbre = 1u << 14,
    SimUsartIsrAbrf = 1u << 15,
    SimUsartIsrBusy = 1u << 16,
    SimUsartIsrTeack = 1u << 21,
    SimUsartIsrReack = 1u << 22,

    /* Each clear bit has the position of its ISR flag. Rxne and Txe have none here; they belong to
       the data registers. */
    SimUsartIcrPecf = 1u << 0,
    SimUsartIcrFecf = 1u << 1,
    SimUsartIcrNecf = 1u << 2,
    SimUsartIcrOrecf = 1u << 3,
    SimUsartIcrIdlecf = 1u << 4,
    SimUsartIcrTccf = 1u << 6,
};

uint32_t sim_usart_read(SimUsartId id, SimUsartReg reg);
void sim_usart_write(SimUsartId id, SimUsartReg reg, uint32_t value);
uint32_t sim_usart_irq(SimUsartId id);
/* The request numbers differ by direction, so a DMA channel must be given the one that matches the
   way its data moves. */
uint32_t sim_usart_dma_request_tx(SimUsartId id);
uint32_t sim_usart_dma_request_rx(SimUsartId id);
