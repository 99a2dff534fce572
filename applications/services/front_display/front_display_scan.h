/*
 * The front matrix's column scan: a timer paces 24 scan periods per scan frame, a DMA channel
 * sends one column code per period from the scan order table to the column shift registers,
 * and a second timer makes the grey-scale clock. One static instance.
 */
#pragma once

void front_display_scan_init(void);
void front_display_scan_start(void);
void front_display_scan_deinit(void);
/* The real scan order (true) or every column off (false), from the next scan frame on. */
void front_display_scan_output_enable(bool enable);
/* Arms one frame synchronisation: at the end of the next scan frame, the driver's sync runs. */
void front_display_scan_data_sync_enable(void);
