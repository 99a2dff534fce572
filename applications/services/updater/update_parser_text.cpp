/* The update directory's text: finding the entry that fits a device. No card or service is
 * touched here, so outside text can be checked on its own. */
#include <cJSON.h>

#include <cstring>

#include "mivo/core/log.h"
#include "toolbox/json_parse/json_parse.h"
#include "update_parser.h"

namespace {

constexpr const char kTag[] = "UpdateParser";

// Gives null both for a missing key and for a value that is no string, so callers need one test.
// The text belongs to the cJSON tree and ends with it.
const char* text_of(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

} // namespace

// Must run before a parse, which sets texts into these strings and allocates none itself. Each
// init needs one update_metadata_clear.
void update_metadata_init(UpdateMetadata* m) {
    m->url = mivo_string_alloc();
    m->id = mivo_string_alloc();
    m->version = mivo_string_alloc();
    m->sha256 = mivo_string_alloc();
    m->changelog = mivo_string_alloc();
}

void update_metadata_clear(UpdateMetadata* m) {
    mivo_string_free(m->url);
    mivo_string_free(m->id);
    mivo_string_free(m->version);
    mivo_string_free(m->sha256);
    mivo_string_free(m->changelog);
}

// Picks one channel, then walks all its versions and their files. Metadata is written on a hit
// only, so after false it still holds what it held before.
bool update_parser_metadata_parse_text(const char* text, size_t size, const char* channel_id, const char* target,
    const char* file_type, UpdateMetadata* metadata) {
    cJSON* root = json_parse_bounded(text, size);
    if(root == nullptr) return false;
    MIVO_LOG_I(kTag, "Using update file type: %s", file_type);
    bool found = false;
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root, "channels");
    const cJSON* channel = nullptr;
    if(cJSON_IsObject(root) && cJSON_IsArray(channels)) {
        // The break keeps the matching channel, and a loop that runs out leaves the pointer null.
        // With two channels of the same id the first one counts.
        cJSON_ArrayForEach(channel, channels) {
            const char* id = cJSON_IsObject(channel) ? text_of(channel, "id") : nullptr;
            if(id != nullptr && strcmp(id, channel_id) == 0) break;
        }
    }
    const cJSON* versions = channel != nullptr ? cJSON_GetObjectItemCaseSensitive(channel, "versions") : nullptr;
    if(channel != nullptr) MIVO_LOG_D(kTag, "Found update channel: %s", channel_id);
    if(cJSON_IsArray(versions)) {
        const cJSON* version = nullptr;
        cJSON_ArrayForEach(version, versions) {
            if(!cJSON_IsObject(version)) continue;
            const char* version_text = text_of(version, "version");
            const char* changelog = text_of(version, "changelog");
            const cJSON* files = cJSON_GetObjectItemCaseSensitive(version, "files");
            // An incomplete version is passed over and does not end the search. If 1.0 fits and
            // the later 1.1 has no changelog, the result is 1.0.
            if(version_text == nullptr || changelog == nullptr || !cJSON_IsArray(files)) continue;
            const cJSON* file = nullptr;
            cJSON_ArrayForEach(file, files) {
                if(!cJSON_IsObject(file)) continue;
                const char* file_target = text_of(file, "target");
                const char* url = text_of(file, "url");
                const char* type = text_of(file, "type");
                const char* sha256 = text_of(file, "sha256");
                if(file_target == nullptr || url == nullptr || type == nullptr || sha256 == nullptr) continue;
                // Both texts must match exactly, letter case included: a file for "r14" of another
                // bundle type is no hit.
                if(strcmp(file_target, target) != 0 || strcmp(type, file_type) != 0) continue;
                /* A later version in the list replaces an earlier hit. */
                mivo_string_set_str(metadata->id, channel_id);
                mivo_string_set_str(metadata->version, version_text);
                mivo_string_set_str(metadata->url, url);
                mivo_string_set_str(metadata->sha256, sha256);
                mivo_string_set_str(metadata->changelog, changelog);
                found = true;
                // Leaves the file loop only: the first fitting file of a version is taken, and the
                // walk goes on with the next version.
                break;
            }
        }
    }
    if(found) {
        MIVO_LOG_D(kTag, "Found update ID: %s", mivo_string_get_cstr(metadata->id));
        MIVO_LOG_D(kTag, "Found update version: %s", mivo_string_get_cstr(metadata->version));
        MIVO_LOG_D(kTag, "Found update URL: %s", mivo_string_get_cstr(metadata->url));
        MIVO_LOG_D(kTag, "Found update SHA256: %s", mivo_string_get_cstr(metadata->sha256));
    }
    // Deleted after the loops because channel, version_text, url and the other pointers lead into
    // this tree.
    cJSON_Delete(root);
    return found;
}

