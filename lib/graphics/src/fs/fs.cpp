/*
 * The drive-letter registry and the per-file read cache.
 */
#include "graphics/fs.h"

#include "graphics/log.h"
#include "graphics/mem.h"

#include <algorithm>
#include <array>
#include <cstring>

// Lets the library's position differ from the driver's. Seeks can then be postponed, and small
// reads are served from the window. The buffer holds file bytes window_start up to, but not
// including, window_start + window_size.
struct lv_fs_file_cache_t {
    uint32_t position;     /* the file position the library reports */
    uint32_t window_start; /* file offset of buffer[0] */
    uint32_t window_size;  /* valid bytes in buffer; 0 = empty */
    bool driver_at_end;    /* the driver's own position is window_start + window_size */
    uint8_t* buffer;       /* drv->cache_size bytes */
};

namespace {

// Indexed by letter minus 'A'. Only the pointers are kept, so a registered driver structure must
// outlive its use here.
std::array<lv_fs_drv_t*, 26> drivers{};

bool is_drive_letter(char c) {
    return c >= 'A' && c <= 'Z';
}

/* Splits "X:rest" into the letter and the path the driver sees; a path without a letter goes
 * to the default driver unchanged. */
lv_fs_drv_t* driver_for(const char* path, const char** driver_path) {
    // "S:/a.txt" selects driver S and passes on "/a.txt". Only capitals count as drive letters, so
    // "s:/a.txt" goes whole to the default driver.
    if(is_drive_letter(path[0]) && path[1] == ':') {
        *driver_path = path + 2;
        return drivers[path[0] - 'A'];
    }
    *driver_path = path;
    return is_drive_letter(LV_FS_DEFAULT_DRIVE_LETTER) ? drivers[LV_FS_DEFAULT_DRIVE_LETTER - 'A'] : nullptr;
}

// A driver without a ready_cb counts as ready.
bool driver_ready(lv_fs_drv_t* drv) {
    return drv != nullptr && (drv->ready_cb == nullptr || drv->ready_cb(drv));
}

/* Moves the driver to the library's position before it reads or writes directly. */
lv_fs_res_t sync_driver_position(lv_fs_file_t* file) {
    lv_fs_file_cache_t* cache = file->cache;
    // Reading straight through a file meets this condition each time the window runs out, so it
    // needs no seek_cb.
    if(cache->driver_at_end && cache->window_start + cache->window_size == cache->position) return LV_FS_RES_OK;
    if(file->drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = file->drv->seek_cb(file->drv, file->file_d, cache->position, LV_FS_SEEK_SET);
    // The window is emptied because the driver no longer stands at its end. With size 0 and the
    // start at position, driver_at_end describes the new place correctly. If the seek failed, the
    // flag stays false and the next access tries again.
    cache->window_size = 0;
    cache->window_start = cache->position;
    cache->driver_at_end = res == LV_FS_RES_OK;
    return res;
}

// Each pass either copies what the window holds at the current position or goes to the driver
// once. *br receives the bytes delivered so far even when a later driver call fails.
lv_fs_res_t cached_read(lv_fs_file_t* file, uint8_t* out, uint32_t btr, uint32_t* br) {
    lv_fs_file_cache_t* cache = file->cache;
    lv_fs_drv_t* drv = file->drv;
    uint32_t done = 0;
    while(done < btr) {
        uint32_t pos = cache->position;
        if(pos >= cache->window_start && pos < cache->window_start + cache->window_size) {
            uint32_t offset = pos - cache->window_start;
            // With a 512-byte window at offset 0 and position 500, a read of 100 takes 12 bytes
            // here. The next pass refills the window from 512 and copies the other 88.
            uint32_t n = std::min(btr - done, cache->window_size - offset);
            std::memcpy(out + done, cache->buffer + offset, n);
            done += n;
            cache->position += n;
            continue;
        }
        lv_fs_res_t res = sync_driver_position(file);
        if(res != LV_FS_RES_OK) return *br = done, res;
        uint32_t rest = btr - done;
        uint32_t got = 0;
        if(rest >= drv->cache_size) {
            /* Large reads bypass the window: copying them through it would cost twice. */
            res = drv->read_cb(drv, file->file_d, out + done, rest, &got);
            // Leaves an empty window at the driver's new position, which keeps driver_at_end true.
            cache->window_start = cache->position + got;
            cache->window_size = 0;
        } else {
            res = drv->read_cb(drv, file->file_d, cache->buffer, drv->cache_size, &got);
            cache->window_start = cache->position;
            // The window keeps all the bytes read, while got is then cut down to what this caller
            // asked for, so that done and position advance by the copied amount only.
            cache->window_size = got;
            got = std::min(got, rest);
            std::memcpy(out + done, cache->buffer, got);
        }
        if(res != LV_FS_RES_OK) {
            // After a failed read neither the buffer's contents nor the driver's position can be
            // relied on, so the next access has to seek.
            cache->window_size = 0;
            cache->driver_at_end = false;
            return *br = done, res;
        }
        cache->driver_at_end = true;
        done += got;
        cache->position += got;
        // Both kinds of read are covered: a window fill is short when it gives less than rest, a
        // direct read when it gives less than cache_size. A direct read that returns at least
        // cache_size but less than rest goes round again.
        if(got < std::min(rest, drv->cache_size)) break; /* end of the file */
        if(got == 0) break;
    }
    *br = done;
    return LV_FS_RES_OK;
}

} // namespace

extern "C" {

void lv_fs_drv_init(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    *drv = lv_fs_drv_t{};
}

// Registering a letter again replaces its earlier driver. The structure is not copied.
void lv_fs_drv_register(lv_fs_drv_t* drv) {
    LV_ASSERT_NULL(drv);
    LV_ASSERT_MSG(is_drive_letter(drv->letter), "lv_fs: drive letters are A to Z");
    drivers[drv->letter - 'A'] = drv;
}

lv_fs_drv_t* lv_fs_get_drv(char letter) {
    return is_drive_letter(letter) ? drivers[letter - 'A'] : nullptr;
}

bool lv_fs_is_ready(char letter) {
    return driver_ready(lv_fs_get_drv(letter));
}

// buf needs room for 27 characters: up to 26 letters and the terminator.
char* lv_fs_get_letters(char* buf) {
    LV_ASSERT_NULL(buf);
    char* out = buf;
    for(size_t i = 0; i < drivers.size(); i++)
        if(drivers[i] != nullptr) *out++ = static_cast<char>('A' + i);
    *out = '\0';
    return buf;
}

// Only empties the registry. Files that are already open keep their own driver pointer and are not
// closed.
void lv_fs_deinit(void) {
    drivers.fill(nullptr);
}

// file_p is cleared before anything can fail. After an unsuccessful open its drv is null, and the
// other file functions answer INV_PARAM.
lv_fs_res_t lv_fs_open(lv_fs_file_t* file_p, const char* path, lv_fs_mode_t mode) {
    LV_ASSERT_NULL(file_p);
    LV_ASSERT_NULL(path);
    *file_p = lv_fs_file_t{};
    const char* driver_path = nullptr;
    lv_fs_drv_t* drv = driver_for(path, &driver_path);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(!driver_ready(drv)) return LV_FS_RES_HW_ERR;
    if(drv->open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* file_d = drv->open_cb(drv, driver_path, mode);
    if(file_d == nullptr) return LV_FS_RES_UNKNOWN;
    file_p->file_d = file_d;
    file_p->drv = drv;
    // With a cache_size of 0 there is no cache, and reads, writes, seeks and tells go directly to
    // the driver.
    if(drv->cache_size > 0) {
        auto* cache = static_cast<lv_fs_file_cache_t*>(lv_malloc_zeroed(sizeof(lv_fs_file_cache_t)));
        cache->buffer = static_cast<uint8_t*>(lv_malloc(drv->cache_size));
        /* Opening leaves the driver at offset 0; the library starts there too. */
        cache->driver_at_end = true;
        file_p->cache = cache;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_close(lv_fs_file_t* file_p) {
    LV_ASSERT_NULL(file_p);
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = file_p->drv->close_cb ? file_p->drv->close_cb(file_p->drv, file_p->file_d) : LV_FS_RES_NOT_IMP;
    // The cache is freed whatever the driver answered. The handle is then cleared, so a second
    // close returns INV_PARAM and frees nothing twice.
    if(file_p->cache != nullptr) {
        lv_free(file_p->cache->buffer);
        lv_free(file_p->cache);
    }
    *file_p = lv_fs_file_t{};
    return res;
}

lv_fs_res_t lv_fs_read(lv_fs_file_t* file_p, void* buf, uint32_t btr, uint32_t* br) {
    LV_ASSERT_NULL(file_p);
    uint32_t ignored = 0;
    if(br == nullptr) br = &ignored;
    *br = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    // Settled before the check on buf, so a read of zero bytes may pass a null buffer.
    if(btr == 0) return LV_FS_RES_OK;
    LV_ASSERT_NULL(buf);
    if(file_p->cache != nullptr) return cached_read(file_p, static_cast<uint8_t*>(buf), btr, br);
    return file_p->drv->read_cb(file_p->drv, file_p->file_d, buf, btr, br);
}

// Writes are not buffered: they go straight to the driver, and with a cache the window is dropped
// so that later reads cannot return old bytes.
lv_fs_res_t lv_fs_write(lv_fs_file_t* file_p, const void* buf, uint32_t btw, uint32_t* bw) {
    LV_ASSERT_NULL(file_p);
    uint32_t ignored = 0;
    if(bw == nullptr) bw = &ignored;
    *bw = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(file_p->drv->write_cb == nullptr) return LV_FS_RES_NOT_IMP;
    if(file_p->cache != nullptr) {
        // After a small read the driver is ahead of the library. Reading 10 bytes through a
        // 512-byte window leaves it at 512, and without this step the data would land there
        // instead of at 10.
        lv_fs_res_t res = sync_driver_position(file_p);
        if(res != LV_FS_RES_OK) return res;
        res = file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
        lv_fs_file_cache_t* cache = file_p->cache;
        // Counts the bytes the driver reported even when it also returned an error.
        cache->position += *bw;
        cache->window_start = cache->position;
        cache->window_size = 0;
        cache->driver_at_end = res == LV_FS_RES_OK;
        return res;
    }
    return file_p->drv->write_cb(file_p->drv, file_p->file_d, buf, btw, bw);
}

// With a cache, SET and CUR only change the library's position, and the driver is moved by the
// next read or write that needs it. A seek beyond the end is therefore not reported here.
lv_fs_res_t lv_fs_seek(lv_fs_file_t* file_p, uint32_t pos, lv_fs_whence_t whence) {
    LV_ASSERT_NULL(file_p);
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_drv_t* drv = file_p->drv;
    if(drv->seek_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_file_cache_t* cache = file_p->cache;
    if(cache == nullptr) return drv->seek_cb(drv, file_p->file_d, pos, whence);
    switch(whence) {
        case LV_FS_SEEK_SET:
            // The window stays, so going back to bytes it still holds costs no driver call.
            cache->position = pos;
            return LV_FS_RES_OK;
        case LV_FS_SEEK_CUR:
            cache->position += pos;
            return LV_FS_RES_OK;
        case LV_FS_SEEK_END: {
            /* Only the driver knows the size: let it move, then ask where it is. */
            if(drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
            // Cleared first because either call below can fail after the driver has moved. In that
            // case the library's position stays as it was, and the next driver access seeks back
            // to it.
            cache->driver_at_end = false;
            lv_fs_res_t res = drv->seek_cb(drv, file_p->file_d, pos, LV_FS_SEEK_END);
            if(res != LV_FS_RES_OK) return res;
            uint32_t where = 0;
            res = drv->tell_cb(drv, file_p->file_d, &where);
            if(res != LV_FS_RES_OK) return res;
            cache->position = where;
            cache->window_start = where;
            cache->window_size = 0;
            cache->driver_at_end = true;
            return LV_FS_RES_OK;
        }
    }
    return LV_FS_RES_INV_PARAM;
}

lv_fs_res_t lv_fs_tell(lv_fs_file_t* file_p, uint32_t* pos) {
    LV_ASSERT_NULL(file_p);
    LV_ASSERT_NULL(pos);
    *pos = 0;
    if(file_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    // The driver's own tell would give the end of the window, not the place the caller has
    // reached.
    if(file_p->cache != nullptr) {
        *pos = file_p->cache->position;
        return LV_FS_RES_OK;
    }
    if(file_p->drv->tell_cb == nullptr) return LV_FS_RES_NOT_IMP;
    return file_p->drv->tell_cb(file_p->drv, file_p->file_d, pos);
}

// Takes the same steps as lv_fs_open: the handle is cleared first, then the driver is found and
// asked. There is no cache for directories.
lv_fs_res_t lv_fs_dir_open(lv_fs_dir_t* rddir_p, const char* path) {
    LV_ASSERT_NULL(rddir_p);
    LV_ASSERT_NULL(path);
    *rddir_p = lv_fs_dir_t{};
    const char* driver_path = nullptr;
    lv_fs_drv_t* drv = driver_for(path, &driver_path);
    if(drv == nullptr) return LV_FS_RES_NOT_EX;
    if(!driver_ready(drv)) return LV_FS_RES_HW_ERR;
    if(drv->dir_open_cb == nullptr) return LV_FS_RES_NOT_IMP;
    void* dir_d = drv->dir_open_cb(drv, driver_path);
    if(dir_d == nullptr) return LV_FS_RES_UNKNOWN;
    rddir_p->dir_d = dir_d;
    rddir_p->drv = drv;
    return LV_FS_RES_OK;
}

lv_fs_res_t lv_fs_dir_read(lv_fs_dir_t* rddir_p, char* fn, uint32_t fn_len) {
    LV_ASSERT_NULL(rddir_p);
    LV_ASSERT_NULL(fn);
    if(fn_len == 0) return LV_FS_RES_INV_PARAM;
    // The name is empty on the error returns below, and also when the driver writes nothing.
    fn[0] = '\0';
    if(rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    if(rddir_p->drv->dir_read_cb == nullptr) return LV_FS_RES_NOT_IMP;
    lv_fs_res_t res = rddir_p->drv->dir_read_cb(rddir_p->drv, rddir_p->dir_d, fn, fn_len);
    fn[fn_len - 1] = '\0'; /* a driver that filled the buffer still leaves a terminated name */
    return res;
}

// The handle is cleared even when the driver has no dir_close_cb or reports an error, so closing
// again gives INV_PARAM.
lv_fs_res_t lv_fs_dir_close(lv_fs_dir_t* rddir_p) {
    LV_ASSERT_NULL(rddir_p);
    if(rddir_p->drv == nullptr) return LV_FS_RES_INV_PARAM;
    lv_fs_res_t res = rddir_p->drv->dir_close_cb ? rddir_p->drv->dir_close_cb(rddir_p->drv, rddir_p->dir_d) : LV_FS_RES_NOT_IMP;
    *rddir_p = lv_fs_dir_t{};
    return res;
}

// Returns a pointer into fn, not a copy. "x.tar.gz" gives "gz". A separator discards an earlier
// dot, so "dir.d/file" has no extension.
const char* lv_fs_get_ext(const char* fn) {
    LV_ASSERT_NULL(fn);
    const char* ext = nullptr;
    for(const char* p = fn; *p != '\0'; p++) {
        if(*p == '.') ext = p + 1;
        else if(*p == '/' || *p == '\\') ext = nullptr;
    }
    // Without an extension the result points at the terminator, so callers get an empty string and
    // need no null check.
    return ext != nullptr ? ext : fn + std::strlen(fn);
}

} // extern "C"
