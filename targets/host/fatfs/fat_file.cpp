/*
 * Implements open files on host descriptors while keeping position, size and free space by the
 * volume's rules. After fat_open, operations other than close pass through begin, which checks the
 * object and takes one card transfer before the host file is touched. Position and size live in
 * the FatFile (fptr, fsize), and reads and writes pass fptr to the host explicitly. Growth is
 * first limited by reachable_end, then reported to fat::account with the old and new cluster
 * counts. The modified flag, set by writes and size changes, makes close or sync stamp the time.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fat_i.h"

namespace {

// The id ties the file to one mount, so it turns invalid after an unmount or remount even if the
// same volume object is registered again.
bool valid(const FatFile* file) {
    return file && file->fs && fat::registered(file->fs->drive) == file->fs && file->fs->fs_type != 0 &&
           file->id == file->fs->id && file->fd >= 0;
}

/* The object is valid and the card carries the operation. */
FatResult begin(const FatFile* file) {
    if(!valid(file)) return FR_INVALID_OBJECT;
    return fat::card_transfer(file->fs->drive);
}

/* The end a file may grow to from `size` with the free clusters left. */
uint64_t reachable_end(const FatVolume* fs, uint64_t size, uint64_t wanted) {
    // With 4096-byte clusters, going from 5000 bytes (2 clusters) to 20000 (5) needs 3; with 1
    // free the end is (2 + 1) * 4096 = 12288. When `wanted` lies clusters below `size`, the
    // unsigned difference wraps to a huge value and the maximum below still returns at least
    // `size`, so overwriting inside a file is not cut short.
    uint64_t needed = fat::clusters_for(fs, wanted) - fat::clusters_for(fs, size);
    uint64_t available = fat::free_clusters(fs);
    if(needed <= available) return wanted;
    return std::max(size, (fat::clusters_for(fs, size) + available) * fat::cluster_bytes(fs));
}

/* Changes the file's size on the host and in the volume's cluster count. */
bool resize(FatFile* file, uint64_t size) {
    // The host goes first, so a failure leaves count and size as they were. The account call needs
    // the old fsize and must precede its update.
    if(ftruncate(file->fd, off_t(size)) != 0) return false;
    fat::account(file->fs, fat::clusters_for(file->fs, file->fsize), fat::clusters_for(file->fs, size));
    file->fsize = size;
    file->modified = true;
    return true;
}

} // namespace

