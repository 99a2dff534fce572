/*
 * The chip's six U(S)ARTs at register level, each wired to its far end as on the board:
 * USART1 to the co-processor's link (with RTS/CTS on PB3/PB4), USART2 to the co-processor's
 * bootloader port, USART6 to the console (the host's standard output); USART3, UART4 and UART5
 * are not wired.
 *
 * The wired co-processor ports end in a stream socket pair: the co-processor simulation owns the
 * far end (sim_usart_peer_socket). Bytes move as fast as the host moves them; the baud-rate
 * registers set no pace. Hardware flow control is kept: with RTS on, the port reads from the link
 * only while it has room (FIFO or a receive DMA channel), and drives RTS high when it has none;
 * with CTS on, it sends only while the CTS pin is low. Without RTS, bytes that find no room are
 * lost and set the overrun flag, as on the wire.
 */
#pragma once

#include <cstddef>
#include <cstdint>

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
uint32_t sim_usart_dma_request_tx(SimUsartId id);
uint32_t sim_usart_dma_request_rx(SimUsartId id);

/* ---- The far end ---- */
/* The co-processor's end of a wired port's link (USART1, USART2): a stream socket, blocking.
 * Created on first use; -1 for a port without such a link. */
int sim_usart_peer_socket(SimUsartId id);
/* Writes `size` bytes into the link and returns once the port took them all, or holds off the
 * rest by flow control; the stepped clock stands still meanwhile. For tests and simulations
 * that must not let time pass between sending and the port seeing the bytes. */
void sim_usart_peer_send(SimUsartId id, const uint8_t* data, size_t size);
/* The baud rate the far end sends at (what auto-baud detection measures); 0 = nothing to
 * measure, detection fails. */
void sim_usart_set_peer_baud(SimUsartId id, uint32_t baud);
/* Line faults seen with the next byte (framing, noise, parity: SimUsartIsrFe / Ne / Pe). */
void sim_usart_inject_errors(SimUsartId id, uint32_t isr_flags);
/* The rate the port's registers select from its 160 MHz kernel clock (0 when not set up). */
uint32_t sim_usart_configured_baud(SimUsartId id);

/* Registers back to reset, queues emptied, links drained (tests). */
void sim_usart_reset(void);
