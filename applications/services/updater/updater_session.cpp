/*
 * Turns an unpacked bundle into an installation that is ready to start, with
 * updater_prepare_installation driving the other functions. It loads the manifest, compares its
 * security bits with those of the co-processor, derives and saves the session file, and writes the
 * pointer file last, each step only after the one before succeeded. Both the security check and
 * the choice about the radio stack read the co-processor through sl_info_value, but they treat
 * silence differently: an unknown running version leads to an update, while unknown security flags
 * fail the preparation.
 */
#include "updater_session.h"

#include <cstring>

#include "mivo/core/kernel.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "sl_info.h"
#include "storage.h"
#include "toolbox/json_config/json_config.h"
#include "update_config.h"

namespace {

constexpr const char kTag[] = "UpdaterSession";
constexpr uint32_t kSlInfoPollMs = 100;
// Byte offsets from the start of the image; four single-byte fields are read at each.
constexpr uint32_t kRpsVersionOffset = 12;
constexpr uint32_t kRpsExtVersionOffset = 44;

/* The co-processor's value of `key`; NotReady also when its service is not there. */
SlInfoStatus sl_info_value(const char* key, const char** value) {
    // Tested before opening, so a missing service is reported as NotReady and the security check
    // can poll for it.
    if(!mivo_record_exists(SL_INFO_RECORD)) return SlInfoStatusNotReady;
    auto* info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
    const SlInfoStatus status = sl_info_get_value(info, key, value);
    // Callers go on reading *value after this close, so the text has to outlive the opened record.
    mivo_record_close(SL_INFO_RECORD);
    return status;
}

// An empty path stands for a part that the bundle does not bring.
bool is_empty(const UpdateManifest* manifest, UpdateManifestPath which) {
    return mivo_string_empty(updater_manifest_get_path(manifest, which));
}

} // namespace

void updater_session_config_compose(const UpdateManifest* manifest, UpdaterSessionConfig* config) {
    config->do_update_u5_firmware = !is_empty(manifest, UpdateManifestPathDfu);
    config->do_update_917_firmware = !is_empty(manifest, UpdateManifestPath917);
    // The image is opened only if the manifest names one. The result is taken without negation,
    // because true means that an update is due.
    config->do_update_917_radio_stack =
        !is_empty(manifest, UpdateManifestPath917Radio) &&
        updater_nwp_session_is_current_version(
            mivo_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPath917Radio)));
    config->do_update_resources = !is_empty(manifest, UpdateManifestPathResources);
}

bool updater_session_config_save(const UpdaterSessionConfig* config) {
    JsonConfig* file = json_config_alloc();
    if(json_config_open(file, UPDATER_SESSION_FILE_PATH) == JsonConfigStatusError) {
        json_config_free(file);
        return false;
    }
    bool ok = json_config_write_bool(file, "do_update_u5_firmware", config->do_update_u5_firmware) != JsonConfigStatusError;
    // The write stands to the left of `ok`, so every key is still written after an earlier one
    // failed, while `ok` can only fall from true to false.
    ok = json_config_write_bool(file, "do_update_917_firmware", config->do_update_917_firmware) != JsonConfigStatusError && ok;
    ok = json_config_write_bool(file, "do_update_917_radio_stack", config->do_update_917_radio_stack) !=
             JsonConfigStatusError && ok;
    ok = json_config_write_bool(file, "do_update_resources", config->do_update_resources) != JsonConfigStatusError && ok;
    // Freeing reports a status of its own, which counts towards the result. It has to stay on the
    // left: behind a false `ok` it would be skipped and the object would leak.
    return json_config_free(file) != JsonConfigStatusError && ok;
}

bool updater_session_config_delete(void) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const bool removed = storage_simply_remove(storage, UPDATER_SESSION_FILE_PATH);
    mivo_record_close(RECORD_STORAGE);
    return removed;
}

