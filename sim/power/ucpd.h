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

constexpr uint32_t SimUcpdIrq = 106;
/* The controller's GPDMA1 hardware requests on this board model. */
constexpr uint32_t SimUcpdDmaRequestRx = 124;
constexpr uint32_t SimUcpdDmaRequestTx = 125;

typedef enum {
    SimUcpdCFGR1,
    SimUcpdCFGR2,
    SimUcpdCR,
    SimUcpdIMR,
    SimUcpdSR,
    SimUcpdICR, /* write 1 to clear */
    SimUcpdTX_ORDSET,
    SimUcpdTX_PAYSZ,
    SimUcpdTXDR,
    SimUcpdRX_ORDSET,
    SimUcpdRX_PAYSZ,
    SimUcpdRXDR,
    /* The power controller's UCPD register (dead-battery pull-downs), kept here for the model. */
    SimUcpdPWR_UCPDR,
} SimUcpdReg;

enum : uint32_t {
    SimUcpdCfgr1HbitclkdivShift = 0,
    SimUcpdCfgr1IfrgapShift = 6,
    SimUcpdCfgr1TranswinShift = 11,
    SimUcpdCfgr1PscShift = 17,
    SimUcpdCfgr1RxordsetenShift = 20,
    SimUcpdCfgr1RxordsetenSop = 1u << 20,
    SimUcpdCfgr1RxordsetenHardReset = 1u << 23,
    SimUcpdCfgr1Txdmaen = 1u << 29,
    SimUcpdCfgr1Rxdmaen = 1u << 30,
    SimUcpdCfgr1Ucpden = 1u << 31,

    SimUcpdCrTxmodeMask = 3u << 0,
    SimUcpdCrTxsend = 1u << 2,
    SimUcpdCrTxhrst = 1u << 3,
    SimUcpdCrPhyrxen = 1u << 5,
    SimUcpdCrPhyccsel = 1u << 6, /* 0: CC1, 1: CC2 */
    SimUcpdCrAnamode = 1u << 9,  /* 1: sink (Rd) */
    SimUcpdCrCcenableShift = 10,
    SimUcpdCrCcenableMask = 3u << 10,
    SimUcpdCrCc1tcdis = 1u << 20,
    SimUcpdCrCc2tcdis = 1u << 21,

    /* SR, IMR (the same bit with "IE") and ICR (the same bit with "CF"). */
    SimUcpdTxis = 1u << 0,
    SimUcpdTxmsgdisc = 1u << 1,
    SimUcpdTxmsgsent = 1u << 2,
    SimUcpdTxmsgabt = 1u << 3,
    SimUcpdHrstdisc = 1u << 4,
    SimUcpdHrstsent = 1u << 5,
    SimUcpdTxund = 1u << 6,
    SimUcpdRxne = 1u << 8,
    SimUcpdRxorddet = 1u << 9,
    SimUcpdRxhrstdet = 1u << 10,
    SimUcpdRxovr = 1u << 11,
    SimUcpdRxmsgend = 1u << 12,
    SimUcpdRxerr = 1u << 13, /* SR only: the message ended with an error */
    SimUcpdTypecevt1 = 1u << 14,
    SimUcpdTypecevt2 = 1u << 15,
    SimUcpdSrVstateCc1Shift = 16,
    SimUcpdSrVstateCc2Shift = 18,

    SimUcpdPwrUcpdrDbdis = 1u << 0, /* dead-battery pull-downs released */
};

/* TX_ORDSET of an SOP message: Sync-1, Sync-1, Sync-1, Sync-2. */
constexpr uint32_t SimUcpdOrderedSetSop = 0x8E318;
/* RX_ORDSET codes. */
constexpr uint32_t SimUcpdRxOrderedSetSop = 0;

/* Type-C voltage states of a CC line as a sink sees it. */
enum : uint8_t {
    SimUcpdVstateNone = 0,    /* vRa: nothing, or only a cable */
    SimUcpdVstateDefault = 1, /* Rp for default USB current */
    SimUcpdVstate1A5 = 2,
    SimUcpdVstate3A0 = 3,
};

uint32_t sim_ucpd_read(SimUcpdReg reg);
void sim_ucpd_write(SimUcpdReg reg, uint32_t value);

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
