/*
 * Serves the library's file calls from a map of path to bytes. The constructor fills the driver
 * record with static callbacks and stores the object in user_data, which is how the open calls
 * find their drive; later calls reach it through the handle that open returned. A handle holds
 * only a path and a position, and the bytes are looked up on each call, so handles on one path see
 * each other's writes. install() must run before the library can use the drive, and the object
 * must outlive that use.
 */
#include "ram_drive.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

struct RamDrive::File {
    RamDrive* drive;
    std::string path;
    uint32_t position;
};

struct RamDrive::Dir {
    std::vector<std::string> names;
    size_t next;
};

RamDrive::RamDrive(char letter, uint32_t cache_size) {
    // Resets the record to its defaults, so it has to come before the fields are set.
    lv_fs_drv_init(&drv_);
    drv_.letter = letter;
    drv_.cache_size = cache_size;
    drv_.open_cb = open_cb;
    drv_.close_cb = close_cb;
    drv_.read_cb = read_cb;
    drv_.write_cb = write_cb;
    drv_.seek_cb = seek_cb;
    drv_.tell_cb = tell_cb;
    drv_.dir_open_cb = dir_open_cb;
    drv_.dir_read_cb = dir_read_cb;
    drv_.dir_close_cb = dir_close_cb;
    drv_.user_data = this;
}

void RamDrive::install() {
    lv_fs_drv_register(&drv_);
}

void RamDrive::put(const std::string& path, std::vector<uint8_t> bytes) {
    files_[path] = std::move(bytes);
}

void RamDrive::put(const std::string& path, const std::string& text) {
    files_[path] = std::vector<uint8_t>(text.begin(), text.end());
}

void RamDrive::put_host_file(const std::string& path, const std::string& host_path) {
    std::ifstream in(host_path, std::ios::binary);
    if(!in) throw std::runtime_error("cannot read " + host_path);
    files_[path] = std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

const std::vector<uint8_t>& RamDrive::contents(const std::string& path) const {
    return files_.at(path);
}

void* RamDrive::open_cb(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode) {
    auto* self = static_cast<RamDrive*>(drv->user_data);
    self->open_calls++;
    self->last_path = path;
    self->last_mode = mode;
    auto it = self->files_.find(path);
    // A missing file is created empty when the mode includes writing; otherwise null reports the
    // failure. An existing file keeps its bytes, and either way the position starts at 0.
    if(it == self->files_.end()) {
        if(!(mode & LV_FS_MODE_WR)) return nullptr;
        self->files_[path] = {};
    }
    self->open_files++;
    return new File{self, path, 0};
}

lv_fs_res_t RamDrive::close_cb(lv_fs_drv_t*, void* file) {
    auto* f = static_cast<File*>(file);
    // open_files returns to 0 only when each opened handle has been closed, which lets a test find
    // leaks.
    f->drive->open_files--;
    delete f;
    return LV_FS_RES_OK;
}

lv_fs_res_t RamDrive::read_cb(lv_fs_drv_t*, void* file, void* buf, uint32_t btr, uint32_t* br) {
    auto* f = static_cast<File*>(file);
    RamDrive* self = f->drive;
    self->read_calls++;
    *br = 0;
    // With 2 good reads allowed, two calls count down to 0 and all later ones fail, as 0 is never
    // changed here. The default -1 passes both conditions. Failed reads still add to read_calls.
    if(self->reads_before_failure_ == 0) return LV_FS_RES_HW_ERR;
    if(self->reads_before_failure_ > 0) self->reads_before_failure_--;
    const std::vector<uint8_t>& data = self->files_[f->path];
    // A read near the end is short: 10 bytes, position 8 and 4 wanted give 2. At or past the end
    // it succeeds with 0 bytes.
    if(f->position < data.size()) {
        *br = std::min<uint32_t>(btr, static_cast<uint32_t>(data.size()) - f->position);
        std::memcpy(buf, data.data() + f->position, *br);
        f->position += *br;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t RamDrive::write_cb(lv_fs_drv_t*, void* file, const void* buf, uint32_t btw, uint32_t* bw) {
    auto* f = static_cast<File*>(file);
    f->drive->write_calls++;
    std::vector<uint8_t>& data = f->drive->files_[f->path];
    // Only grows the file; writing inside it overwrites in place. After a seek past the end the
    // gap is filled with zeros.
    if(data.size() < f->position + btw) data.resize(f->position + btw);
    std::memcpy(data.data() + f->position, buf, btw);
    f->position += btw;
    *bw = btw;
    return LV_FS_RES_OK;
}

lv_fs_res_t RamDrive::seek_cb(lv_fs_drv_t*, void* file, uint32_t pos, lv_fs_whence_t whence) {
    auto* f = static_cast<File*>(file);
    f->drive->seek_calls++;
    auto size = static_cast<uint32_t>(f->drive->files_[f->path].size());
    switch(whence) {
        case LV_FS_SEEK_SET: f->position = pos; break;
        case LV_FS_SEEK_CUR: f->position += pos; break;
        case LV_FS_SEEK_END: f->position = pos > size ? 0 : size - pos; break;
    }
    return LV_FS_RES_OK;
}

lv_fs_res_t RamDrive::tell_cb(lv_fs_drv_t*, void* file, uint32_t* pos) {
    *pos = static_cast<File*>(file)->position;
    return LV_FS_RES_OK;
}

void* RamDrive::dir_open_cb(lv_fs_drv_t* drv, const char* path) {
    auto* self = static_cast<RamDrive*>(drv->user_data);
    std::string prefix = std::string(path) + "/";
    auto* dir = new Dir{{}, 0};
    for(const auto& [name, bytes] : self->files_) {
        // Takes direct children only: for "/a" it lists "/a/b" but not "/a/b/c", and the
        // subdirectory "b" gets no entry of its own.
        if(name.rfind(prefix, 0) == 0 && name.find('/', prefix.size()) == std::string::npos) dir->names.push_back(name.substr(prefix.size()));
    }
    // The map has no record of directories, so an empty one and a missing one look the same: both
    // fail to open.
    if(dir->names.empty()) {
        delete dir;
        return nullptr;
    }
    return dir;
}

lv_fs_res_t RamDrive::dir_read_cb(lv_fs_drv_t*, void* dir_p, char* fn, uint32_t fn_len) {
    auto* dir = static_cast<Dir*>(dir_p);
    // An empty name tells the reader that the list is at its end, and further calls repeat it.
    std::string name = dir->next < dir->names.size() ? dir->names[dir->next++] : "";
    /* Like the card's driver: copies what fits, without caring for the terminator. */
    std::memcpy(fn, name.c_str(), std::min<size_t>(fn_len, name.size() + 1));
    return LV_FS_RES_OK;
}

lv_fs_res_t RamDrive::dir_close_cb(lv_fs_drv_t*, void* dir) {
    delete static_cast<Dir*>(dir);
    return LV_FS_RES_OK;
}
