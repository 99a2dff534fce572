/* Between the unpacked bundle and the reboot into the update stage: the security check of a
 * bundle against the co-processor, the decision which parts the update replaces (the session
 * file), and the preparation step that ends with the pointer file. */
#pragma once

#include <cstdint>

#include "sl_rps_version.h"
#include "update_manifest.h"
#include "updater.h"

typedef struct File File;

#define UPDATER_SESSION_FILE_PATH "/ext/.update_session.json"

/* How long the security check waits for the co-processor's information before it fails. */
#define UPDATER_SL_INFO_WAIT_MS 10000

typedef struct {
    bool do_update_u5_firmware;
    bool do_update_917_firmware;
    bool do_update_917_radio_stack;
    bool do_update_resources;
} UpdaterSessionConfig;

/* The two fields of a co-processor image header read here. */
typedef struct {
    uint8_t build;
    uint8_t security;
    uint8_t minor;
    uint8_t major;
} UpdaterRpsVersion;

typedef struct {
    uint8_t patch;
    uint8_t customer_id;
    uint8_t rom_id;
    uint8_t chip_id;
} UpdaterRpsExtVersion;

void updater_session_config_compose(const UpdateManifest* manifest, UpdaterSessionConfig* config);
/* Sets the four keys in the session file, keeping other keys of an existing one. */
bool updater_session_config_save(const UpdaterSessionConfig* config);
/* True also when there was none. */
bool updater_session_config_delete(void);

/* True when the radio stack is to be updated: the co-processor does not report its running
 * version, the image cannot be read, or its version differs. */
bool updater_nwp_session_is_current_version(const char* image_path);
bool updater_rps_read_version(File* file, UpdaterRpsVersion* version, UpdaterRpsExtVersion* ext_version);
void updater_rps_to_nwp_version(const UpdaterRpsVersion* version, const UpdaterRpsExtVersion* ext, SlRpsNwpVersion* out);

/* The device's flags (NwpSigned, M4Signed, NwpEncrypted, M4Encrypted) from the co-processor's
 * information; false while it has not reported. */
bool updater_read_device_security_flags(uint32_t* flags);
/* Ok when bits 0-3 of the manifest's flags equal the device's. The device's flags are waited
 * for up to UPDATER_SL_INFO_WAIT_MS; still unknown then, the check fails: a bundle is never
 * staged against a configuration nobody looked at. */
UpdaterStatus updater_verify_security_flags(const UpdateManifest* manifest);

/* The InstallationPrepare step on `manifest_path`. */
UpdaterStatus updater_prepare_installation(const char* manifest_path);
