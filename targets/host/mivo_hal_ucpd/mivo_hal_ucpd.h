/*
 * UCPD1, the USB Type-C / Power Delivery controller, as a USB-PD sink: set-up, the Type-C
 * comparators, the PHY and the message transfers over two GPDMA channels. A thin layer over the
 * controller's registers; the protocol lives with its user.
 *
 * Status flags are the controller's SR bits below; the interrupt handler reads them with
 * mivo_hal_ucpd_get_status and clears them with mivo_hal_ucpd_clear. Functions that change the
 * control register may be called from the handler and from a thread: the thread side masks
 * interrupts for the read-modify-write.
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo_hal_interrupt.h"

enum : uint32_t {
    MivoHalUcpdFlagTxMsgDisc = 1u << 1,
    MivoHalUcpdFlagTxMsgSent = 1u << 2,
    MivoHalUcpdFlagTxMsgAbt = 1u << 3,
    MivoHalUcpdFlagHrstDisc = 1u << 4,
    MivoHalUcpdFlagHrstSent = 1u << 5,
    MivoHalUcpdFlagTxUnd = 1u << 6,
    MivoHalUcpdFlagRxOrdDet = 1u << 9,
    MivoHalUcpdFlagRxHrstDet = 1u << 10,
    MivoHalUcpdFlagRxOvr = 1u << 11,
    MivoHalUcpdFlagRxMsgEnd = 1u << 12,
    MivoHalUcpdFlagRxErr = 1u << 13, /* status only: the message ended with an error */
    MivoHalUcpdFlagTypeCEvt1 = 1u << 14,
    MivoHalUcpdFlagTypeCEvt2 = 1u << 15,
    MivoHalUcpdFlagTypeCEvents = MivoHalUcpdFlagTypeCEvt1 | MivoHalUcpdFlagTypeCEvt2,
};

/* Type-C voltage state of a CC line, as a sink sees the source's Rp. */
typedef enum : uint8_t {
    MivoHalUcpdVstateNone = 0,
    MivoHalUcpdVstateDefault = 1,
    MivoHalUcpdVstate1A5 = 2,
    MivoHalUcpdVstate3A0 = 3,
} MivoHalUcpdVstate;

/* Ordered set of a received message. */
enum : uint8_t { MivoHalUcpdRxOrderedSetSop = 0 };

/* Clock on and the two DMA channels taken (once). */
void mivo_hal_ucpd_init(void);
/* Interrupt removed, DMA channels given back, clock off. */
void mivo_hal_ucpd_deinit(void);

/* The sink set-up: CC pins analog, kernel clock divided by 2, transition window 9, inter-frame
 * gap 14, half-bit divider 13, receive ordered sets SOP and Hard Reset, DMA on both directions,
 * the controller on, the dead-battery pull-downs released, both CC lines enabled with Rd. Then
 * waits (at most `first_event_ms`) for the first Type-C event and clears it; false when none
 * came. */
bool mivo_hal_ucpd_start_sink(uint32_t first_event_ms);

/* Installs (NULL removes) the controller's interrupt handler. */
void mivo_hal_ucpd_set_isr(MivoHalInterruptPriority priority, MivoHalInterruptISR isr, void* context);
void mivo_hal_ucpd_set_interrupts(uint32_t flags);

uint32_t mivo_hal_ucpd_get_status(void);
void mivo_hal_ucpd_clear(uint32_t flags);
void mivo_hal_ucpd_get_cc_states(MivoHalUcpdVstate* cc1, MivoHalUcpdVstate* cc2);
void mivo_hal_ucpd_set_typec_detectors(bool enabled);

/* pre: line 1 (CC1) or 2 (CC2). */
void mivo_hal_ucpd_select_line(uint8_t line);
void mivo_hal_ucpd_set_receiver(bool enabled);

/* The receive DMA fills `buffer` (owned by the caller until stopped). */
void mivo_hal_ucpd_rx_start(uint8_t* buffer, size_t size);
void mivo_hal_ucpd_rx_stop(void);
uint8_t mivo_hal_ucpd_rx_ordered_set(void);
size_t mivo_hal_ucpd_rx_size(void);

/* Sends an SOP message of `size` bytes from `buffer` (which must stay untouched until a sent,
 * discarded or aborted flag). pre: 2 <= size <= 30. */
void mivo_hal_ucpd_transmit(const uint8_t* buffer, size_t size);
void mivo_hal_ucpd_send_hard_reset(void);
