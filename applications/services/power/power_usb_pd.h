/*
 * The USB Power Delivery sink of the USB-C port (UCPD1).
 *
 * It follows the Type-C current the source advertises on the CC line, answers the source's
 * messages, asks for 5 V first and whatever its owner asks for next, keeps a programmable (PPS)
 * contract alive with a request every 10 s, and falls back to plain Type-C current after three
 * hard resets without a contract in between. Every contract or current level in force is handed
 * to the owner's report callback, on the owner's thread.
 *
 * The engine's queue is served by its owner's event loop (power_usb_pd_msg_handler), which also
 * runs its timers (CC poll, keep-alive); the controller's interrupt only posts to the queue.
 */
#pragma once

#include <cstdint>

#include "mivo/core/event_loop.h"
#include "mivo/core/message_queue.h"

#define POWER_USB_PD_MAX_CAPS 7

/* One power data object of the source, as kept by the sink. */
typedef struct {
    uint32_t voltage_min; /* mV */
    uint32_t voltage_max; /* mV; equal to voltage_min for a fixed supply */
    uint32_t current_max; /* mA, at most 3000 */
    uint8_t index;        /* 1-based position in the source's list */
    bool is_fixed;        /* else a programmable range */
} PowerUsbPdCap;

/* The source's offer. */
typedef struct {
    uint32_t passive_mode_current; /* mA: the Type-C current of the attached line */
    uint8_t cap_number;            /* stored capabilities, 0..7 */
    uint8_t cc_line;               /* 0 none, 1 CC1, 2 CC2 */
    uint8_t cap_id_current;        /* object position of the accepted request, 0 = none */
    PowerUsbPdCap cap[POWER_USB_PD_MAX_CAPS];
} PowerUsbPdCapability;

/* Snapshot for the power service and the command line. */
typedef struct {
    uint8_t cap_number;
    uint8_t cc_line;
    uint8_t cap_id;
    uint32_t voltage_set;          /* mV of the level in force */
    uint32_t current_max;          /* mA of the level in force */
    uint32_t passive_mode_current; /* mA */
    PowerUsbPdCap cap[POWER_USB_PD_MAX_CAPS];
} PowerPdInfo;

typedef struct PowerUsbPd PowerUsbPd;

/* A contract or Type-C level in force: `mv` at up to `ma`. */
typedef void (*PowerUsbPdReportCallback)(uint32_t mv, uint32_t ma, void* context);

/* The engine and its queue, for the owner's loop; on the loop's thread. pre: loop and queue not
 * NULL. */
PowerUsbPd* power_usb_pd_alloc(MivoEventLoop* loop, MivoMessageQueue** queue);
/* Stops the engine (timers, interrupt); on the loop's thread. Its queue must be unsubscribed
 * already. */
void power_usb_pd_free(PowerUsbPd* pd);
/* Called on the owner's thread. Set before start. */
void power_usb_pd_set_report_callback(PowerUsbPd* pd, PowerUsbPdReportCallback callback, void* context);

/* The owner loop's callback for the engine's queue; context is the engine. */
void power_usb_pd_msg_handler(MivoEventLoopObject queue, void* context);

/* Starts the controller and the negotiation. Once: a second start is a crash. */
void power_usb_pd_start(PowerUsbPd* pd);
/* Asks for `mv` at `ma` (0: the chosen capability's maximum). A voltage no capability offers
 * changes nothing. */
void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t mv, uint32_t ma);
/* Copies the source's offer. */
void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* capability);
