/* The driver's side of the frame synchronisation, called by the scan. */
#pragma once

/* Interrupt context, at the compare match after a scan frame ended: a Vsync while fewer than
 * ten have been sent, then the armed transfer starts. */
void front_display_driver_on_scan_sync(void);
