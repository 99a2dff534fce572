/* Power control: resets of the chip and of the co-processor, and the holders of sleep. */
#pragma once

[[noreturn]] void mivo_hal_power_reset(void);
/* Resets the co-processor; with `to_dfu` it starts in its serial bootloader. */
void mivo_hal_power_reset_917(bool to_dfu);

/* pre: enter below 255 holders, exit above 0. */
void mivo_hal_power_insomnia_enter(void);
void mivo_hal_power_insomnia_exit(void);
bool mivo_hal_power_sleep_available(void);
