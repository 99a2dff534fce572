/* The library's file callbacks mapped onto storage handles. */
#include "lv_storage_fs.h"

#include <algorithm>
#include <cstdint>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "storage.h"

namespace {

// Connects the graphics library's file and directory calls to the storage service.
// lv_storage_driver_init fills this driver and registers it; the library then passes the driver to
// the open callbacks, which find the storage service in user_data. Each successful open hands the
// library a File handle that the later callbacks get back, and the matching close frees it. The
// driver is static because the library keeps using it after registration.
lv_fs_drv_t lv_storage_fs_driver;

Storage* storage_of(lv_fs_drv_t* drv) {
    return static_cast<Storage*>(drv->user_data);
}

lv_fs_res_t result_of(File* file) {
    return storage_file_get_error(file) == FSE_OK ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

void* file_open(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    File* file = storage_file_alloc(storage_of(drv));
    // Any mode but plain reading opens for both reading and writing. A missing file is not created
    // in either case, because the open mode asks for an existing one.
    FS_AccessMode access = mode == LV_FS_MODE_RD ? FSAM_READ : FSAM_READ_WRITE;
    if(!storage_file_open(file, path, access, FSOM_OPEN_EXISTING)) {
        // The library gets a null pointer and has nothing to close, so the handle must be freed
        // here.
        storage_file_free(file);
        return nullptr;
    }
    return file;
}

lv_fs_res_t file_close(lv_fs_drv_t*, void* file_p) {
    auto* file = static_cast<File*>(file_p);
    bool closed = storage_file_close(file);
    // The handle is freed even when closing failed, so the library must not use it again after
    // either result.
    storage_file_free(file);
    return closed ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t file_read(lv_fs_drv_t*, void* file_p, void* buf, uint32_t btr, uint32_t* br) {
    auto* file = static_cast<File*>(file_p);
    size_t done = storage_file_read(file, buf, btr);
    if(br != nullptr) *br = uint32_t(done);
    return result_of(file);
}

lv_fs_res_t file_write(lv_fs_drv_t*, void* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    auto* file = static_cast<File*>(file_p);
    size_t done = storage_file_write(file, buf, btw);
    if(bw != nullptr) *bw = uint32_t(done);
    // A short write is a failure even without a storage error: 300 of 512 bytes written gives
    // LV_FS_RES_HW_ERR, while the count still reports 300.
    if(result_of(file) != LV_FS_RES_OK || done != btw) return LV_FS_RES_HW_ERR;
    return LV_FS_RES_OK;
}

lv_fs_res_t file_seek(lv_fs_drv_t*, void* file_p, uint32_t pos, lv_fs_whence_t whence) {
    auto* file = static_cast<File*>(file_p);
    uint64_t target = pos;
    if(whence == LV_FS_SEEK_CUR) {
        target = storage_file_tell(file) + pos;
    } else if(whence == LV_FS_SEEK_END) {
        uint64_t size = storage_file_size(file);
        // The offset counts backwards from the end: in a file of 1000 bytes, 100 leads to 900, and
        // 1500 stops at 0 instead of wrapping.
        target = pos > size ? 0 : size - pos;
    }
    // The position is passed to storage as 32 bits, so a larger target is refused rather than cut
    // to a wrong place.
    if(target > UINT32_MAX) return LV_FS_RES_INV_PARAM;
    return storage_file_seek(file, uint32_t(target), true) ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t file_tell(lv_fs_drv_t*, void* file_p, uint32_t* pos_p) {
    auto* file = static_cast<File*>(file_p);
    uint64_t pos = storage_file_tell(file);
    // A position beyond 32 bits is reported as UINT32_MAX instead of wrapping to a small number.
    if(pos_p != nullptr) *pos_p = uint32_t(std::min<uint64_t>(pos, UINT32_MAX));
    return LV_FS_RES_OK;
}

void* dir_open(lv_fs_drv_t* drv, const char* path) {
    File* dir = storage_file_alloc(storage_of(drv));
    if(!storage_dir_open(dir, path)) {
        storage_file_free(dir);
        return nullptr;
    }
    return dir;
}

lv_fs_res_t dir_read(lv_fs_drv_t*, void* rddir_p, char* fn, uint32_t fn_len) {
    // At least one byte is needed, because the empty name is written before the directory is read.
    if(fn == nullptr || fn_len == 0) return LV_FS_RES_INV_PARAM;
    auto* dir = static_cast<File*>(rddir_p);
    /* The storage call takes a 16-bit length; never hand it more room than the caller has. */
    auto room = uint16_t(std::min<uint32_t>(fn_len, UINT16_MAX));
    fn[0] = '\0';
    if(storage_dir_read(dir, nullptr, fn, room)) return LV_FS_RES_OK;
    // Cleared again so that a failed read cannot leave part of a name behind.
    fn[0] = '\0';
    /* After the last entry the storage says "does not exist": the library's end is "". */
    return storage_file_get_error(dir) == FSE_NOT_EXIST ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

lv_fs_res_t dir_close(lv_fs_drv_t*, void* rddir_p) {
    auto* dir = static_cast<File*>(rddir_p);
    bool closed = storage_dir_close(dir);
    storage_file_free(dir);
    return closed ? LV_FS_RES_OK : LV_FS_RES_HW_ERR;
}

} // namespace

void lv_storage_driver_init(void) {
    // Initialising resets the driver's fields, so it comes before the assignments, and
    // registration comes last, when the callbacks and user_data are in place.
    lv_fs_drv_init(&lv_storage_fs_driver);
    lv_storage_fs_driver.letter = LV_STORAGE_FS_LETTER;
    lv_storage_fs_driver.cache_size = LV_STORAGE_FS_CACHE_SIZE;
    lv_storage_fs_driver.open_cb = file_open;
    lv_storage_fs_driver.close_cb = file_close;
    lv_storage_fs_driver.read_cb = file_read;
    lv_storage_fs_driver.write_cb = file_write;
    lv_storage_fs_driver.seek_cb = file_seek;
    lv_storage_fs_driver.tell_cb = file_tell;
    lv_storage_fs_driver.dir_open_cb = dir_open;
    lv_storage_fs_driver.dir_read_cb = dir_read;
    lv_storage_fs_driver.dir_close_cb = dir_close;
    lv_storage_fs_driver.user_data = mivo_record_open(RECORD_STORAGE);
    lv_fs_drv_register(&lv_storage_fs_driver);
}
