/* The USB high-speed controller as the core sees it: whether the bus is powered (a cable is
 * plugged in), the device's pull-up, the bus events, the control endpoint and the network
 * function's two bulk endpoints, which carry one Ethernet frame per transfer. Its far side (the
 * computer on the cable) is usb.h. Every change raises the controller's interrupt. */
#pragma once

#include <cstddef>
#include <cstdint>

bool sim_usb_cable(void);

/* Bits of sim_usb_take_events(). */
enum : uint32_t {
    SimUsbEventBusReset = 1u << 0, /* the host reset the bus (a new enumeration follows) */
    SimUsbEventSuspend = 1u << 1,
    SimUsbEventResume = 1u << 2,
    SimUsbEventDetach = 1u << 3,   /* the host went away */
    SimUsbEventSetup = 1u << 4,    /* a setup packet waits */
    SimUsbEventRx = 1u << 5,       /* a frame waits on the bulk OUT endpoint */
    SimUsbEventTxDone = 1u << 6,   /* the host took the last frame of the bulk IN endpoint */
};

/* The device's pull-up: the host sees the device only while it is connected. */
void sim_usb_set_soft_connect(bool connected);
/* The events since the last call, cleared. */
uint32_t sim_usb_take_events(void);
/* The oldest waiting setup packet (8 bytes); false when none, or while a bus reset or detach
 * is still to be taken (the setups after it belong to the enumeration that follows it). */
bool sim_usb_take_setup(uint8_t setup[8]);
/* The data stage of the last setup packet (an empty one acknowledges), or a stall. */
void sim_usb_control_reply(const uint8_t* data, size_t length);
void sim_usb_control_stall(void);
/* The oldest frame from the host into `frame` (at most `capacity` bytes, the rest cut); 0 when
 * none waits. */
size_t sim_usb_receive(uint8_t* frame, size_t capacity);
/* True when the bulk IN endpoint can take a frame of `length` bytes now. */
bool sim_usb_can_transmit(size_t length);
/* Hands a frame to the host; false when it cannot take it (no host, endpoint busy). */
bool sim_usb_transmit(const uint8_t* frame, size_t length);
