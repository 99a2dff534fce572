/*
 * The certification declarations: which type is wanted (the selection file) and which is used
 * (the first type from the wanted one on whose declaration file exists and is not empty).
 */
#pragma once

#include <cstddef>
#include <cstdint>

#include "matter.h"

#define MATTER_DATA_FOLDER "/ext/apps_data/matter"
#define MATTER_CD_SELECTION_PATH MATTER_DATA_FOLDER "/cd_selection.txt"
#define MATTER_CD_FILE_FORMAT "/ext/apps_assets/matter/cd-%s.der"

/* One row per type, in type order: the only place the names are spelled out. */
typedef struct {
    MatterCertificationType type;
    const char* file_name; /* in the selection file and in the declaration's file name */
    const char* cli_name;  /* what the command "cd" takes and shows */
    const char* purpose;
} MatterCertificationEntry;

extern const MatterCertificationEntry kMatterCertificationTable[MatterCertificationTypeMax];

/* The row whose name (file name or command name) is `name`, exactly; NULL for none. */
const MatterCertificationEntry* matter_cd_find_by_file_name(const char* name, size_t length);
const MatterCertificationEntry* matter_cd_find_by_cli_name(const char* name);
/* "(not set)" for none. */
const char* matter_cd_cli_name(MatterCertificationType type);

/* Reads the selection file and looks for the declarations, logging as it goes. */
MatterCertificationConfig matter_cd_load_config(void);
/* The declaration of `type` into `buffer` (at most 512 bytes); 0 when nothing could be read. */
size_t matter_cd_read(MatterCertificationType type, uint8_t* buffer, size_t size);
/* Writes the selection file. */
MatterStatus matter_cd_save_selection(MatterCertificationType type);
