/*
 * Offers file calls on integer descriptors by mapping each one to a storage handle in a single
 * sorted table. Opening translates the flags, opens a handle and enters it in the table; read,
 * write, seek and status calls copy the entry and then work on its handle; closing removes the
 * entry before freeing the handle. The table is shared by all threads and is touched under the
 * layer's lock, which is not held during storage calls. Set-up must come before any open, and
 * tear-down needs an empty table.
 */
#include "storage_posix.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/mutex.h"

namespace {

constexpr const char* kTag = "StoragePosix";
// With at most 65535 entries the highest number handed out is 65534, so it fits the 16-bit field.
constexpr size_t kMaxDescriptors = UINT16_MAX;

// Moved and copied as raw memory, so it must stay trivially copyable. The append flag is kept
// because it acts on every write, long after the open.
struct Descriptor {
    uint16_t fd;
    bool append;
    File* file;
};

/* Descriptors in ascending order. */
struct Layer {
    Storage* storage = nullptr;
    MivoMutex* lock = nullptr;
    Descriptor* entries = nullptr;
    size_t count = 0;
    size_t capacity = 0;
};

// A non-null storage pointer marks the layer as set up.
Layer layer;

class Guard {
public:
    Guard() {
        // Comes first because the lock does not exist before set-up.
        mivo_check(layer.storage);
        mivo_check(mivo_mutex_acquire(layer.lock, MivoWaitForever) == MivoStatusOk);
    }
    ~Guard() { mivo_mutex_release(layer.lock); }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
};

/* The first key that differs from its index is free; without a gap, the count. */
size_t lowest_free_slot() {
    // Works because the keys are ascending and unique: with 0, 1, 3 open, index 2 holds 3, so 2 is
    // free.
    size_t index = 0;
    while(index < layer.count && layer.entries[index].fd == index) index++;
    return index;
}

// The caller must hold the lock, and the pointer is good only until the next insert or erase,
// which may move or free the table. A negative number matches nothing and crashes like any other
// unknown one.
Descriptor* find(int fd) {
    for(size_t index = 0; index < layer.count; index++) {
        if(layer.entries[index].fd == fd) return &layer.entries[index];
    }
    mivo_crash("storage: descriptor not open");
}

/* The descriptor's entry, copied under the lock: file calls are made without it, since an open
 * may wait for another thread's close. */
Descriptor lookup(int fd) {
    Guard guard;
    return *find(fd);
}

// Call with the lock held. Capacity starts at 8 and doubles when full, so there is room for the
// shift below.
uint16_t insert(File* file, bool append) {
    mivo_check(layer.count < kMaxDescriptors);
    if(layer.count == layer.capacity) {
        size_t capacity = layer.capacity ? layer.capacity * 2 : 8;
        auto* grown = static_cast<Descriptor*>(malloc(capacity * sizeof(Descriptor)));
        if(layer.count) std::memcpy(grown, layer.entries, layer.count * sizeof(Descriptor));
        free(layer.entries);
        layer.entries = grown;
        layer.capacity = capacity;
    }
    size_t slot = lowest_free_slot();
    std::memmove(&layer.entries[slot + 1], &layer.entries[slot], (layer.count - slot) * sizeof(Descriptor));
    // Using the index as the key keeps the order: with 0, 1, 3 open, 3 moves to index 3 and the
    // new entry becomes 2 at index 2.
    layer.entries[slot] = {uint16_t(slot), append, file};
    layer.count++;
    return uint16_t(slot);
}

/* The table goes with the last open descriptor: a device with no file open keeps none. */
void erase(Descriptor* descriptor) {
    // The table index can be lower than the descriptor number: with 0, 1, 3 open, descriptor 3
    // sits at index 2.
    size_t slot = size_t(descriptor - layer.entries);
    std::memmove(&layer.entries[slot], &layer.entries[slot + 1], (layer.count - slot - 1) * sizeof(Descriptor));
    layer.count--;
    if(layer.count == 0) {
        free(layer.entries);
        layer.entries = nullptr;
        // Must be reset with the pointer, or the next insert would write into a table that is
        // gone.
        layer.capacity = 0;
    }
}

FS_AccessMode access_of(int flags) {
    // The access mode is a field of values rather than separate bits, since O_RDONLY is usually
    // zero, so it is masked and compared as a whole.
    switch(flags & O_ACCMODE) {
    case O_WRONLY:
        return FSAM_WRITE;
    case O_RDWR:
        return FSAM_READ_WRITE;
    default:
        return FSAM_READ;
    }
}

/* Without O_CREAT the file must exist; O_TRUNC and O_APPEND then act after the open. */
FS_OpenMode open_mode_of(int flags) {
    if(!(flags & O_CREAT)) return FSOM_OPEN_EXISTING;
    // The order sets the precedence: O_EXCL wins over O_TRUNC, which wins over O_APPEND. An
    // O_APPEND passed over here still takes effect, because the descriptor remembers it.
    if(flags & O_EXCL) return FSOM_CREATE_NEW;
    if(flags & O_TRUNC) return FSOM_CREATE_ALWAYS;
    if(flags & O_APPEND) return FSOM_OPEN_APPEND;
    return FSOM_OPEN_ALWAYS;
}

int errno_of(FS_Error error) {
    switch(error) {
    case FSE_OK:
        return 0;
    case FSE_NOT_EXIST:
        return ENOENT;
    case FSE_EXIST:
        return EEXIST;
    case FSE_DENIED:
        return EACCES;
    case FSE_INVALID_NAME:
    case FSE_INVALID_PARAMETER:
        return EINVAL;
    case FSE_ALREADY_OPEN:
        return EBUSY;
    case FSE_NOT_READY:
        return ENODEV;
    default:
        return EIO;
    }
}

} // namespace

