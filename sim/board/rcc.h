/* The clock controller: only its registers (registers/rcc_registers.h); the simulated world has
 * no side of it. */
#pragma once

#include "registers/rcc_registers.h"
