/* The USB high-speed controller and its PHY, brought up at start, and the device controller as
 * the USB service drives it: the pull-up, the bus events, the control endpoint and the network
 * function's bulk endpoints, which carry one Ethernet frame per transfer. The controller's
 * interrupt fires on every bus event, setup packet and received frame; the handler only wakes the
 * service's thread, which takes what waits with the calls below. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo_hal_interrupt.h"

void mivo_hal_usb_init(void);
/* Installs the controller's interrupt handler at priority Normal (NULL removes it). */
void mivo_hal_usb_set_irq(MivoHalInterruptISR isr, void* context);
bool mivo_hal_usb_is_cable_connected(void);

typedef enum {
    MivoHalUsbEventBusReset = 1u << 0,
    MivoHalUsbEventSuspend = 1u << 1,
    MivoHalUsbEventResume = 1u << 2,
    MivoHalUsbEventDetach = 1u << 3,
    MivoHalUsbEventSetup = 1u << 4,
    MivoHalUsbEventRx = 1u << 5,
} MivoHalUsbEvent;

/* A setup packet as it came on the bus (little-endian fields decoded). */
typedef struct {
    uint8_t request_type;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
} MivoHalUsbSetup;

/* Soft connect (the pull-up on) or disconnect. */
void mivo_hal_usb_connect(bool connected);
/* MivoHalUsbEvent bits since the last call, cleared; Setup and Rx stay while something waits. */
uint32_t mivo_hal_usb_take_events(void);
bool mivo_hal_usb_take_setup(MivoHalUsbSetup* setup);
/* The data (or status) stage of the last setup packet; at most its length is sent. */
void mivo_hal_usb_control_reply(const uint8_t* data, size_t length);
void mivo_hal_usb_control_stall(void);
/* The next received frame, cut to `capacity`; 0 when none waits. */
size_t mivo_hal_usb_receive(uint8_t* frame, size_t capacity);
bool mivo_hal_usb_can_transmit(size_t length);
bool mivo_hal_usb_transmit(const uint8_t* frame, size_t length);
