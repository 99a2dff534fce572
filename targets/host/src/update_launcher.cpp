/*
 * Finds, checks and starts an updater stage from the card before any scheduler runs. Control
 * passes through a chain in which each step needs the result of the one before: drives, pointer
 * file, manifest, stage image, jump. A failure anywhere ends the chain, releases what was taken
 * and returns to the caller. The two volumes and their mount state live in one static object, so
 * init must come before mount, and deinit after both.
 */
#include "update_launcher.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fat_fs.h"
#include "fatfs_disk.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_sd.h"
#include "toolbox/crc32/crc32.h"

namespace {

constexpr const char kPointerPath[] = "1:/.sys_update.txt";

struct Launcher {
    FatVolume* volumes[2];
    char drive_paths[2][4];
    bool mounted[2];
};

Launcher g_launcher;

/* The whole file when its size lies in 1..max; NULL otherwise. */
uint8_t* read_whole(const char* path, size_t max, size_t* size) {
    // The length is checked against max before it is narrowed to 32 bits or used for the
    // allocation. On success the caller owns the buffer; on failure *size is left as it was.
    FatFile file;
    if(fat_open(&file, path, FA_READ | FA_OPEN_EXISTING) != FR_OK) return nullptr;
    const uint64_t length = fat_size(&file);
    uint8_t* buffer = nullptr;
    if(length >= 1 && length <= max) {
        // One byte more than the file, for the zero that lets text files be used as C strings;
        // *size does not count it.
        buffer = static_cast<uint8_t*>(malloc(static_cast<size_t>(length) + 1));
        uint32_t got = 0;
        // A read that succeeds but delivers fewer bytes than the file's length counts as a failure
        // too.
        if(buffer != nullptr && (fat_read(&file, buffer, static_cast<uint32_t>(length), &got) != FR_OK || got != length)) {
            free(buffer);
            buffer = nullptr;
        }
        if(buffer != nullptr) {
            buffer[length] = 0;
            *size = static_cast<size_t>(length);
        }
    }
    fat_close(&file);
    return buffer;
}

bool has_component_prefix(const char* path, const char* prefix) {
    const size_t n = strlen(prefix);
    // path[n] is looked at only after n characters have matched, so it is at worst the terminator.
    // "/ext" itself passes.
    return strncmp(path, prefix, n) == 0 && (path[n] == '/' || path[n] == '\0');
}

} // namespace

bool platform_boot_map_path(const char* path, MivoString* out) {
    if(has_component_prefix(path, "/ext")) {
        mivo_string_printf(out, "1:/%s", path + 4);
    } else if(has_component_prefix(path, "/bkp")) {
        mivo_string_printf(out, "0:/%s", path + 4);
    } else {
        return false;
    }
    return true;
}

void platform_boot_update_sys_init(void) {
    mivo_hal_sdmmc_init(false);
    // A drive that is already linked is not linked again; its path is written here instead. "0:/"
    // with its terminator fills the four bytes exactly.
    for(size_t i = 0; i < 2; ++i) {
        g_launcher.volumes[i] = static_cast<FatVolume*>(calloc(1, sizeof(FatVolume)));
        g_launcher.mounted[i] = false;
        /* Drive 0 is the backup partition, drive 1 the main one, as for the storage service. */
        if(!fatfs_drive_linked(static_cast<uint8_t>(i))) fatfs_init(g_launcher.drive_paths[i], 0);
        else snprintf(g_launcher.drive_paths[i], sizeof(g_launcher.drive_paths[i]), "%u:/", static_cast<unsigned>(i));
    }
}

bool platform_boot_update_mount_fs(void) {
    if(!mivo_hal_sdmmc_init_card()) return false;
    for(size_t i = 0; i < 2; ++i) {
        // The last argument asks for mounting at once, so an unreadable volume fails here and not
        // at the first open.
        if(fat_mount(g_launcher.volumes[i], g_launcher.drive_paths[i], 1) != FR_OK) return false;
        // Noted before the next check, so that deinit also unmounts a volume whose free-cluster
        // query fails.
        g_launcher.mounted[i] = true;
        uint64_t free_clusters = 0;
        FatVolume* volume = nullptr;
        if(fat_getfree(g_launcher.drive_paths[i], &free_clusters, &volume) != FR_OK) return false;
    }
    return true;
}

