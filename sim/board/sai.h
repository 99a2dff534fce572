/* SAI1 block A's reset for tests; its registers are in registers/sai_registers.h, its far end
 * is the audio sink (audio_sink.h). */
#pragma once

#include "registers/sai_registers.h"

void sim_sai_reset(void);
