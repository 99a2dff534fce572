/* The manifest "update.json" of an unpacked update bundle, and the limits that both the updater
 * (when it stages a bundle) and the boot-time launcher (when it starts it) hold it to: a bundle
 * the updater accepts is one the launcher will start. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"

/* The only manifest format version taken. */
#define UPDATE_MANIFEST_VERSION 1
/* A manifest is 1 to this many bytes (the launcher reads it into a buffer of 2048). */
#define UPDATE_MANIFEST_MAX_SIZE 2047u
/* The pointer file's text, the manifest's full path: 1 to this many bytes. */
#define UPDATE_POINTER_MAX_SIZE 255u
/* The updater stage image: 1 to this many bytes (it is loaded into RAM whole). */
#define UPDATE_STAGE_MAX_SIZE (2u * 1024u * 1024u)

typedef enum {
    UpdateManifestPathStage = 0,
    UpdateManifestPathResources = 1,
    UpdateManifestPath917 = 2,
    UpdateManifestPath917Radio = 3,
    UpdateManifestPathDfu = 4,
} UpdateManifestPath;

/* Security flag bits of a bundle. */
enum {
    UpdateSecurityFlagNwpSigned = 1,
    UpdateSecurityFlagM4Signed = 2,
    UpdateSecurityFlagNwpEncrypted = 4,
    UpdateSecurityFlagM4Encrypted = 8,
    UpdateSecurityFlagU5Encrypted = 16,
};

typedef struct UpdateManifest UpdateManifest;

UpdateManifest* updater_manifest_alloc(void);
void updater_manifest_free(UpdateManifest* manifest);
/* False when the text is no JSON object, nests too deep, or a number key holds something other
 * than a whole number within 0..4294967295 (missing keys read as 0 or ""). */
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size);
/* Every non-empty path of the five becomes prefix + "/" + path. */
void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix);

uint32_t updater_manifest_get_version(const UpdateManifest* manifest);
/* The target as written (not narrowed, so that 270 is not taken for 14). */
uint32_t updater_manifest_get_target(const UpdateManifest* manifest);
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest);
uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest);
/* NULL for a value outside UpdateManifestPath. */
const MivoString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath which);
const MivoString* updater_manifest_get_name(const UpdateManifest* manifest);
