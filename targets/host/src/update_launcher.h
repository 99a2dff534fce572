/* The boot-time update launcher: when the boot mode is Update, it runs instead of the kernel,
 * follows the pointer file to the pending manifest, loads the updater stage it names, checks
 * its CRC-32 and hands the core over to it. It reads the card through the FAT library directly
 * (no storage service, no kernel) and logs nothing. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"
#include "update_manifest.h"

/* Returns only when no updater stage could be started; the caller resets the device. */
void platform_boot_to_update(void);

/* The steps, for tests. */
void platform_boot_update_sys_init(void);
bool platform_boot_update_mount_fs(void);
/* The manifest path the pointer file names, with "/ext" or "/bkp" (as a whole first component)
 * turned into its drive; NULL for a missing, empty or over-long pointer or another prefix. */
MivoString* platform_boot_read_manifest_path(const char* pointer_path);
/* The parsed manifest with its paths prefixed by its folder, or NULL. */
UpdateManifest* platform_boot_load_update_config(const MivoString* path);
/* The stage image in a heap buffer (the caller frees it), its size 1 to 2 MiB and its CRC-32 as
 * the manifest says; false otherwise. */
bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer, size_t* size);
[[noreturn]] void platform_boot_jump_to_stage(const uint8_t* buffer, size_t size);
void platform_boot_update_sys_deinit(void);

/* "/ext/a" -> "1:/a", "/bkp/a" -> "0:/a"; false for any other path ("/extra" is no "/ext"). */
bool platform_boot_map_path(const char* path, MivoString* out);
