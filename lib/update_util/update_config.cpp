/*
 * Checks an update bundle before it is installed and records which one to install. Loading parses
 * the manifest into the object the handle owns, turns its paths into full ones, then stops at the
 * first failed check and returns that check's code. The checks that need only the manifest come
 * before the stage file is opened and read. Writing the pointer file needs no handle and tests
 * only the path's length and existence, so it relies on an earlier successful load for the
 * content.
 */
#include "update_config.h"

#include <cstring>
#include <vector>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_version.h"
#include "storage.h"
#include "toolbox/crc32/crc32_file.h"
#include "toolbox/path/path.h"

namespace {

constexpr const char kTag[] = "Updater";

/* A handle freed whatever way the function leaves. */
struct FileGuard {
    // Keep guards as uncopied locals: a copy would free the same File twice.
    explicit FileGuard(Storage* storage) : file(storage_file_alloc(storage)) {}
    ~FileGuard() { storage_file_free(file); }
    File* file;
};

} // namespace

// Keeps the storage record open for its whole life and owns the manifest, which each load fills
// again.
struct UpdateConfig {
    Storage* storage;
    UpdateManifest* config;
};

UpdateConfig* update_config_alloc(void) {
    auto* config = new UpdateConfig{};
    config->storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    config->config = updater_manifest_alloc();
    return config;
}

void update_config_free(UpdateConfig* config) {
    updater_manifest_free(config->config);
    mivo_record_close(RECORD_STORAGE);
    delete config;
}

// The pointer is borrowed and ends with the config. After a version, target or stage failure it
// still shows the parsed values, so the load result decides whether they may be used.
const UpdateManifest* update_config_get_manifest(const UpdateConfig* config) {
    return config->config;
}

UpdateConfigValidation update_config_load(UpdateConfig* config, const char* manifest_path) {
    MivoString* folder = mivo_string_alloc();
    path_extract_dirname(manifest_path, folder);
    UpdateConfigValidation result = UpdateConfigValidationOK;
    FileGuard manifest_file(config->storage);
    // Runs once; a break from any check lands on the release of the folder string below, while the
    // guards free the file handles.
    do {
        if(strlen(manifest_path) > UPDATE_POINTER_MAX_SIZE ||
           !storage_file_open(manifest_file.file, manifest_path, FSAM_READ, FSOM_OPEN_EXISTING)) {
            MIVO_LOG_E(kTag, "Failed to open manifest '%s'", manifest_path);
            result = UpdateConfigValidationManifestPathInvalid;
            break;
        }
        const uint64_t size = storage_file_size(manifest_file.file);
        // A size outside 1..2047 leaves the buffer empty, which takes the same error path as a
        // short read or bad JSON. A 2048-byte manifest is therefore refused before anything is
        // read or allocated for it.
        std::vector<char> text(size >= 1 && size <= UPDATE_MANIFEST_MAX_SIZE ? size : 0);
        if(text.empty() || storage_file_read(manifest_file.file, text.data(), text.size()) != text.size() ||
           !updater_manifest_init_from_memory(config->config, text.data(), text.size())) {
            MIVO_LOG_E(kTag, "Failed to read manifest '%s'", manifest_path);
            result = UpdateConfigValidationManifestInvalid;
            break;
        }
        storage_file_close(manifest_file.file);
        UpdateManifest* manifest = config->config;
        // Has to follow each parse exactly once. Parsing rewrites all five paths, so loading again
        // with the same config does not stack prefixes.
        updater_manifest_prefix_paths(manifest, mivo_string_get_cstr(folder));
        // Points into the manifest's own string, so the manifest must not be parsed or prefixed
        // again while this is in use.
        const char* stage = mivo_string_get_cstr(updater_manifest_get_path(manifest, UpdateManifestPathStage));
        MIVO_LOG_I(kTag, "Updater stage from manifest: %s", stage);
        // A manifest without a version key reads as 0 and ends here. Version is judged before
        // target, so a manifest wrong in both is reported as outdated.
        if(updater_manifest_get_version(manifest) != UPDATE_MANIFEST_VERSION) {
            MIVO_LOG_E(kTag, "Manifest version mismatch: expected %d, got %lu", UPDATE_MANIFEST_VERSION,
                static_cast<unsigned long>(updater_manifest_get_version(manifest)));
            result = UpdateConfigValidationOutdatedManifestVersion;
            break;
        }
        const uint32_t device_target = mivo_hal_version_get_hw_target();
        if(updater_manifest_get_target(manifest) != device_target) {
            MIVO_LOG_E(kTag, "Target mismatch: manifest for '%lu', device is '%u'",
                static_cast<unsigned long>(updater_manifest_get_target(manifest)), static_cast<unsigned>(device_target));
            result = UpdateConfigValidationTargetMismatch;
            break;
        }
        // Prefixing skips empty paths, so a missing stage key is still empty here instead of
        // having become the bare folder.
        if(stage[0] == '\0') {
            MIVO_LOG_E(kTag, "Stage path is empty in manifest");
            result = UpdateConfigValidationStageMissing;
            break;
        }
        FileGuard stage_file(config->storage);
        if(!storage_file_open(stage_file.file, stage, FSAM_READ, FSOM_OPEN_EXISTING)) {
            MIVO_LOG_E(kTag, "Failed to open stage file %s", stage);
            result = UpdateConfigValidationStageMissing;
            break;
        }
        // Bounded before the checksum, so an oversized file is not read through: 2097152 bytes
        // pass, 2097153 do not.
        const uint64_t stage_size = storage_file_size(stage_file.file);
        if(stage_size < 1 || stage_size > UPDATE_STAGE_MAX_SIZE) {
            MIVO_LOG_E(kTag, "Stage %s size %llu outside 1..%u bytes", stage, static_cast<unsigned long long>(stage_size),
                UPDATE_STAGE_MAX_SIZE);
            result = UpdateConfigValidationStageIntegrityError;
            break;
        }
        uint32_t crc = 0;
        // A missing checksum key reads as 0 and gets no exemption: the stage's CRC would then have
        // to be 0. A failed read and a mismatch return the same code.
        const uint32_t expected = updater_manifest_get_updater_stage_crc32(manifest);
        if(!crc32_calc_file(stage_file.file, nullptr, nullptr, &crc) || crc != expected) {
            MIVO_LOG_E(kTag, "Stage %s CRC mismatch: expected %08lX, got %08lX", stage, static_cast<unsigned long>(expected),
                static_cast<unsigned long>(crc));
            result = UpdateConfigValidationStageIntegrityError;
            break;
        }
    } while(false);
    mivo_string_free(folder);
    return result;
}

