/* The backup file on the backup volume: the area and its CRC-32. */
#include "crypto_backup_client_i.h"
#include "mivo/core/check.h"
#include "mivo/core/log.h"
#include "mivo/core/record.h"
#include "storage.h"
#include "toolbox/crc32/crc32.h"

namespace {

constexpr size_t kChecksumSize = 4;

} // namespace

// The file is opened with FSOM_CREATE_NEW, so an existing backup makes the open fail and stays
// untouched; replacing one takes a crypto_backup_client_file_delete first.
bool crypto_backup_client_file_write(const uint8_t* data, size_t size) {
    mivo_check(data != nullptr && size == CRYPTO_BACKUP_BLOCK_SIZE);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_WRITE, FSOM_CREATE_NEW)) {
        MIVO_LOG_E(CRYPTO_BACKUP_TAG, "File already exists");
    } else {
        const uint32_t crc = crc32_calc_buffer(0, data, size);
        // Shifting out single bytes fixes the order in the file whatever the CPU's own: a CRC of
        // 0x12345678 is stored as 78 56 34 12.
        const uint8_t check[kChecksumSize] = {uint8_t(crc), uint8_t(crc >> 8), uint8_t(crc >> 16), uint8_t(crc >> 24)};
        // The checksum is tried only after the whole area went out, so it lands at offset 20480
        // and a complete file has 20484 bytes.
        ok = storage_file_write(file, data, size) == size && storage_file_write(file, check, kChecksumSize) == kChecksumSize;
        if(!ok) MIVO_LOG_E(CRYPTO_BACKUP_TAG, "Failed to write data to file");
        storage_file_close(file);
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

bool crypto_backup_client_file_read(uint8_t* data, size_t size) {
    mivo_check(data != nullptr && size == CRYPTO_BACKUP_BLOCK_SIZE);
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    File* file = storage_file_alloc(storage);
    bool ok = false;
    if(!storage_file_open(file, CRYPTO_BACKUP_FILE_PATH, FSAM_READ, FSOM_OPEN_EXISTING)) {
        MIVO_LOG_E(CRYPTO_BACKUP_TAG, "Failed to open file");
    } else {
        uint8_t check[kChecksumSize] = {};
        // The length comes first, so a file that is not exactly 20484 bytes fails before `data` is
        // touched. The two reads share the file position and must keep this order.
        const bool whole = storage_file_size(file) == size + kChecksumSize &&
                           storage_file_read(file, data, size) == size &&
                           storage_file_read(file, check, kChecksumSize) == kChecksumSize;
        if(!whole) {
            MIVO_LOG_E(CRYPTO_BACKUP_TAG, "Failed to read data from file");
        } else {
            // Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more
            // shifted by 24 would run into the sign bit.
            const uint32_t stored = uint32_t(check[0]) | uint32_t(check[1]) << 8 | uint32_t(check[2]) << 16 |
                                    uint32_t(check[3]) << 24;
            // By now `data` holds the file's bytes even when the checksum differs, so a caller may
            // use the buffer only after true.
            ok = stored == crc32_calc_buffer(0, data, size);
            if(!ok) MIVO_LOG_E(CRYPTO_BACKUP_TAG, "Backup file is damaged: checksum mismatch");
        }
        storage_file_close(file);
    }
    storage_file_free(file);
    mivo_record_close(RECORD_STORAGE);
    return ok;
}

bool crypto_backup_client_file_delete(void) {
    auto* storage = static_cast<Storage*>(mivo_record_open(RECORD_STORAGE));
    const bool ok = storage_simply_remove(storage, CRYPTO_BACKUP_FILE_PATH);
    if(!ok) MIVO_LOG_E(CRYPTO_BACKUP_TAG, "Failed to delete file");
    mivo_record_close(RECORD_STORAGE);
    return ok;
}
