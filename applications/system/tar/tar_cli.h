/* The "tar" command: packs a folder of the card into an archive, or unpacks an archive (plain,
 * heatshrink or gzip) into a folder. Both paths lie on "/ext" or "/bkp". Ends with "RET: 0" or
 * "RET: 1". */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

void tar_command(PipeSide* pipe, MivoString* args, void* context);

/* Whether `path` lies below "/ext/" or "/bkp/" with no "." or ".." component (either separator
 * counts, as on the card). */
bool tar_cli_path_is_allowed(const char* path);
