/*
 * UCPD1, the USB Type-C / Power Delivery controller, at register level for the core and at
 * message level for whatever sits at the far end of the USB-C cable.
 *
 * The core programs it as on the chip: CFGR1 (timing, ordered sets, DMA enables, UCPDEN), CR
 * (sink role, CC enables, PHY line, receiver, Type-C detector disables, TXSEND, TXHRST), IMR,
 * SR / ICR and the transmit and receive registers. Message bytes move through GPDMA1 on the
 * controller's two requests. The interrupt is the chip's UCPD1 line; it stays asserted while an
 * enabled status flag is set.
 *
 * The core's side is registers/ucpd_registers.h.
 *
 * Far end: the partner presents its Rp on CC1 or CC2 (what the comparators of a sink see) and
 * exchanges SOP messages and hard resets. A message for the core waits on the wire until the
 * receiver is on, its DMA channel is armed and the previous message end has been cleared: one
 * message at a time, in order, as the core is ready for them. A transmission completes at once
 * (TXMSGSENT) and reaches the partner after the register write that started it has returned to
 * the model. Fault switches make transmissions end in TXMSGDISC or never complete, and mark a
 * reception as received with an error.
 *
 * Not modelled: BMC timing, CRC, cable (SOP'/SOP'') messages, fast role swap, the clock tree.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "registers/ucpd_registers.h"

/* ---- The far end ---- */
typedef struct {
    /* An SOP message the core sent (header first, little-endian). */
    void (*on_message)(const uint8_t* data, size_t size, void* context);
    /* The core signalled a hard reset. */
    void (*on_hard_reset)(void* context);
} SimUcpdPartner;

/* One partner at a time; NULL removes it. Its callbacks run on the thread that wrote the
 * register, without the model's lock: they may call the functions below. */
void sim_ucpd_set_partner(const SimUcpdPartner* partner, void* context);
void sim_ucpd_set_cc(uint8_t cc1_vstate, uint8_t cc2_vstate);
/* Queues an SOP message (at most 32 bytes) for the core. */
void sim_ucpd_send(const uint8_t* data, size_t size);
void sim_ucpd_send_hard_reset(void);
/* Drops what waits on the wire (the cable went). */
void sim_ucpd_flush(void);
size_t sim_ucpd_pending(void);

/* ---- Fault switches ---- */
/* The next `count` transmissions end in TXMSGDISC and reach nobody. */
void sim_ucpd_discard_transmissions(uint32_t count);
/* The next `count` transmissions never finish: no flag, nothing sent. */
void sim_ucpd_stall_transmissions(uint32_t count);
/* The next message the core receives ends with RXERR. */
void sim_ucpd_corrupt_next_reception(void);

/* What the core sent, for tests: every SOP message since the last reset. */
size_t sim_ucpd_transmitted_count(void);

/* Registers, wire and switches back to reset; the partner stays. */
void sim_ucpd_reset(void);