MivoString* platform_boot_read_manifest_path(const char* pointer_path) {
    size_t size = 0;
    uint8_t* text = read_whole(pointer_path, UPDATE_POINTER_MAX_SIZE, &size);
    if(text == nullptr) return nullptr;
    MivoString* path = mivo_string_alloc();
    // A zero byte inside the file makes strlen shorter than size and the pointer is refused.
    // Nothing is trimmed: a line end would become part of the path.
    const bool mapped = strlen(reinterpret_cast<char*>(text)) == size &&
                        platform_boot_map_path(reinterpret_cast<const char*>(text), path);
    free(text);
    if(!mapped) {
        mivo_string_free(path);
        return nullptr;
    }
    return path;
}

UpdateManifest* platform_boot_load_update_config(const MivoString* path) {
    size_t size = 0;
    uint8_t* text = read_whole(mivo_string_get_cstr(path), UPDATE_MANIFEST_MAX_SIZE, &size);
    if(text == nullptr) return nullptr;
    UpdateManifest* manifest = updater_manifest_alloc();
    const bool parsed = updater_manifest_init_from_memory(manifest, reinterpret_cast<const char*>(text), size);
    free(text);
    if(!parsed) {
        updater_manifest_free(manifest);
        return nullptr;
    }
    const char* full = mivo_string_get_cstr(path);
    const char* slash = strrchr(full, '/');
    MivoString* folder = mivo_string_alloc_set_str(full);
    // Keeps what stands before the last slash: in "1:/up/m.txt" the slash is at index 5, which
    // leaves "1:/up".
    if(slash != nullptr) mivo_string_left(folder, static_cast<size_t>(slash - full));
    // From here on the manifest's paths include the folder, so the stage path can be opened as it
    // stands.
    updater_manifest_prefix_paths(manifest, mivo_string_get_cstr(folder));
    mivo_string_free(folder);
    return manifest;
}

bool platform_boot_load_and_verify_stage(const UpdateManifest* manifest, uint8_t** buffer, size_t* size) {
    const MivoString* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
    if(mivo_string_empty(stage)) return false;
    uint8_t* image = read_whole(mivo_string_get_cstr(stage), UPDATE_STAGE_MAX_SIZE, size);
    if(image == nullptr) return false;
    // On a mismatch *size already holds the image's length while *buffer is untouched, so callers
    // must go by the return value.
    if(crc32_calc_buffer(0, image, *size) != updater_manifest_get_updater_stage_crc32(manifest)) {
        free(image);
        return false;
    }
    *buffer = image;
    return true;
}

void platform_boot_jump_to_stage(const uint8_t* buffer, size_t size) {
    /* The jump itself turns interrupts and the tick off before the stage's first word runs. */
    if(!mivo_hal_cortex_load_sram(buffer, size)) mivo_hal_cortex_system_reset();
    mivo_hal_cortex_jump(MivoHalCortexJumpSRAM);
}

void platform_boot_update_sys_deinit(void) {
    // Works after a mount that failed halfway, as only volumes marked mounted are unmounted.
    // Clearing the marks and pointers makes a second call do nothing.
    for(size_t i = 0; i < 2; ++i) {
        if(g_launcher.mounted[i]) fat_unmount(g_launcher.drive_paths[i]);
        g_launcher.mounted[i] = false;
        free(g_launcher.volumes[i]);
        g_launcher.volumes[i] = nullptr;
    }
}

void platform_boot_to_update(void) {
    platform_boot_update_sys_init();
    if(platform_boot_update_mount_fs()) {
        MivoString* manifest_path = platform_boot_read_manifest_path(kPointerPath);
        UpdateManifest* manifest = manifest_path != nullptr ? platform_boot_load_update_config(manifest_path) : nullptr;
        uint8_t* image = nullptr;
        size_t size = 0;
        if(manifest != nullptr && platform_boot_load_and_verify_stage(manifest, &image, &size)) {
            // Control does not come back from here, so the image, the manifest and the mounts are
            // not released on this path; the lines below serve failures only.
            platform_boot_jump_to_stage(image, size);
        }
        if(manifest != nullptr) updater_manifest_free(manifest);
        if(manifest_path != nullptr) mivo_string_free(manifest_path);
    }
    platform_boot_update_sys_deinit();
}
