#include "update_parser.h"

#include <cJSON.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_version.h"
#include "sl_info.h"
#include "storage.h"
#include "toolbox/json_parse/json_parse.h"

namespace {

constexpr const char kTag[] = "UpdateParser";

const char* text_of(const cJSON* object, const char* key) {
    const cJSON* item = cJSON_GetObjectItemCaseSensitive(object, key);
    return cJSON_IsString(item) ? item->valuestring : nullptr;
}

} // namespace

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

const char* update_parser_get_file_type(void) {
    if(!mivo_record_exists(SL_INFO_RECORD)) return "update_tgz";
    auto* info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
    const char* value = nullptr;
    const SlInfoStatus status = sl_info_get_value(info, "sl_m4_signature", &value);
    mivo_record_close(SL_INFO_RECORD);
    return status == SlInfoStatusOk && strcmp(value, "true") == 0 ? "update_signed_tgz" : "update_tgz";
}

bool update_parser_metadata_parse_text(const char* text, size_t size, const char* channel_id, const char* target,
    const char* file_type, UpdateMetadata* metadata) {
    cJSON* root = json_parse_bounded(text, size);
    if(root == nullptr) return false;
    MIVO_LOG_I(kTag, "Using update file type: %s", file_type);
    bool found = false;
    const cJSON* channels = cJSON_GetObjectItemCaseSensitive(root, "channels");
    const cJSON* channel = nullptr;
    if(cJSON_IsObject(root) && cJSON_IsArray(channels)) {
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
            if(version_text == nullptr || changelog == nullptr || !cJSON_IsArray(files)) continue;
            const cJSON* file = nullptr;
            cJSON_ArrayForEach(file, files) {
                if(!cJSON_IsObject(file)) continue;
                const char* file_target = text_of(file, "target");
                const char* url = text_of(file, "url");
                const char* type = text_of(file, "type");
                const char* sha256 = text_of(file, "sha256");
                if(file_target == nullptr || url == nullptr || type == nullptr || sha256 == nullptr) continue;
                if(strcmp(file_target, target) != 0 || strcmp(type, file_type) != 0) continue;
                /* A later version in the list replaces an earlier hit. */
                mivo_string_set_str(metadata->id, channel_id);
                mivo_string_set_str(metadata->version, version_text);
                mivo_string_set_str(metadata->url, url);
                mivo_string_set_str(metadata->sha256, sha256);
                mivo_string_set_str(metadata->changelog, changelog);
                found = true;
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
    cJSON_Delete(root);
    return found;
}

bool update_parser_metadata_parse(const char* path, const char* channel_id, UpdateMetadata* metadata) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool found = false;
    if(!storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(kTag, "Failed to open file: %s", path);
    } else {
        const uint64_t size = storage_file_size(file);
        const char* type = update_parser_get_file_type();
        if(size > 0 && size <= UPDATE_DIRECTORY_MAX_SIZE) {
            std::vector<char> text(size);
            if(storage_file_read(file, text.data(), text.size()) == text.size()) {
                char target[8];
                snprintf(target, sizeof(target), "r%u", static_cast<unsigned>(mivo_hal_version_get_hw_target()));
                found = update_parser_metadata_parse_text(text.data(), text.size(), channel_id, target, type, metadata);
            }
        }
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return found;
}
