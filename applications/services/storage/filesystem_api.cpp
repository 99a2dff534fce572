/*
 * Turns the storage enums and entry flags into texts and yes/no answers without keeping any state.
 * The texts are string literals, so callers may hold the pointers and must not free them.
 */
#include "filesystem_api_defines.h"
#include "mivo/core/check.h"
#include "storage_sd_api.h"

const char* filesystem_api_error_get_desc(FS_Error error_id) {
    switch(error_id) {
    case FSE_OK:
        return "OK";
    case FSE_NOT_READY:
        return "filesystem not ready";
    case FSE_EXIST:
        return "file/dir already exist";
    case FSE_NOT_EXIST:
        return "file/dir not exist";
    case FSE_INVALID_PARAMETER:
        return "invalid parameter";
    case FSE_DENIED:
        return "access denied";
    case FSE_INVALID_NAME:
        return "invalid name/path";
    case FSE_INTERNAL:
        return "internal error";
    case FSE_NOT_IMPLEMENTED:
        return "function not implemented";
    case FSE_ALREADY_OPEN:
        return "file is already open";
    }
    // The switch has no default, so a compiler can warn about a forgotten enumerator.
    return "unknown error";
}

bool file_info_is_dir(const FileInfo* file_info) {
    mivo_check(file_info);
    // Masks one bit, so further flags would not change the answer.
    return (file_info->flags & FSF_DIRECTORY) != 0;
}

const char* sd_api_get_fs_type_text(SDFsType fs_type) {
    switch(fs_type) {
    case FST_FAT12:
        return "FAT12";
    case FST_FAT16:
        return "FAT16";
    case FST_FAT32:
        return "FAT32";
    case FST_EXFAT:
        return "EXFAT";
    case FST_UNKNOWN:
        break;
    }
    return "UNKNOWN";
}
