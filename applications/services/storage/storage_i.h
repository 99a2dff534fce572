/* Inside the storage service: the instance, its volumes, open lists and the volume operations. */
#pragma once

#include "mivo/core/event_flag.h"
#include "mivo/core/message_queue.h"
#include "storage.h"

typedef enum : uint8_t {
    FileTypeClosed = 0,
    FileTypeOpenDir = 1,
    FileTypeOpenFile = 2,
} FileType;

struct File {
    uint32_t file_id; /* the open-list entry of this handle; 0 = none */
    FileType type;
    FS_Error error_id;
    int32_t internal_error_id; /* the file-system library's last result */
    Storage* storage;
};

typedef enum : uint8_t {
    ST_BKP = 0,
    ST_EXT = 1,
    ST_MAX = 2, /* a path on no volume */
} StorageType;

typedef enum : uint8_t {
    StorageStatusOK = 0,
    StorageStatusNotReady = 1,
    StorageStatusNotMounted = 2,
    StorageStatusNoFS = 3,
    StorageStatusNotAccessible = 4,
    StorageStatusErrorInternal = 5,
} StorageStatus;

/* An open file or directory of a volume. */
typedef struct StorageFile {
    File* file;
    uint32_t id;           /* never reused while the service runs */
    void* file_data;       /* the implementation's per-open object */
    MivoString* path;      /* the request path after alias resolution */
    FS_AccessMode access_mode; /* 0 for directories */
    struct StorageFile* next;
} StorageFile;

typedef struct StorageData StorageData;

typedef struct {
    void (*tick)(StorageData* storage); /* a per-volume hook; nothing sets or calls it */
} StorageApi;

/* The operations of a volume implementation. File and dir operations record their error in the
 * File and return true exactly when it is FSE_OK. Paths are in the library's form. */
typedef struct {
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path, FS_AccessMode access_mode,
            FS_OpenMode open_mode);
        bool (*close)(StorageData* storage, File* file);
        uint32_t (*read)(StorageData* storage, File* file, void* buffer, uint32_t bytes);
        uint32_t (*write)(StorageData* storage, File* file, const void* buffer, uint32_t bytes);
        bool (*seek)(StorageData* storage, File* file, uint32_t offset, bool from_start);
        uint64_t (*tell)(StorageData* storage, File* file);
        bool (*truncate)(StorageData* storage, File* file);
        uint64_t (*size)(StorageData* storage, File* file);
        bool (*sync)(StorageData* storage, File* file);
        bool (*eof)(StorageData* storage, File* file);
    } file;
    struct {
        bool (*open)(StorageData* storage, File* file, const char* path);
        bool (*close)(StorageData* storage, File* file);
        bool (*read)(StorageData* storage, File* file, FileInfo* fileinfo, char* name, uint16_t name_length);
        bool (*rewind)(StorageData* storage, File* file);
    } dir;
    struct {
        FS_Error (*stat)(StorageData* storage, const char* path, FileInfo* fileinfo);
        FS_Error (*remove)(StorageData* storage, const char* path);
        FS_Error (*mkdir)(StorageData* storage, const char* path);
        FS_Error (*fs_info)(StorageData* storage, const char* fs_path, uint64_t* total_space, uint64_t* free_space);
        bool (*equivalent_path)(const char* path1, const char* path2);
        /* Within the volume; the target must be free (or the same entry in other letter case). */
        FS_Error (*rename)(StorageData* storage, const char* old_path, const char* new_path);
    } common;
    struct {
        FS_Error (*mount)(StorageData* storage);
        FS_Error (*unmount)(StorageData* storage);
        FS_Error (*format)(StorageData* storage);
        FS_Error (*info)(StorageData* storage, SDInfo* info);
        const char* (*prefix)(StorageData* storage);
    } storage;
} FS_Api;

struct StorageData {
    const FS_Api* fs_api;
    StorageApi api;
    void* data;
    StorageStatus status;
    StorageFile* files;
    uint32_t timestamp;
    bool read_only;
};

struct Storage {
    MivoMessageQueue* message_queue;
    MivoEventFlag* shutdown_gate; /* bit 0: the service takes requests */
    StorageData storage[ST_MAX];
    MivoPubSub* pubsub;
    /* Scratch strings of the request being served, with room for STORAGE_SCRATCH_PATH_SIZE
     * bytes; a longer path grows them for its request only (scratch_grown). */
    MivoString* path_aliased;
    MivoString* path_storage;
    bool scratch_grown;
    uint32_t last_file_id;
    /* The service's own thread once it runs: its requests (the boot's tidying, before the loop
     * takes any) are carried out at once instead of queued. */
    MivoThreadId thread_id;
};

#define STORAGE_SCRATCH_PATH_SIZE 256u
#define STORAGE_SHUTDOWN_GATE_OPEN (1u << 0)
#define STORAGE_MESSAGE_QUEUE_SIZE 8u

/* ---- Volume helpers (storage_glue.cpp), service thread only ---- */

void storage_data_init(StorageData* storage);
const char* storage_data_status_text(StorageData* storage);
/* A new entry at the head of the open list; returns its id (stored in the handle too). */
uint32_t storage_file_push(Storage* app, StorageData* storage, File* file, const MivoString* path,
    FS_AccessMode access_mode);
/* The entry of the handle, or NULL. */
StorageFile* storage_file_find(StorageData* storage, const File* file);
/* Removes and frees the handle's entry; false when it has none. */
bool storage_file_pop(StorageData* storage, const File* file);
/* The volume whose open list holds the handle, or NULL. */
StorageData* storage_get_storage_by_file(Storage* app, const File* file);
void* storage_get_storage_file_data(const File* file, StorageData* storage);
void storage_set_storage_file_data(const File* file, void* file_data, StorageData* storage);
/* An entry on `path` that a new open with `access_mode` (0: directory or removal) conflicts with:
 * the same path, letter case ignored, unless both sides only read. */
bool storage_path_already_open(const MivoString* path, FS_AccessMode access_mode, StorageData* storage);
/* An entry on `path` or anywhere below it. */
bool storage_path_or_child_open(const MivoString* path, StorageData* storage);

/* Unix seconds from the real-time clock. */
uint32_t storage_clock_now(void);

/* ---- The service (storage.cpp, storage_processing.cpp) ---- */

Storage* storage_app_alloc(void);
/* Settles every replace under `root` that a reset cut short (see storage_common_rename): an old
 * file moved aside, "<name>.~N", is removed when "<name>" is in place, else put back as it. */
void storage_settle_replaces(Storage* storage, const char* root);
/* Syncs files open for writing and closes the gate; runs on the service thread. */
void storage_process_shutdown(Storage* app);

/* ---- Requests the whole-file functions are built on (storage_external_api.cpp) ---- */

/* With `check_subdir`: path2 is path1 or lies inside it. */
bool storage_common_equivalent_path_ex(Storage* storage, const char* path1, const char* path2, bool check_subdir);
/* A rename inside one volume; FSE_NOT_IMPLEMENTED when the paths are on different volumes. */
FS_Error storage_common_rename_within_volume(Storage* storage, const char* old_path, const char* new_path);
