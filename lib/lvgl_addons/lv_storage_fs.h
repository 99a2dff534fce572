/*
 * The graphics library's file-system driver over the storage service: drive letter 'C', the
 * library's default, so "/ext/..." and "C:/ext/..." both reach the card. A read cache of 5120
 * bytes per open file keeps font and image loading from asking the storage thread for every
 * few bytes.
 *
 * Every storage failure is reported to the library as LV_FS_RES_HW_ERR; a read that returns
 * fewer bytes than asked without an error has met the end of the file.
 */
#pragma once

#include "graphics/fs.h"

#define LV_STORAGE_FS_LETTER 'C'
#define LV_STORAGE_FS_CACHE_SIZE 5120u

/* Opens the record "storage" (waits for it) and registers the driver. Call once, on a runtime
 * thread, after lv_init. */
void lv_storage_driver_init(void);
