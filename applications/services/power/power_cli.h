/* The command "power": information, power-off, reboots, charger settings, USB Power Delivery. */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

void power_cli_command(PipeSide* pipe, MivoString* args, void* context);
