/* Inside the "update" command: one sub-command per file. */
#pragma once

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

/* install, install_tar, install_web: the bundle paths through the updater service. `sha256` may
 * be empty (install_web without a checksum). Ctrl-C on `pipe`, or a terminal that went away,
 * aborts install_web's download. */
void update_cli_install(const char* manifest_path);
void update_cli_install_tar(const char* tar_path);
void update_cli_install_web(const char* url, const char* sha256, PipeSide* pipe);

/* 917 and 917_ta: a co-processor image through its serial bootloader, three attempts at slower
 * line rates. */
void update_cli_install_coprocessor(const char* image_path, bool is_stack_image);
/* 917_probe: the bootloader's version text, three attempts. */
void update_cli_probe_coprocessor(void);
