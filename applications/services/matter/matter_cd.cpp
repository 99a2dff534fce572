/* The selection file and the declaration files on the card. */
#include "matter_cd.h"

#include <cstdio>
#include <cstring>

#include "matter_frame.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

constexpr const char* kTag = "MatterCd";
constexpr size_t kSelectionMax = 64;

// Indexes the table directly, so type must be below MatterCertificationTypeMax. For the row "dev"
// the result is /ext/apps_assets/matter/cd-dev.der.
void cd_path(char (&path)[96], MatterCertificationType type) {
    snprintf(path, sizeof(path), MATTER_CD_FILE_FORMAT, kMatterCertificationTable[type].file_name);
}

// A directory of that name or an empty file counts as absent, which lets the fallback in
// matter_cd_load_config move on to the next type.
bool cd_present(Storage* storage, MatterCertificationType type) {
    char path[96];
    cd_path(path, type);
    FileInfo info = {};
    return storage_common_stat(storage, path, &info) == FSE_OK && !file_info_is_dir(&info) && info.size > 0;
}

/* Wanted: FsError for an unreadable file, BadConfig for an unknown name. */
MatterStatus read_wanted(Storage* storage, MatterCertificationType* wanted) {
    char text[kSelectionMax + 1] = {};
    File* file = storage_file_alloc(storage);
    MatterStatus status = MatterStatusFsError;
    if(storage_file_open(file, MATTER_CD_SELECTION_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        // The file must hold the bare name, because the length read takes part in the comparison.
        // "dev" has length 3 and matches, while "dev" followed by a newline has length 4 and gives
        // BadConfig. Text past 64 bytes is not read, and 64 bytes are already longer than any name
        // in the table.
        size_t length = storage_file_read(file, text, kSelectionMax);
        const MatterCertificationEntry* entry = matter_cd_find_by_file_name(text, length);
        status = entry ? MatterStatusOk : MatterStatusBadConfig;
        if(entry) *wanted = entry->type;
    }
    storage_file_close(file);
    storage_file_free(file);
    return status;
}

} // namespace

// The rows are indexed by type value, so their order must follow the enum. The same order decides
// which declaration is tried next when the wanted one is absent.
const MatterCertificationEntry kMatterCertificationTable[MatterCertificationTypeMax] = {
    {MatterCertificationTypeProduction, "production", "production", "for end users"},
    {MatterCertificationTypeDevelopment, "dev", "development", "for in-house development and testing"},
    {MatterCertificationTypeProvisional, "certification", "certification", "for performing certification testing"},
};

const MatterCertificationEntry* matter_cd_find_by_file_name(const char* name, size_t length) {
    for(const MatterCertificationEntry& entry : kMatterCertificationTable) {
        if(strlen(entry.file_name) == length && memcmp(entry.file_name, name, length) == 0) return &entry;
    }
    return nullptr;
}

// The comparison is case-sensitive and takes the whole word: "development" finds a row, while
// "dev", which is that row's file name, does not.
const MatterCertificationEntry* matter_cd_find_by_cli_name(const char* name) {
    for(const MatterCertificationEntry& entry : kMatterCertificationTable) {
        if(strcmp(entry.cli_name, name) == 0) return &entry;
    }
    return nullptr;
}

const char* matter_cd_cli_name(MatterCertificationType type) {
    return type < MatterCertificationTypeMax ? kMatterCertificationTable[type].cli_name : "(not set)";
}

// MatterCertificationTypeMax serves as "none" in both fields. A missing or invalid selection is
// not an error here: wanted stays at none and the search starts from production.
MatterCertificationConfig matter_cd_load_config(void) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    MatterCertificationConfig config = {MatterCertificationTypeMax, MatterCertificationTypeMax};
    if(read_wanted(storage, &config.wanted) != MatterStatusOk) {
        MIVO_LOG_W(kTag, "Certification type not configured or invalid, falling back");
        config.wanted = MatterCertificationTypeMax;
    }
    uint8_t first = config.wanted == MatterCertificationTypeMax ? MatterCertificationTypeProduction : config.wanted;
    // The search goes upwards and does not wrap. If development is wanted and cd-dev.der is
    // missing, cd-certification.der is tried next, but production is not, although its file may be
    // present.
    for(uint8_t type = first; type < MatterCertificationTypeMax; type++) {
        if(cd_present(storage, MatterCertificationType(type))) {
            config.actual = MatterCertificationType(type);
            break;
        }
    }
    mivo_record_close(RECORD_STORAGE);
    // With actual left at none the backend cannot be initialised: init_backend answers BadConfig
    // before it sends anything.
    if(config.actual == MatterCertificationTypeMax) {
        MIVO_LOG_E(kTag, "No certification data available");
    } else {
        MIVO_LOG_I(kTag, "Config loaded");
    }
    return config;
}

// A file that cannot be opened and an empty one both give 0, so the caller has a single failure
// value to test. A file longer than the buffer or than 512 bytes is cut without notice.
size_t matter_cd_read(MatterCertificationType type, uint8_t* buffer, size_t size) {
    if(type >= MatterCertificationTypeMax) return 0;
    char path[96];
    cd_path(path, type);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    size_t read = 0;
    if(storage_file_open(file, path, FSAM_READ, FSOM_OPEN_EXISTING)) {
        read = storage_file_read(file, buffer, size < MATTER_CD_MAX_SIZE ? size : MATTER_CD_MAX_SIZE);
    }
    storage_file_close(file);
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return read;
}

MatterStatus matter_cd_save_selection(MatterCertificationType type) {
    if(type >= MatterCertificationTypeMax) return MatterStatusBadConfig;
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    // The folder has to exist before the file can be written. The result is not looked at, because
    // the outcome of the write below decides the status.
    storage_simply_mkdir(storage, MATTER_DATA_FOLDER);
    const char* name = kMatterCertificationTable[type].file_name;
    // Writes the name without a newline or NUL, which is the exact form that read_wanted compares
    // against.
    bool written = storage_simply_write_entire_file(storage, MATTER_CD_SELECTION_PATH, name, strlen(name));
    mivo_record_close(RECORD_STORAGE);
    if(!written) {
        MIVO_LOG_E(kTag, "Failed to set config");
        return MatterStatusFsError;
    }
    MIVO_LOG_I(kTag, "Config set successfully");
    return MatterStatusOk;
}
