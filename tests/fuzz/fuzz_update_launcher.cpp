/* The boot-time update launcher's reading of the card: the pointer file, the manifest it names
 * and the updater stage the manifest names, as they lie on a card that anyone may have written.
 *
 * Input: [pointer length] [pointer] [manifest length, 2 bytes little-endian] [manifest] [stage].
 * The launcher's file calls are served from these three, in the order it opens them.
 *
 * A pointer taken names a manifest on "/ext" or "/bkp"; a manifest taken has its stage on the
 * manifest's volume; a stage taken is as long as it is and matches the manifest's CRC-32. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fat_fs.h"
#include "fatfs_disk.h"
#include "mivo_hal_cortex.h"
#include "mivo_hal_sd.h"
#include "toolbox/crc32/crc32.h"
#include "update_launcher.h"

namespace {

struct Served {
    const uint8_t* data;
    size_t size;
};

Served g_files[3];
size_t g_opened = 0;

[[noreturn]] void not_at_this_step() { abort(); }

} // namespace

FatResult fat_open(FatFile* file, const char*, uint8_t) {
    if(g_opened >= 3) return FR_NO_FILE;
    const Served& served = g_files[g_opened];
    *file = FatFile{};
    file->fd = int(g_opened++);
    file->fsize = served.size;
    return FR_OK;
}
FatResult fat_read(FatFile* file, void* buffer, uint32_t btr, uint32_t* br) {
    const Served& served = g_files[file->fd];
    const size_t left = served.size - size_t(file->fptr);
    const size_t count = btr < left ? btr : left;
    memcpy(buffer, served.data + file->fptr, count);
    file->fptr += count;
    *br = uint32_t(count);
    return FR_OK;
}
FatResult fat_close(FatFile*) { return FR_OK; }
/* The launcher's other steps (mounting, the jump) are not part of reading the card. */
FatResult fat_mount(FatVolume*, const char*, uint8_t) { not_at_this_step(); }
FatResult fat_unmount(const char*) { not_at_this_step(); }
FatResult fat_getfree(const char*, uint64_t*, FatVolume**) { not_at_this_step(); }
uint8_t fatfs_init(char*, uint8_t) { not_at_this_step(); }
bool fatfs_drive_linked(uint8_t) { not_at_this_step(); }
void mivo_hal_sdmmc_init(bool) { not_at_this_step(); }
bool mivo_hal_sdmmc_init_card(void) { not_at_this_step(); }
bool mivo_hal_cortex_load_sram(const void*, size_t) { not_at_this_step(); }
void mivo_hal_cortex_jump(MivoHalCortexJumpType) { not_at_this_step(); }
void mivo_hal_cortex_system_reset(void) { not_at_this_step(); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    size_t at = 0;
    const size_t pointer_size = data[at++];
    if(size - at < pointer_size + 2) return 0;
    g_files[0] = {data + at, pointer_size};
    at += pointer_size;
    const size_t manifest_size = size_t(data[at]) | size_t(data[at + 1]) << 8;
    at += 2;
    if(size - at < manifest_size) return 0;
    g_files[1] = {data + at, manifest_size};
    at += manifest_size;
    g_files[2] = {data + at, size - at};
    g_opened = 0;

    MivoString* path = platform_boot_read_manifest_path("1:/.sys_update.txt");
    if(path == nullptr) return 0;
    const char* mapped = mivo_string_get_cstr(path);
    if(strncmp(mapped, "0:/", 3) != 0 && strncmp(mapped, "1:/", 3) != 0) abort();

    UpdateManifest* manifest = platform_boot_load_update_config(path);
    if(manifest != nullptr) {
        const MivoString* stage = updater_manifest_get_path(manifest, UpdateManifestPathStage);
        /* The stage lies on the volume of the manifest. */
        if(!mivo_string_empty(stage) && strncmp(mivo_string_get_cstr(stage), mapped, 3) != 0) abort();
        uint8_t* image = nullptr;
        size_t image_size = 0;
        if(platform_boot_load_and_verify_stage(manifest, &image, &image_size)) {
            if(image_size != g_files[2].size || image_size == 0) abort();
            if(crc32_calc_buffer(0, image, image_size) != updater_manifest_get_updater_stage_crc32(manifest)) abort();
            free(image);
        }
        updater_manifest_free(manifest);
    }
    mivo_string_free(path);
    return 0;
}
