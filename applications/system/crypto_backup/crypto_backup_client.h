/* The "crypto_backup" shell command: copies the co-processor's user-data area (20,480 bytes it
 * keeps for itself) to "/bkp/crypto_backup.bin", writes it back from there, compares the two or
 * removes the file. It talks to the co-processor over the intercom channel CryptoBackup.
 *
 * The file holds the area followed by its CRC-32 (4 bytes, little-endian): a file that is short,
 * long or damaged is refused before anything reaches the co-processor. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "mivo/core/string.h"
#include "toolbox/pipe/pipe.h"

#define CRYPTO_BACKUP_BLOCK_SIZE 20480u
#define CRYPTO_BACKUP_CHUNK_SIZE 512u
#define CRYPTO_BACKUP_FILE_PATH "/bkp/crypto_backup.bin"

typedef enum : uint32_t {
    CryptoBackupCmdRead = 0,
    CryptoBackupCmdWrite = 1,
    CryptoBackupCmdNwpInit = 2,
    CryptoBackupCmdNwpDeinit = 3,
    CryptoBackupCmdUserDataWipe = 4,
    CryptoBackupCmdAsk = 5,
    CryptoBackupCmdNack = 6,
    CryptoBackupCmdMax = 7,
    CryptoBackupCmdError = 0xFFFFFFFFu,
} CryptoBackupCmd;

/* Every frame on the channel, both ways: 524 bytes, little-endian. */
typedef struct __attribute__((packed)) {
    uint32_t cmd;
    uint32_t address;   /* byte offset inside the area (Write requests) */
    uint32_t data_size; /* valid bytes in data */
    uint8_t data[CRYPTO_BACKUP_CHUNK_SIZE];
} CryptoBackupEvent;
static_assert(sizeof(CryptoBackupEvent) == 524, "the wire event is 524 bytes");

void crypto_backup_client_command(PipeSide* pipe, MivoString* args, void* context);

/* The co-processor's area into `buffer` and back; pre: size == CRYPTO_BACKUP_BLOCK_SIZE. Each
 * opens the channel for itself, prints its progress and errors, and is done with it on return. */
bool crypto_backup_client_read_917_user_data(uint8_t* buffer, size_t size);
bool crypto_backup_client_write_917_user_data(const uint8_t* buffer, size_t size);

/* The backup file; pre: size == CRYPTO_BACKUP_BLOCK_SIZE. Write never overwrites a file; read
 * accepts only a whole file whose checksum matches. */
bool crypto_backup_client_file_write(const uint8_t* data, size_t size);
bool crypto_backup_client_file_read(uint8_t* data, size_t size);
bool crypto_backup_client_file_delete(void);