// The outputs are valid only on true; if the second read fails, *version is already filled. The
// bytes 5, 0, 2, 1 at offset 12 give build 5, security 0, minor 2 and major 1. A short read counts
// as a failure.
bool updater_rps_read_version(File* file, UpdaterRpsVersion* version, UpdaterRpsExtVersion* ext_version) {
    uint8_t bytes[4];
    if(!storage_file_seek(file, kRpsVersionOffset, true) || storage_file_read(file, bytes, 4) != 4) return false;
    *version = {bytes[0], bytes[1], bytes[2], bytes[3]};
    if(!storage_file_seek(file, kRpsExtVersionOffset, true) || storage_file_read(file, bytes, 4) != 4) return false;
    *ext_version = {bytes[0], bytes[1], bytes[2], bytes[3]};
    return true;
}

// Merges both header fields, with the patch number coming from the extended one: major 1, minor 2,
// build 5 and patch 3 become 1, 2, 3, 5 in the first four places. The values are positional, so
// their order must follow the fields of SlRpsNwpVersion.
void updater_rps_to_nwp_version(const UpdaterRpsVersion* v, const UpdaterRpsExtVersion* e, SlRpsNwpVersion* out) {
    *out = SlRpsNwpVersion{v->major, v->minor, e->patch, v->build, v->security, e->rom_id, e->chip_id, e->customer_id};
}