FatResult fat_open(FatFile* file, const char* path, uint8_t mode) {
    *file = {};
    // 0 is a valid descriptor, so the cleared object needs -1 for fat_close to release nothing
    // after a failed open.
    file->fd = -1;
    fat::ParsedPath parsed;
    FatResult result = fat::parse_path(path, &parsed);
    if(result != FR_OK) return result;
    FatVolume* fs = nullptr;
    result = fat::acquire(parsed.drive, &fs);
    if(result != FR_OK) return result;
    if(parsed.segments.empty()) return FR_INVALID_NAME;
    fat::Resolved entry;
    result = fat::resolve(fs, parsed.segments, &entry);
    if(result != FR_OK) return result;

    // FA_OPEN_APPEND (0x30) contains the FA_OPEN_ALWAYS bit (0x10), so appending also creates a
    // missing file.
    const bool creates = mode & (FA_CREATE_NEW | FA_CREATE_ALWAYS | FA_OPEN_ALWAYS);
    const int access = (mode & FA_WRITE) ? O_RDWR : O_RDONLY;
    int fd = -1;
    switch(entry.type) {
    case fat::EntryType::Other:
        return FR_DENIED;
    case fat::EntryType::Dir:
        if(mode & FA_CREATE_NEW) return FR_EXIST;
        return creates ? FR_DENIED : FR_NO_FILE;
    case fat::EntryType::File:
        if(mode & FA_CREATE_NEW) return FR_EXIST;
        fd = open(entry.host.c_str(), access | O_CLOEXEC | O_NOFOLLOW);
        break;
    case fat::EntryType::Missing:
        if(!creates) return FR_NO_FILE;
        // O_EXCL makes the open fail if the entry has appeared since it was resolved.
        fd = open(entry.host.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
        if(fd >= 0) fat::touch_fd(fd);
        break;
    }
    if(fd < 0) return FR_DENIED;

    struct stat info{};
    fstat(fd, &info);
    file->fs = fs;
    file->id = fs->id;
    file->fd = fd;
    file->flags = uint8_t(mode & (FA_READ | FA_WRITE));
    file->fsize = uint64_t(info.st_size);
    // resize uses fs, fd and fsize, so they are set above. Without FA_WRITE the descriptor is
    // read-only, ftruncate fails and a non-empty file gives FR_DENIED.
    if((mode & FA_CREATE_ALWAYS) && file->fsize > 0 && !resize(file, 0)) {
        fat_close(file);
        return FR_DENIED;
    }
    // Both bits must match: plain FA_OPEN_ALWAYS also gives a non-zero result (0x10) under this
    // mask, but starts at 0.
    if((mode & FA_OPEN_APPEND) == FA_OPEN_APPEND) file->fptr = file->fsize;
    return FR_OK;
}

FatResult fat_close(FatFile* file) {
    FatResult result = FR_INVALID_OBJECT;
    if(valid(file)) {
        // Only a modified file costs a transfer at close. If it fails, the error is returned but
        // the descriptor is still closed.
        result = file->modified ? fat::card_transfer(file->fs->drive) : FR_OK;
        if(file->modified) fat::touch_fd(file->fd);
    }
    if(file && file->fd >= 0) close(file->fd);
    if(file) {
        file->fd = -1;
        file->fs = nullptr;
    }
    return result;
}

FatResult fat_read(FatFile* file, void* buffer, uint32_t btr, uint32_t* br) {
    *br = 0;
    FatResult result = begin(file);
    if(result != FR_OK) return result;
    if(!(file->flags & FA_READ)) return FR_DENIED;
    uint64_t left = file->fsize > file->fptr ? file->fsize - file->fptr : 0;
    // At position 90 of a 100-byte file, a request for 50 bytes becomes 10; the short count in
    // `br` with FR_OK is how the caller sees the end.
    size_t wanted = size_t(std::min<uint64_t>(btr, left));
    auto* bytes = static_cast<uint8_t*>(buffer);
    while(*br < wanted) {
        ssize_t got = pread(file->fd, bytes + *br, wanted - *br, off_t(file->fptr));
        // Zero means the host file is shorter than fsize. Bytes already read stay counted in `br`
        // in both cases.
        if(got <= 0) return got == 0 ? FR_OK : FR_INT_ERR;
        *br += uint32_t(got);
        file->fptr += uint64_t(got);
    }
    return FR_OK;
}

FatResult fat_write(FatFile* file, const void* buffer, uint32_t btw, uint32_t* bw) {
    *bw = 0;
    FatResult result = begin(file);
    if(result != FR_OK) return result;
    if(!(file->flags & FA_WRITE)) return FR_DENIED;
    // A write cut short by a full volume still returns FR_OK, so callers must compare `bw` with
    // `btw`.
    uint64_t end = reachable_end(file->fs, file->fsize, file->fptr + btw);
    /* A full volume stops the write short, as a card without free clusters does. */
    size_t wanted = end > file->fptr ? size_t(std::min<uint64_t>(btw, end - file->fptr)) : 0;
    const auto* bytes = static_cast<const uint8_t*>(buffer);
    while(*bw < wanted) {
        ssize_t put = pwrite(file->fd, bytes + *bw, wanted - *bw, off_t(file->fptr));
        if(put <= 0) {
            result = FR_INT_ERR;
            break;
        }
        *bw += uint32_t(put);
        file->fptr += uint64_t(put);
    }
    // Runs after a host error too, so the bytes that did get written count in the size, clusters
    // and time stamp.
    if(*bw > 0) file->modified = true;
    if(file->fptr > file->fsize) {
        fat::account(file->fs, fat::clusters_for(file->fs, file->fsize), fat::clusters_for(file->fs, file->fptr));
        file->fsize = file->fptr;
    }
    return result;
}

FatResult fat_lseek(FatFile* file, uint64_t offset) {
    FatResult result = begin(file);
    if(result != FR_OK) return result;
    if(offset > file->fsize) {
        if(!(file->flags & FA_WRITE)) {
            offset = file->fsize;
        } else {
            uint64_t end = reachable_end(file->fs, file->fsize, offset);
            // The added range reads as zeros. The result is FR_OK even when space ran out before
            // `offset`, so the caller has to check fat_tell.
            if(!resize(file, end)) return FR_INT_ERR;
            offset = end;
        }
    }
    file->fptr = offset;
    return FR_OK;
}

FatResult fat_truncate(FatFile* file) {
    FatResult result = begin(file);
    if(result != FR_OK) return result;
    if(!(file->flags & FA_WRITE)) return FR_DENIED;
    // Cuts at the current position; at the end of the file there is nothing to cut and the call
    // succeeds.
    if(file->fptr < file->fsize && !resize(file, file->fptr)) return FR_INT_ERR;
    return FR_OK;
}

FatResult fat_sync(FatFile* file) {
    FatResult result = begin(file);
    if(result != FR_OK) return result;
    if(file->modified) {
        fat::touch_fd(file->fd);
        // Cleared so that a close straight after a sync takes no further transfer.
        file->modified = false;
    }
    return FR_OK;
}
