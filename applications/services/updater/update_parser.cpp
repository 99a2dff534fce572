/*
 * Reads a stored update directory and finds the entry for this device. It supplies the facts the
 * text search lacks, the hardware target and the accepted bundle type, and passes them with the
 * file's bytes to update_parser_metadata_parse_text. A file that cannot be opened or read in full
 * gives false with the metadata untouched.
 */
#include "update_parser.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "mivo_hal_version.h"
#include "sl_info.h"
#include "storage.h"

namespace {

constexpr const char kTag[] = "UpdateParser";

} // namespace

const char* update_parser_get_file_type(void) {
    if(!mivo_record_exists(SL_INFO_RECORD)) return "update_tgz";
    auto* info = static_cast<SlInfo*>(mivo_record_open(SL_INFO_RECORD));
    const char* value = nullptr;
    const SlInfoStatus status = sl_info_get_value(info, "sl_m4_signature", &value);
    mivo_record_close(SL_INFO_RECORD);
    return status == SlInfoStatusOk && strcmp(value, "true") == 0 ? "update_signed_tgz" : "update_tgz";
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
        // The bound comes before the allocation, so an empty file or one above 65536 bytes costs
        // no memory and counts as not found.
        if(size > 0 && size <= UPDATE_DIRECTORY_MAX_SIZE) {
            std::vector<char> text(size);
            if(storage_file_read(file, text.data(), text.size()) == text.size()) {
                char target[8];
                // Target 7 becomes "r7", spelled as in the directory's "target" field.
                snprintf(target, sizeof(target), "r%u", static_cast<unsigned>(mivo_hal_version_get_hw_target()));
                found = update_parser_metadata_parse_text(text.data(), text.size(), channel_id, target, type, metadata);
            }
        }
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return found;
}