const char* update_config_validation_get_error_str(UpdateConfigValidation code) {
    static const char* const texts[] = {"OK", "Manifest path invalid", "Manifest folder not found", "Manifest invalid",
        "Stage missing", "Stage integrity error", "Manifest pointer create error", "Manifest pointer check error",
        "Target mismatch", "Outdated manifest version", "Unspecified error"};
    // The table follows the enum's order, so a new code needs its text at the same index. As
    // unsigned, a negative code becomes large and falls to the unknown text.
    const auto index = static_cast<unsigned>(code);
    return index < sizeof(texts) / sizeof(texts[0]) ? texts[index] : "Unknown error code";
}

bool update_config_write_pointer_file(Storage* storage, const char* manifest_path) {
    MIVO_LOG_D(kTag, "Saving '%s' to pointer file", manifest_path);
    const size_t length = strlen(manifest_path);
    // The length tests come first, so storage is not asked about an empty or oversized path. 255
    // bytes are accepted, 256 are not.
    if(length == 0 || length > UPDATE_POINTER_MAX_SIZE || !storage_file_exists(storage, manifest_path)) {
        MIVO_LOG_E(kTag, "Manifest path '%s' does not exist", manifest_path);
        return false;
    }
    FileGuard pointer(storage);
    if(!storage_file_open(pointer.file, UPDATE_POINTER_FILE_PATH, FSAM_WRITE, FSOM_CREATE_ALWAYS)) {
        MIVO_LOG_E(kTag, "Failed to open pointer file %s for writing: %s", UPDATE_POINTER_FILE_PATH,
            storage_file_get_error_desc(pointer.file));
        return false;
    }
    // The file holds just the path's bytes, with no terminating NUL or newline; a short write
    // counts as failure.
    if(storage_file_write(pointer.file, manifest_path, length) != length) {
        MIVO_LOG_E(kTag, "Failed to write to pointer file %s: %s", UPDATE_POINTER_FILE_PATH,
            storage_file_get_error_desc(pointer.file));
        return false;
    }
    return true;
}
