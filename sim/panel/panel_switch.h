/* The five-position mode switch is a part of the body: it stays where it was left when the device
 * resets (the program starts again from the same state directory). */
#pragma once

/* The position last set through the panel, kept in the state directory; 0 when none was kept. */
int sim_panel_switch_position_kept(void);
/* Moves the switch (the co-processor reports it) and keeps the position. pre: 0..4, others are
 * ignored. */
void sim_panel_switch_move(int position);
