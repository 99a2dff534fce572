/* Standard streams over the POSIX layer. On this target the C library's streams take custom
 * I/O functions (fopencookie), so a FILE* reaches the card through the layer's descriptors. */
#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "mivo/core/check.h"
#include "storage_posix.h"

namespace {

int descriptor_of(void* cookie) {
    return int(reinterpret_cast<intptr_t>(cookie));
}

ssize_t stream_read(void* cookie, char* buffer, size_t size) {
    return storage_posix_read(descriptor_of(cookie), buffer, size);
}

ssize_t stream_write(void* cookie, const char* buffer, size_t size) {
    ssize_t written = storage_posix_write(descriptor_of(cookie), buffer, size);
    /* The stream treats a short write as an error only when it is 0. */
    return written == 0 && size > 0 ? -1 : written;
}

int stream_seek(void* cookie, off64_t* position, int whence) {
    off_t result = storage_posix_lseek(descriptor_of(cookie), off_t(*position), whence);
    if(result < 0) return -1;
    *position = result;
    return 0;
}

int stream_close(void* cookie) {
    return storage_posix_close(descriptor_of(cookie));
}

/* fopen's mode letters to open flags; false for a mode it does not know. */
bool flags_of(const char* mode, int* flags) {
    bool update = std::strchr(mode, '+') != nullptr;
    switch(mode[0]) {
    case 'r':
        *flags = update ? O_RDWR : O_RDONLY;
        break;
    case 'w':
        *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_TRUNC;
        break;
    case 'a':
        *flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_APPEND;
        break;
    default:
        return false;
    }
    if(std::strchr(mode, 'x')) *flags |= O_EXCL;
    return true;
}

} // namespace

FILE* storage_posix_fopen(const char* path, const char* mode) {
    mivo_check(path && mode);
    int flags = 0;
    if(!flags_of(mode, &flags)) {
        errno = EINVAL;
        return nullptr;
    }
    int fd = storage_posix_open(path, flags);
    if(fd < 0) return nullptr;
    cookie_io_functions_t functions = {stream_read, stream_write, stream_seek, stream_close};
    FILE* stream = fopencookie(reinterpret_cast<void*>(intptr_t(fd)), mode, functions);
    if(!stream) storage_posix_close(fd);
    return stream;
}
