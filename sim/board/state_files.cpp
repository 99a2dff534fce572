#include "board/state_files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "board/board.h"

namespace {

struct Mapping {
    uint8_t* data;
    size_t size;
};

std::mutex lock;
std::map<std::string, Mapping>& mappings() {
    static std::map<std::string, Mapping> all;
    return all;
}

[[noreturn]] void fail(const char* what, const std::string& path) {
    fprintf(stderr, "sim_board: %s %s: %s\n", what, path.c_str(), strerror(errno));
    _exit(1);
}

Mapping open_mapping(const char* file_name, size_t size, uint8_t blank, bool* created) {
    std::string path = sim_board_state_path(file_name);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if(fd < 0) fail("cannot open", path);
    /* Processes on one state folder (test programs side by side) may open a new memory at
     * once: one sizes and blanks it while the others wait, then finds it made. Sizing a file
     * another process maps would end that process on its next touch past the new end. */
    while(flock(fd, LOCK_EX) != 0) {
        if(errno != EINTR) fail("cannot lock", path);
    }
    struct stat info{};
    if(fstat(fd, &info) != 0) fail("cannot stat", path);
    bool fresh = size_t(info.st_size) != size;
    if(fresh && ftruncate(fd, off_t(size)) != 0) fail("cannot size", path);
    void* data = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if(data == MAP_FAILED) fail("cannot map", path);
    if(created) *created = fresh;
    if(fresh) {
        memset(data, blank, size);
        msync(data, size, MS_SYNC);
    }
    close(fd); /* and with it the lock */
    return Mapping{static_cast<uint8_t*>(data), size};
}

} // namespace

uint8_t* sim_state_file_map(const char* file_name, size_t size, uint8_t blank) {
    return sim_state_file_map_ex(file_name, size, blank, nullptr);
}

uint8_t* sim_state_file_map_ex(const char* file_name, size_t size, uint8_t blank, bool* created) {
    std::lock_guard guard(lock);
    if(created) *created = false;
    auto found = mappings().find(file_name);
    if(found != mappings().end()) {
        if(found->second.size != size) {
            fprintf(stderr, "sim_board: %s mapped with two sizes\n", file_name);
            _exit(1);
        }
        return found->second.data;
    }
    Mapping mapping = open_mapping(file_name, size, blank, created);
    mappings().emplace(file_name, mapping);
    return mapping.data;
}

void sim_state_files_sync_all(void) {
    /* Called on the crash path too: try the lock rather than wait for a thread that holds it. */
    std::unique_lock guard(lock, std::try_to_lock);
    if(!guard.owns_lock()) return;
    for(auto& [name, mapping] : mappings()) msync(mapping.data, mapping.size, MS_SYNC);
}

void sim_state_files_detach_all(void) {
    std::lock_guard guard(lock);
    for(auto& [name, mapping] : mappings()) {
        msync(mapping.data, mapping.size, MS_SYNC);
        munmap(mapping.data, mapping.size);
    }
    mappings().clear();
}
