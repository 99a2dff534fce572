/* The USB high-speed controller as the core sees it: whether the bus is powered (a cable is
 * plugged in). Its far side is usb.h. */
#pragma once

bool sim_usb_cable(void);
