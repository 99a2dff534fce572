/* The flash controller's reset for tests; the controller, the OTP area and the option bytes are
 * in registers/flash_registers.h. */
#pragma once

#include "registers/flash_registers.h"

/* Controller back to reset (locked, no errors); memories keep their contents. */
void sim_flash_reset(void);
