/*
 * The far ends of the chip's six U(S)ARTs, each wired as on the board (the core's side is in
 * registers/usart_registers.h):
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

#include "registers/usart_registers.h"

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
