/*
 * A file-system driver over files held in memory, for the graphics library's file tests. It
 * seeks from the end as the card's driver does (size - offset, 0 when the offset is larger) and
 * counts the calls it gets, so tests can see what the library's read cache saves.
 */
#pragma once

#include "graphics/fs.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class RamDrive {
public:
    RamDrive(char letter, uint32_t cache_size);
    RamDrive(const RamDrive&) = delete;
    RamDrive& operator=(const RamDrive&) = delete;

    /* Registers the driver with the library (the record lives in this object). */
    void install();

    void put(const std::string& path, std::vector<uint8_t> bytes);
    void put(const std::string& path, const std::string& text);
    /* Copies a file of the host into the drive. */
    void put_host_file(const std::string& path, const std::string& host_path);
    const std::vector<uint8_t>& contents(const std::string& path) const;

    /* Makes every read fail with LV_FS_RES_HW_ERR after this many good ones (-1: never). */
    void fail_reads_after(int good_reads) { reads_before_failure_ = good_reads; }

    int open_calls = 0;
    int read_calls = 0;
    int seek_calls = 0;
    int write_calls = 0;
    int open_files = 0;
    std::string last_path;          /* what the driver was asked to open */
    lv_fs_mode_t last_mode{};

private:
    struct File;
    struct Dir;
    static void* open_cb(lv_fs_drv_t* drv, const char* path, lv_fs_mode_t mode);
    static lv_fs_res_t close_cb(lv_fs_drv_t* drv, void* file);
    static lv_fs_res_t read_cb(lv_fs_drv_t* drv, void* file, void* buf, uint32_t btr, uint32_t* br);
    static lv_fs_res_t write_cb(lv_fs_drv_t* drv, void* file, const void* buf, uint32_t btw, uint32_t* bw);
    static lv_fs_res_t seek_cb(lv_fs_drv_t* drv, void* file, uint32_t pos, lv_fs_whence_t whence);
    static lv_fs_res_t tell_cb(lv_fs_drv_t* drv, void* file, uint32_t* pos);
    static void* dir_open_cb(lv_fs_drv_t* drv, const char* path);
    static lv_fs_res_t dir_read_cb(lv_fs_drv_t* drv, void* dir, char* fn, uint32_t fn_len);
    static lv_fs_res_t dir_close_cb(lv_fs_drv_t* drv, void* dir);

    lv_fs_drv_t drv_{};
    std::map<std::string, std::vector<uint8_t>> files_;
    int reads_before_failure_ = -1;
};
