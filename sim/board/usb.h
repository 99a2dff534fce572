/*
 * The USB high-speed controller's far side: only whether a cable is plugged in (set by the panel
 * or a test). Plugging or unplugging raises the controller's interrupt. There is no USB device
 * stack here: the USB network link is carried to the USB host simulation by other means.
 */
#pragma once

#include "registers/usb_registers.h"

void sim_usb_set_cable(bool connected);