bool updater_nwp_session_is_current_version(const char* image_path) {
    const char* running = nullptr;
    // Without a running version there is nothing to compare, so the image is not even opened.
    if(sl_info_value("sl_nwp_firmware", &running) != SlInfoStatusOk) return true;
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    // Stays true if the image cannot be opened or its header is too short; only a successful
    // comparison can clear it.
    bool update = true;
    UpdaterRpsVersion version;
    UpdaterRpsExtVersion ext;
    if(storage_file_open(file, image_path, FSAM_READ, FSOM_OPEN_EXISTING) && updater_rps_read_version(file, &version, &ext)) {
        SlRpsNwpVersion nwp;
        updater_rps_to_nwp_version(&version, &ext, &nwp);
        MivoString* text = mivo_string_alloc();
        sl_rps_format_nwp_version(text, &nwp);
        // The comparison is textual, so the formatter must produce exactly the notation the
        // co-processor reports; a mere difference in form would count as another version. An older
        // image also differs and is installed.
        update = strcmp(mivo_string_get_cstr(text), running) != 0;
        mivo_string_free(text);
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return update;
}

bool updater_read_device_security_flags(uint32_t* flags) {
    struct Key {
        const char* key;
        uint32_t flag;
        bool set_unless_none; /* set for any value but "none", else only for "true" */
    };
    static const Key keys[] = {
        {"sl_nwp_signature", UpdateSecurityFlagNwpSigned, false},
        {"sl_m4_signature", UpdateSecurityFlagM4Signed, false},
        {"sl_nwp_encrypt", UpdateSecurityFlagNwpEncrypted, true},
        {"sl_m4_encrypt", UpdateSecurityFlagM4Encrypted, false},
    };
    *flags = 0;
    for(const Key& k : keys) {
        const char* value = nullptr;
        const SlInfoStatus status = sl_info_value(k.key, &value);
        // One value that is not ready voids the whole reading, and *flags may then hold only some
        // of the bits.
        if(status == SlInfoStatusNotReady) return false;
        // Any other failure leaves this flag clear and goes on with the next key.
        if(status != SlInfoStatusOk) continue;
        const bool set = k.set_unless_none ? strcmp(value, "none") != 0 : strcmp(value, "true") == 0;
        if(set) *flags |= k.flag;
    }
    return true;
}

UpdaterStatus updater_verify_security_flags(const UpdateManifest* manifest) {
    uint32_t device = 0;
    bool known = updater_read_device_security_flags(&device);
    // Reads once before the loop and then after each pause of 100 ms, so with a limit of 10000
    // there are at most 100 pauses and 101 readings. The time the readings take is not counted.
    for(uint32_t waited = 0; !known && waited < UPDATER_SL_INFO_WAIT_MS; waited += kSlInfoPollMs) {
        if(waited == 0) MIVO_LOG_W(kTag, "SL info not ready, waiting for it");
        mivo_delay_ms(kSlInfoPollMs);
        known = updater_read_device_security_flags(&device);
    }
    if(!known) {
        MIVO_LOG_E(kTag, "SL info not ready, security check failed");
        // Unknown flags share their status with a real mismatch; only the log tells them apart.
        return UpdaterStatusInstallationPrepareSecurityMismatch;
    }
    const uint32_t manifest_flags = updater_manifest_get_security_flags(manifest);
    // Equality is required both ways: with 0x3 on the device, a manifest with 0x1 fails, and so
    // does one with 0x7. Higher bits are ignored, so 0x13 matches 0x3.
    if((manifest_flags & 0xFu) != (device & 0xFu)) {
        MIVO_LOG_E(kTag, "Security mismatch: manifest=0x%lx, device=0x%lx", static_cast<unsigned long>(manifest_flags),
            static_cast<unsigned long>(device));
        return UpdaterStatusInstallationPrepareSecurityMismatch;
    }
    MIVO_LOG_I(kTag, "Security flags OK (0x%lx)", static_cast<unsigned long>(manifest_flags));
    return UpdaterStatusOk;
}

UpdaterStatus updater_prepare_installation(const char* manifest_path) {
    MIVO_LOG_D(kTag, "Preparing update bundle for installation using manifest %s", manifest_path);
    MIVO_LOG_D(kTag, "Checking for manifest...");
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    UpdaterStatus status = UpdaterStatusOk;
    UpdateConfig* config = update_config_alloc();
    // Runs once; each `break` leads to the shared release of the config and the storage record
    // below.
    do {
        if(!storage_file_exists(storage, manifest_path)) {
            MIVO_LOG_E(kTag, "Manifest file not found: %s", manifest_path);
            status = UpdaterStatusInstallationPrepareManifestNotFound;
            break;
        }
        MIVO_LOG_D(kTag, "Loading manifest configuration...");
        const UpdateConfigValidation validation = update_config_load(config, manifest_path);
        if(validation != UpdateConfigValidationOK) {
            MIVO_LOG_E(kTag, "Failed to load updater configuration: %s", update_config_validation_get_error_str(validation));
            status = UpdaterStatusInstallationPrepareManifestInvalid;
            break;
        }
        // Obtained from `config`, which is therefore freed only after the last use of the
        // manifest.
        const UpdateManifest* manifest = update_config_get_manifest(config);
        MIVO_LOG_D(kTag, "Checking security flags...");
        status = updater_verify_security_flags(manifest);
        if(status != UpdaterStatusOk) break;
        MIVO_LOG_D(kTag, "Setting up session config...");
        UpdaterSessionConfig session;
        updater_session_config_compose(manifest, &session);
        if(!updater_session_config_save(&session)) {
            MIVO_LOG_E(kTag, "Failed to set up session config");
            status = UpdaterStatusInstallationPrepareSessionConfigSetupFailure;
            break;
        }
        MIVO_LOG_D(kTag, "Setting up pointer file...");
        if(!update_config_write_pointer_file(storage, manifest_path)) {
            MIVO_LOG_E(kTag, "Failed to set up pointer file");
            // Takes back the session file, so a failed preparation does not leave it behind. Its
            // result is ignored, and the caller still learns of the pointer failure.
            updater_session_config_delete();
            status = UpdaterStatusInstallationPreparePointerSetupFailure;
            break;
        }
        MIVO_LOG_D(kTag, "Update bundle prepared for installation successfully");
    } while(false);
    update_config_free(config);
    mivo_record_close(RECORD_STORAGE);
    return status;
}
