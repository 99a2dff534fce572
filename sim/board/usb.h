/*
 * The USB high-speed controller's far side: whether a cable is plugged in (set by the power path,
 * the panel or a test), and the computer at its other end (sim/usb_host), which sees the device's
 * pull-up, drives the bus (reset, suspend, resume), sends setup packets on the control endpoint
 * and exchanges Ethernet frames with the device's network function. What the host is told comes
 * through its callbacks, on the device's thread that caused it: they must only copy and hand on.
 */
#pragma once

#include "registers/usb_registers.h"

void sim_usb_set_cable(bool connected);

struct SimUsbHostSide {
    /* The device's soft connect (`connected`) or the cable changed. */
    void (*connect_changed)(bool connected, void* context);
    /* `length` < 0: the request was stalled. */
    void (*control_reply)(const uint8_t* data, int length, void* context);
    void (*frame)(const uint8_t* frame, size_t length, void* context);
    void* context;
};

/* The host at the cable's other end; NULL takes it away. */
void sim_usb_host_attach(const SimUsbHostSide* side);
bool sim_usb_soft_connected(void);
/* One of SimUsbEventBusReset, Suspend, Resume, Detach. */
void sim_usb_host_bus(uint32_t event);
void sim_usb_host_setup(const uint8_t setup[8]);
/* A frame for the device; false when its queue is full (the frame is dropped). */
bool sim_usb_host_send(const uint8_t* frame, size_t length);
/* Frames from the host that waited in the device's queue and setup packets not yet answered are
 * thrown away (a detach). */
void sim_usb_reset_queues(void);

/* Frames the device's queue dropped because it was full. */
uint64_t sim_usb_dropped_frames(void);
