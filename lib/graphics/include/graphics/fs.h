/*
 * File access for the library (fonts, images): a registry of drivers by drive letter.
 *
 * A path "X:/rest" goes to the driver registered with the letter X (A to Z) and the driver sees
 * "/rest". A path without a letter and colon in front goes to the driver of the default letter
 * (LV_FS_DEFAULT_DRIVE_LETTER of graphics/config.h, 'C'), whole. So "/ext/a.font" and "C:/ext/a.font" open the same
 * file, and "D:/ext/a.font" fails unless a driver has the letter D.
 *
 * A driver with a cache_size above 0 gets a read cache of that many bytes per open file: reads
 * are served from one window of the file, seeks only move the position the library keeps, and the
 * driver is asked again when a read leaves the window. Writes go to the driver at the library's
 * position and empty the window.
 *
 * The registry is not locked: drivers are registered at start, files are used under the GUI lock
 * or by one thread.
 */
#pragma once

#include "graphics/types.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    LV_FS_RES_OK = 0,
    LV_FS_RES_HW_ERR,     /* the storage failed */
    LV_FS_RES_FS_ERR,     /* the file system is damaged */
    LV_FS_RES_NOT_EX,     /* no driver for the letter, or the file does not exist */
    LV_FS_RES_FULL,
    LV_FS_RES_LOCKED,
    LV_FS_RES_DENIED,
    LV_FS_RES_BUSY,
    LV_FS_RES_TOUT,
    LV_FS_RES_NOT_IMP,    /* the driver has no callback for this */
    LV_FS_RES_OUT_OF_MEM,
    LV_FS_RES_INV_PARAM,
    LV_FS_RES_UNKNOWN,
} lv_fs_res_t;

typedef enum {
    LV_FS_MODE_WR = 0x01,
    LV_FS_MODE_RD = 0x02,
} lv_fs_mode_t;

typedef enum {
    LV_FS_SEEK_SET = 0, /* to pos */
    LV_FS_SEEK_CUR = 1, /* to the current position + pos (unsigned; wraps like the driver's) */
    LV_FS_SEEK_END = 2, /* the driver decides: the storage driver goes to size - pos */
} lv_fs_whence_t;

typedef struct lv_fs_drv_t lv_fs_drv_t;
struct lv_fs_drv_t {
    char letter;
    uint32_t cache_size; /* bytes of read cache per open file; 0 = none */
    bool (*ready_cb)(lv_fs_drv_t* drv);

    /* Returns the driver's file object, or NULL when the file cannot be opened. */
    void* (*open_cb)(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    lv_fs_res_t (*close_cb)(lv_fs_drv_t* drv, void* file_p);
    lv_fs_res_t (*read_cb)(lv_fs_drv_t* drv, void* file_p, void* buf, uint32_t btr, uint32_t* br);
    lv_fs_res_t (*write_cb)(lv_fs_drv_t* drv, void* file_p, const void* buf, uint32_t btw, uint32_t* bw);
    lv_fs_res_t (*seek_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t pos, lv_fs_whence_t whence);
    lv_fs_res_t (*tell_cb)(lv_fs_drv_t* drv, void* file_p, uint32_t* pos_p);

    void* (*dir_open_cb)(lv_fs_drv_t* drv, const char* path);
    /* Writes the next entry's name, NUL-terminated, into fn (fn_len bytes); "" after the last. */
    lv_fs_res_t (*dir_read_cb)(lv_fs_drv_t* drv, void* rddir_p, char* fn, uint32_t fn_len);
    lv_fs_res_t (*dir_close_cb)(lv_fs_drv_t* drv, void* rddir_p);

    void* user_data;
};

typedef struct lv_fs_file_cache_t lv_fs_file_cache_t;

typedef struct {
    void* file_d;
    lv_fs_drv_t* drv;
    lv_fs_file_cache_t* cache; /* NULL when the driver has no cache */
} lv_fs_file_t;

typedef struct {
    void* dir_d;
    lv_fs_drv_t* drv;
} lv_fs_dir_t;

/* Clears a driver record before the caller fills it in. */
void lv_fs_drv_init(lv_fs_drv_t* drv);

/* Registers a driver under drv->letter (A to Z; anything else is fatal); it replaces a driver
 * registered earlier with that letter. The record must outlive its registration. */
void lv_fs_drv_register(lv_fs_drv_t* drv);

/* The driver of a letter, or NULL. */
lv_fs_drv_t* lv_fs_get_drv(char letter);

/* True when a driver has the letter and its ready_cb (if any) says so. */
bool lv_fs_is_ready(char letter);

/* Writes the registered letters, in order, NUL-terminated, into buf (27 bytes); returns buf. */
char* lv_fs_get_letters(char* buf);

/* Opens a file. On failure file_p->drv is NULL and nothing needs closing. */
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode);
lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p);
/* br (may be NULL) receives the bytes read; fewer than btr at the end of the file. */
lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br);
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw);
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence);
lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos);

lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path);
lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len);
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p);

/* The extension of a path: what follows the last '.' of its last component, "" when that has
 * none. Points into fn. */
const char* lv_fs_get_ext(const char* fn);

/* Forgets every driver (library shutdown and tests). */
void lv_fs_deinit(void);

#ifdef __cplusplus
}
#endif
