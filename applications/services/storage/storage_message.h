/* The requests of the storage API as the service thread receives them. */
#pragma once

#include "mivo/core/api_lock.h"
#include "mivo/core/base.h"
#include "storage_i.h"

/* The command is the only part of a message that tells which member of the argument and result
   unions is in use, so sender and handler must agree on the pairing for each value. */
typedef enum {
    StorageCommandFileOpen = 0,
    StorageCommandFileClose = 1,
    StorageCommandFileRead = 2,
    StorageCommandFileWrite = 3,
    StorageCommandFileSeek = 4,
    StorageCommandFileTell = 5,
    StorageCommandFileTruncate = 6,
    StorageCommandFileSize = 7,
    StorageCommandFileSync = 8,
    StorageCommandFileEof = 9,
    StorageCommandDirOpen = 10,
    StorageCommandDirClose = 11,
    StorageCommandDirRead = 12,
    StorageCommandDirRewind = 13,
    StorageCommandCommonTimestamp = 14,
    StorageCommandCommonStat = 15,
    StorageCommandCommonRemove = 16,
    StorageCommandCommonMkDir = 17,
    StorageCommandCommonFSInfo = 18,
    StorageCommandSDFormat = 19,
    StorageCommandSDMakePartitions = 20,
    StorageCommandSDUnmount = 21,
    StorageCommandSDInfo = 22,
    StorageCommandSDStatus = 23,
    StorageCommandCommonResolvePath = 24,
    StorageCommandSDMount = 25,
    StorageCommandCommonEquivalentPath = 26,
    StorageCommandBackupReadOnly = 27,
    StorageCommandCommonShutdown = 28,
    StorageCommandCommonRename = 29,
} StorageCommand;

/* The path is a bare pointer into the caller's memory and must stay valid until the caller is
   released. The thread id travels as data because the handler runs on the service thread, where
   the current thread would be the service itself. */
typedef struct {
    File* file;
    const char* path;
    uint8_t access_mode;
    uint8_t open_mode;
    MivoThreadId thread_id;
} SADataFOpen;

typedef struct {
    File* file;
    void* buff;
    /* Sixteen bits limit one request to 65535 bytes; a read of 100000 bytes takes at least two,
       for example 65535 and then 34465. */
    uint16_t bytes_to_read;
} SADataFRead;

typedef struct {
    File* file;
    const void* buff;
    uint16_t bytes_to_write;
} SADataFWrite;

typedef struct {
    File* file;
    /* Unsigned, so a move backwards cannot be expressed as a negative offset; it has to be given
       as an absolute position with from_start set. */
    uint32_t offset;
    bool from_start;
} SADataFSeek;

typedef struct {
    File* file;
    const char* path;
    MivoThreadId thread_id;
} SADataDOpen;

typedef struct {
    File* file;
    FileInfo* fileinfo;
    char* name;
    uint16_t name_length;
} SADataDRead;

typedef struct {
    const char* path;
    /* SAReturn has no 32-bit integer member, so the time goes out through this pointer. */
    uint32_t* timestamp;
    MivoThreadId thread_id;
} SADataCTimestamp;

typedef struct {
    const char* path;
    FileInfo* fileinfo;
    MivoThreadId thread_id;
} SADataCStat;

typedef struct {
    const char* fs_path;
    uint64_t* total_space;
    uint64_t* free_space;
    bool* is_read_only;
    MivoThreadId thread_id;
} SADataCFSInfo;

typedef struct {
    /* Mutable, unlike the const paths of the other requests, so that the resolved path can be
       written back into the caller's string. */
    MivoString* path;
    MivoThreadId thread_id;
} SADataCResolvePath;

typedef struct {
    const char* path1;
    const char* path2;
    bool check_subdir;
    MivoThreadId thread_id;
} SADataCEquivPath;

typedef struct {
    const char* old_path;
    const char* new_path;
    MivoThreadId thread_id;
} SADataCRename;

typedef struct {
    const char* path;
    MivoThreadId thread_id;
} SADataPath;

typedef struct {
    File* file;
} SADataFile;

typedef struct {
    const char* path;
    SDInfo* info;
    MivoThreadId thread_id;
} SADataSDInfo;

typedef struct {
    bool readonly;
} SADataReadOnly;

/* The members overlap and nothing in the union marks the active one, so only the member that
   belongs to the message's command may be read. */
typedef union {
    SADataFOpen fopen;
    SADataFRead fread;
    SADataFWrite fwrite;
    SADataFSeek fseek;
    SADataDOpen dopen;
    SADataDRead dread;
    SADataCTimestamp ctimestamp;
    SADataCStat cstat;
    SADataCFSInfo cfsinfo;
    SADataCResolvePath cresolvepath;
    SADataCEquivPath cequivpath;
    SADataCRename crename;
    SADataPath path;
    SADataFile file;
    SADataSDInfo sdinfo;
    SADataReadOnly readonly;
} SAData;

typedef union {
    bool bool_value;
    uint16_t uint16_value;
    uint64_t uint64_value;
    FS_Error error_value;
    /* Only the pointer is returned, so the text must outlive the request, as the literals of
       storage_data_status_text do. */
    const char* cstring_value;
} SAReturn;

/* Four words: on the device 16 bytes, on this 64-bit host 32. */
typedef struct {
    MivoApiLock lock;
    StorageCommand command;
    /* The message refers to its arguments and result instead of containing them, so both must stay
       alive until the lock releases the caller. This also keeps the message the same size for
       every command. */
    SAData* data;
    SAReturn* return_data;
} StorageMessage;

/* Handles one request on the service thread, stores its result, empties the scratch strings and
 * releases the caller. */
void storage_process_message(Storage* app, StorageMessage* message);
