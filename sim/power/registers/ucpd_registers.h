/*
 * UCPD1, the USB Type-C / Power Delivery controller, as the core sees it: its interrupt line, its
 * two GPDMA1 requests and its registers. The model and its far end (the USB-C cable) are
 * power/ucpd.h, the world's side.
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
