/* Log output on the console port before the serial arbiter takes the port over. */
#pragma once

void hal_console_attach_early(void);
void hal_console_detach_early(void);
