/* The "fetch" command: "fetch <url> [path]" downloads the URL (http:// when it names no scheme)
 * and prints the response on the terminal, or saves its body to a file below "/ext" or "/bkp"
 * with a progress line. Ctrl-C, or a terminal that goes away, stops the download (a file being
 * saved is then deleted). */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

void fetch_command(PipeSide* pipe, MivoString* args, void* context);
