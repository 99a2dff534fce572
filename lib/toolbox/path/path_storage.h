/* Path operations on the card. */
#pragma once

#include "filesystem_api_defines.h"

typedef struct Storage Storage;

/* Makes the directory and its missing parents; FSE_OK when it exists already. The volume roots
 * "/ext" and "/bkp" are never made. */
FS_Error path_recursive_create_dir(Storage* storage, const char* path);
