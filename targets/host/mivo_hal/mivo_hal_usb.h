/* The USB high-speed controller and its PHY, brought up at start. This board has no USB device
 * stack: the controller reports the cable, nothing more. */
#pragma once

#include "mivo_hal_interrupt.h"

void mivo_hal_usb_init(void);
/* Installs the controller's interrupt handler at priority Normal (NULL removes it). */
void mivo_hal_usb_set_irq(MivoHalInterruptISR isr, void* context);
bool mivo_hal_usb_is_cable_connected(void);
