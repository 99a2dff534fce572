/* The "update" shell command: installs update bundles (from their manifest, a tar file or a URL)
 * through the updater service, and co-processor images through the co-processor's serial
 * bootloader, with retries at slower line rates. */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

void update_cli_command(PipeSide* pipe, MivoString* args, void* context);
