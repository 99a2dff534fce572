/*
 * Turns the manifest's JSON text into typed fields and hands them out through getters. Numbers are
 * read strictly and text leniently: a bad number rejects the manifest, while a path or name of the
 * wrong type becomes empty. Paths stay as written until they are prefixed, a step the caller takes
 * once after each successful parse. Version, target and checksum are only stored here; comparing
 * them with the device and the stage file is the caller's part.
 */
#include "update_manifest.h"

#include <cJSON.h>

#include <cmath>

#include "toolbox/json_parse/json_parse.h"
#include "toolbox/path/path.h"

struct UpdateManifest {
    uint32_t version;
    uint32_t updater_stage_crc32;
    // Allocated with the manifest and freed with it; parsing and prefixing change the contents,
    // not the handles.
    MivoString* paths[5]; /* by UpdateManifestPath */
    MivoString* update_name;
    uint32_t security_flags;
    uint32_t target;
};

namespace {

// The order must match UpdateManifestPath, since the same index selects the key here and the
// string in the getter.
constexpr const char* kPathKeys[5] = {
    "updater_stage", "updater_resources", "updater_sil_fw", "updater_sil_radio_fw", "updater_dfu"};

/* A missing or non-number key reads as 0; a number must be whole and fit 32 bits unsigned, so
 * that a CRC with bit 31 set survives and -1 or 1e12 is refused instead of wrapped. */
bool read_u32(const cJSON* root, const char* key, uint32_t* out) {
    *out = 0;
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    if(!cJSON_IsNumber(item)) return true;
    // The double is used because cJSON clamps valueint to the int range, which would turn
    // 3000000000 into 2147483647.
    const double value = item->valuedouble;
    // Has to come before the cast, which is undefined for values out of range. 4294967295 passes;
    // 4294967296 and 1.5 are refused.
    if(!std::isfinite(value) || value < 0 || value > 4294967295.0 || std::floor(value) != value) return false;
    *out = static_cast<uint32_t>(value);
    return true;
}

// Writes empty text when the key is missing or not a string, which also clears what an earlier
// parse left.
void read_text(const cJSON* root, const char* key, MivoString* out) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(root, key);
    mivo_string_set_str(out, cJSON_IsString(item) ? item->valuestring : "");
}

} // namespace

UpdateManifest* updater_manifest_alloc(void) {
    auto* manifest = new UpdateManifest{};
    for(MivoString*& path : manifest->paths) path = mivo_string_alloc();
    manifest->update_name = mivo_string_alloc();
    return manifest;
}

void updater_manifest_free(UpdateManifest* manifest) {
    for(MivoString* path : manifest->paths) mivo_string_free(path);
    mivo_string_free(manifest->update_name);
    delete manifest;
}

// Texts are stored only once all four numbers have passed. After false, some numbers may already
// be new while the texts are still the old ones, so the contents are not to be used.
bool updater_manifest_init_from_memory(UpdateManifest* manifest, const char* json, size_t size) {
    cJSON* root = json_parse_bounded(json, size);
    if(root == nullptr) return false;
    bool ok = cJSON_IsObject(root) && read_u32(root, "version", &manifest->version) &&
              read_u32(root, "target", &manifest->target) &&
              read_u32(root, "updater_stage_crc32", &manifest->updater_stage_crc32) &&
              read_u32(root, "security_flags", &manifest->security_flags);
    if(ok) {
        for(size_t i = 0; i < 5; ++i) read_text(root, kPathKeys[i], manifest->paths[i]);
        read_text(root, "update_name", manifest->update_name);
    }
    cJSON_Delete(root);
    return ok;
}

void updater_manifest_prefix_paths(UpdateManifest* manifest, const char* prefix) {
    for(MivoString* path : manifest->paths) {
        if(mivo_string_empty(path)) continue;
        MivoString* joined = mivo_string_alloc_set_str(prefix);
        path_append(joined, mivo_string_get_cstr(path));
        // Swaps contents, so the manifest's handle now holds the joined path and freeing the
        // temporary releases the old text. Character pointers taken earlier must be fetched again.
        mivo_string_swap(joined, path);
        mivo_string_free(joined);
    }
}

uint32_t updater_manifest_get_version(const UpdateManifest* manifest) {
    return manifest->version;
}
uint32_t updater_manifest_get_target(const UpdateManifest* manifest) {
    return manifest->target;
}
uint32_t updater_manifest_get_updater_stage_crc32(const UpdateManifest* manifest) {
    return manifest->updater_stage_crc32;
}
uint32_t updater_manifest_get_security_flags(const UpdateManifest* manifest) {
    return manifest->security_flags;
}
const MivoString* updater_manifest_get_path(const UpdateManifest* manifest, UpdateManifestPath which) {
    // As unsigned, a negative value becomes large, so one comparison guards both ends of the
    // array.
    const auto index = static_cast<unsigned>(which);
    return index < 5 ? manifest->paths[index] : nullptr;
}
const MivoString* updater_manifest_get_name(const UpdateManifest* manifest) {
    return manifest->update_name;
}