void storage_posix_init(Storage* storage) {
    mivo_check(storage);
    mivo_check(!layer.storage);
    layer.storage = storage;
    layer.lock = mivo_mutex_alloc(MivoMutexTypeNormal);
}

void storage_posix_deinit(void) {
    // Entries hold the only reference this layer has to their handles, so dropping a filled table
    // would lose them.
    mivo_check(layer.count == 0);
    if(layer.lock) mivo_mutex_free(layer.lock);
    free(layer.entries);
    // Clearing the storage pointer is what lets storage_posix_init run again.
    layer = Layer{};
}

int storage_posix_open(const char* path, int flags) {
    mivo_check(path);
    mivo_check(layer.storage);
    FS_AccessMode access_mode = access_of(flags);
    FS_OpenMode open_mode = open_mode_of(flags);
    File* file = storage_file_alloc(layer.storage);
    bool opened = storage_file_open(file, path, access_mode, open_mode);
    // With O_CREAT the open mode itself already yields an empty file, so only an open of an
    // existing file needs this step. If it fails, the whole open fails.
    if(opened && (flags & O_TRUNC) && !(flags & O_CREAT) && (access_mode & FSAM_WRITE)) {
        opened = storage_file_truncate(file);
    }
    if(!opened) {
        // Read before the handle is freed; errno is set after the free, so nothing done there can
        // overwrite it.
        FS_Error error = storage_file_get_error(file);
        MIVO_LOG_T(kTag, "Failed to open file %s, flags in %d, access_mode %d, open_mode %d, error %d", path, flags,
            int(access_mode), int(open_mode), int(error));
        storage_file_free(file);
        errno = errno_of(error);
        return -1;
    }
    int fd;
    {
        Guard guard;
        fd = insert(file, (flags & O_APPEND) != 0);
    }
    MIVO_LOG_T(kTag, "Opened file %s, file %p", path, static_cast<void*>(file));
    return fd;
}

int storage_posix_close(int fd) {
    File* file;
    {
        Guard guard;
        Descriptor* descriptor = find(fd);
        file = descriptor->file;
        // Once the entry is gone the number is free for another thread's open, even while the
        // handle is still being freed below.
        erase(descriptor);
    }
    MIVO_LOG_T(kTag, "close %p", static_cast<void*>(file));
    storage_file_free(file);
    return 0;
}

ssize_t storage_posix_read(int fd, void* buffer, size_t count) {
    Descriptor entry = lookup(fd);
    Descriptor* descriptor = &entry;
    MIVO_LOG_T(kTag, "read %p, count %d", static_cast<void*>(descriptor->file), int(count));
    return ssize_t(storage_file_read(descriptor->file, buffer, count));
}

ssize_t storage_posix_write(int fd, const void* buffer, size_t count) {
    Descriptor entry = lookup(fd);
    Descriptor* descriptor = &entry;
    MIVO_LOG_T(kTag, "write %p, count %d", static_cast<void*>(descriptor->file), int(count));
    // The end is looked up again for each write, so an earlier seek or read does not change where
    // data lands. A file beyond the 32-bit seek range, or a failed seek, gives 0 bytes written.
    if(descriptor->append) {
        uint64_t size = storage_file_size(descriptor->file);
        if(size > UINT32_MAX || !storage_file_seek(descriptor->file, uint32_t(size), true)) return 0;
    }
    return ssize_t(storage_file_write(descriptor->file, buffer, count));
}

off_t storage_posix_lseek(int fd, off_t position, int whence) {
    Descriptor entry = lookup(fd);
    Descriptor* descriptor = &entry;
    MIVO_LOG_T(kTag, "lseek %p, pos %d, whence %d", static_cast<void*>(descriptor->file), int(position), whence);
    // Signed and 64 bits wide so that results out of range can be seen: position 10 moved by -20
    // gives -10, which is refused below instead of wrapping to a huge offset.
    int64_t target;
    switch(whence) {
    case SEEK_SET:
        target = int64_t(position);
        break;
    case SEEK_CUR:
        target = int64_t(storage_file_tell(descriptor->file)) + int64_t(position);
        break;
    // With a size of 100, -150 gives 0 here, while the same negative result from the other two
    // origins is an error.
    case SEEK_END:
        /* Back from the end stops at the start. */
        target = std::max<int64_t>(int64_t(storage_file_size(descriptor->file)) + int64_t(position), 0);
        break;
    default:
        /* An origin the runtime library does not know goes to the start. */
        target = 0;
        break;
    }
    if(target < 0 || target > int64_t(UINT32_MAX)) {
        errno = EINVAL;
        return -1;
    }
    if(!storage_file_seek(descriptor->file, uint32_t(target), true)) {
        errno = errno_of(storage_file_get_error(descriptor->file));
        return -1;
    }
    // Asks the handle for its position instead of returning the target, so the caller learns where
    // the file really stands.
    return off_t(storage_file_tell(descriptor->file));
}

int storage_posix_fstat(int fd, struct stat* status) {
    mivo_check(status);
    Descriptor entry = lookup(fd);
    Descriptor* descriptor = &entry;
    MIVO_LOG_T(kTag, "fstat %p", static_cast<void*>(descriptor->file));
    // Fields not set below read as zero, including the permission bits and times.
    std::memset(status, 0, sizeof(*status));
    status->st_mode = S_IFREG;
    status->st_size = off_t(storage_file_size(descriptor->file));
    return 0;
}

// The number is not looked up, so one that is not open also gives 0 here instead of a crash.
int storage_posix_isatty(int fd) {
    (void)fd;
    return 0;
}
