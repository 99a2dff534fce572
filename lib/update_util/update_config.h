/* Loading and checking an update manifest from the card, and the pointer file that tells the
 * boot-time launcher which manifest to install. */
#pragma once

#include "update_manifest.h"

typedef struct Storage Storage;

#define UPDATE_POINTER_FILE_PATH "/ext/.sys_update.txt"

typedef enum {
    UpdateConfigValidationOK = 0,
    UpdateConfigValidationManifestPathInvalid = 1,
    UpdateConfigValidationManifestFolderNotFound = 2,
    UpdateConfigValidationManifestInvalid = 3,
    UpdateConfigValidationStageMissing = 4,
    UpdateConfigValidationStageIntegrityError = 5,
    UpdateConfigValidationManifestPointerCreateError = 6,
    UpdateConfigValidationManifestPointerCheckError = 7,
    UpdateConfigValidationTargetMismatch = 8,
    UpdateConfigValidationOutdatedManifestVersion = 9,
    UpdateConfigValidationUnspecified = 10,
} UpdateConfigValidation;

typedef struct UpdateConfig UpdateConfig;

UpdateConfig* update_config_alloc(void);
void update_config_free(UpdateConfig* config);
const UpdateManifest* update_config_get_manifest(const UpdateConfig* config);

/* Reads the manifest at `manifest_path` and checks it as the launcher will: its path fits the
 * pointer file, its size, format version and hardware target, and the updater stage it names
 * (present, of a size the launcher loads, CRC-32 as written). Paths are prefixed with the
 * manifest's folder. */
UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path);
const char* update_config_validation_get_error_str(UpdateConfigValidation code);

/* Writes `manifest_path` into the pointer file (created or truncated); false when the manifest
 * does not exist, the path does not fit the pointer file or the write fails. */
bool update_config_write_pointer_file(Storage* storage, const char* manifest_path);
