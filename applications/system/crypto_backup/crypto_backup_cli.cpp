/* The command and its four sub-commands. */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cli/cli_args.h"
#include "crypto_backup_client_i.h"
#include "mivo/core/check.h"

namespace {

typedef void (*CryptoBackupCallback)(PipeSide* pipe, MivoString* args, void* context);

// One row of the command table: the word typed, its help line and the function that runs it.
struct CryptoBackupClient {
    const char* command;
    const char* help;
    CryptoBackupCallback implementation;
};

// The sub-commands return nothing, so this closing line carries their result: "RET: 0" for
// success, "RET: 1" for failure.
void print_result(bool ok) {
    printf("RET: %d\r\n", ok ? 0 : 1);
}

/* The 20,480-byte working copies live on the heap: the command's stack is small. */
uint8_t* block_alloc() {
    auto* block = static_cast<uint8_t*>(malloc(CRYPTO_BACKUP_BLOCK_SIZE));
    // Checked here, so callers use the block without a test of their own. They free it themselves.
    mivo_check(block != nullptr);
    return block;
}

// Copies the co-processor's area into the backup file. The file is written only after a complete
// read, so a failed read leaves an existing backup untouched.
void create(PipeSide*, MivoString*, void*) {
    uint8_t* area = block_alloc();
    if(!crypto_backup_client_read_917_user_data(area, CRYPTO_BACKUP_BLOCK_SIZE)) {
        // No message of its own here: the failing step of the read has already printed one.
        print_result(false);
    } else if(crypto_backup_client_file_write(area, CRYPTO_BACKUP_BLOCK_SIZE)) {
        printf("\033[32mData successfully created to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(true);
    } else {
        printf("\033[31mError: Failed to create to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(false);
    }
    free(area);
}

void remove(PipeSide*, MivoString* args, void*) {
    // What is left of the arguments after the sub-command must be exactly "Yes", capitals
    // included. "yes" or nothing prints the warning and deletes nothing.
    if(!mivo_string_equal_str(args, "Yes")) {
        printf("\033[31mDeleting this file in the future may result in the device not functioning properly.\r\n\033[0m");
        print_result(false);
    } else if(crypto_backup_client_file_delete()) {
        printf("\033[32mFile %s removed successfully\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(true);
    } else {
        printf("\033[31mError: Failed to remove file %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(false);
    }
}

// Copies the backup file back into the co-processor's area. The file is just read, so after a
// write that failed halfway the command can be run again from the same backup.
void restore(PipeSide*, MivoString*, void*) {
    uint8_t* data = block_alloc();
    /* The whole file, checksum included, is checked before the area is wiped. */
    if(!crypto_backup_client_file_read(data, CRYPTO_BACKUP_BLOCK_SIZE)) {
        printf("\033[31mError: Failed to read data from %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(false);
    } else if(crypto_backup_client_write_917_user_data(data, CRYPTO_BACKUP_BLOCK_SIZE)) {
        printf("\033[32mData successfully restored to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(true);
    } else {
        printf("\033[31mError: Failed to restore data to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
        print_result(false);
    }
    free(data);
}

// Compares the area with the file byte for byte and changes neither. It needs both copies at once,
// 40,960 bytes of heap.
void verify(PipeSide*, MivoString*, void*) {
    uint8_t* area = block_alloc();
    uint8_t* file = block_alloc();
    // Stays false unless both reads succeed and the bytes match. A read error therefore prints its
    // own line, then the general failure line and "RET: 1".
    bool ok = false;
    if(!crypto_backup_client_read_917_user_data(area, CRYPTO_BACKUP_BLOCK_SIZE)) {
        printf("\033[31mError: Failed to read user data\r\n\033[0m");
    } else if(!crypto_backup_client_file_read(file, CRYPTO_BACKUP_BLOCK_SIZE)) {
        printf("\033[31mError: Failed to read data from file\r\n\033[0m");
    } else {
        ok = memcmp(area, file, CRYPTO_BACKUP_BLOCK_SIZE) == 0;
    }
    if(ok) {
        printf("\033[32mData verification successful to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    } else {
        printf("\033[31mError: Data verification failed to %s\r\n\033[0m", CRYPTO_BACKUP_FILE_PATH);
    }
    print_result(ok);
    free(file);
    free(area);
}

// Both the lookup and the usage text walk this table, so a new sub-command needs one row and its
// function.
const CryptoBackupClient crypto_backup_client_cli_commands[] = {
    {"create", "create user_data NWP", create},
    {"remove", "remove user_data NWP", remove},
    {"restore", "restore user_data NWP", restore},
    {"verify", "verify user_data NWP", verify},
};

void print_usage() {
    printf("Usage:\r\n");
    printf("crypto_backup <cmd> <args>\r\n");
    printf("Cmd list:\r\n");
    for(const CryptoBackupClient& row : crypto_backup_client_cli_commands) {
        printf("\t%s%s - %s\r\n", row.command, "\t\t", row.help);
    }
}

} // namespace

// Takes the first word off the arguments, looks it up and passes the rest on to the handler.
void crypto_backup_client_command(PipeSide* pipe, MivoString* args, void* context) {
    MivoString* sub_command = mivo_string_alloc();
    const CryptoBackupClient* row = nullptr;
    if(args_read_string_and_trim(args, sub_command)) {
        for(const CryptoBackupClient& candidate : crypto_backup_client_cli_commands) {
            if(mivo_string_equal_str(sub_command, candidate.command)) row = &candidate;
        }
    }
    // Reached with no word as well as with an unknown one; the usage text comes without a "RET"
    // line.
    if(row == nullptr) {
        print_usage();
    } else {
        row->implementation(pipe, args, context);
    }
    mivo_string_free(sub_command);
}
