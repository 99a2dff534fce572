/*
 * Maps names to data pointers that one thread creates and others open, possibly before they exist.
 * Whichever of create and open comes first makes the entry; the event flag in it then tells
 * waiting openers that the data is there. Opens are counted, and a record can be destroyed only
 * when the count is back to zero. One mutex guards the list and the entries' fields, and
 * mivo_record_init() must run before any other call.
 */
#include "mivo/core/record.h"

#include <cstdlib>
#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/event_flag.h"
#include "mivo/core/mutex.h"

namespace {

/* Bit of a record's flag that says the record has been created. */
constexpr uint32_t kCreatedBit = 1u << 0;

struct MivoRecordData {
    MivoEventFlag* flags;
    void* data;
    size_t holders_count; /* opens minus closes, waiting openers included */
};

struct RecordEntry {
    char* name;
    MivoRecordData record;
    RecordEntry* next;
};

struct RecordRegistry {
    MivoMutex* mutex;
    RecordEntry* records;
};

RecordRegistry* g_registry = nullptr;

/* The registry lock is held for dictionary work only, never while waiting for a record. */
class RegistryLock {
public:
    // In an interrupt the acquire returns an error status, so a record call that reaches this lock
    // there crashes.
    RegistryLock() { mivo_check(mivo_mutex_acquire(g_registry->mutex, MivoWaitForever) == MivoStatusOk); }
    ~RegistryLock() { mivo_check(mivo_mutex_release(g_registry->mutex) == MivoStatusOk); }
    RegistryLock(const RegistryLock&) = delete;
    RegistryLock& operator=(const RegistryLock&) = delete;
};

void check_call(const char* name) {
    mivo_check(g_registry);
    mivo_check(name);
}

// Returns the address of the pointer to the matching entry, or of the list's final NULL. Insertion
// can thus append through it and destroy can unlink through it. pre: the registry lock is held.
RecordEntry** find_link(const char* name) {
    RecordEntry** link = &g_registry->records;
    for(; *link; link = &(*link)->next) {
        if(strcmp((*link)->name, name) == 0) break;
    }
    return link;
}

RecordEntry* find(const char* name) {
    return *find_link(name);
}

// The name is copied, so the caller's string need not outlive the call. A new entry starts with
// NULL data, no holders and the created bit clear.
RecordEntry* find_or_insert(const char* name) {
    RecordEntry** link = find_link(name);
    if(*link) return *link;
    auto* entry = static_cast<RecordEntry*>(calloc(1, sizeof(RecordEntry)));
    size_t size = strlen(name) + 1;
    entry->name = static_cast<char*>(malloc(size));
    memcpy(entry->name, name, size);
    entry->record.flags = mivo_event_flag_alloc();
    *link = entry;
    return entry;
}

} // namespace

void mivo_record_init(void) {
    auto* registry = static_cast<RecordRegistry*>(calloc(1, sizeof(RecordRegistry)));
    registry->mutex = mivo_mutex_alloc(MivoMutexTypeNormal);
    g_registry = registry;
}

void mivo_record_create(const char* name, void* data) {
    check_call(name);
    RegistryLock lock;
    RecordEntry* entry = find_or_insert(name);
    // An entry left by a waiting opener still has NULL data and passes; creating over non-NULL
    // data crashes.
    mivo_check(entry->record.data == nullptr);
    entry->record.data = data;
    mivo_event_flag_set(entry->record.flags, kCreatedBit);
}

void* mivo_record_open(const char* name) {
    check_call(name);
    RecordEntry* entry;
    {
        RegistryLock lock;
        entry = find_or_insert(name);
        /* Counted before the wait, so a destroy cannot pull the entry from under a waiter. */
        entry->record.holders_count++;
    }
    // Waits without the registry lock, since create needs that lock to set the bit. NoClear leaves
    // the bit set for other waiters and for later opens.
    uint32_t seen = mivo_event_flag_wait(entry->record.flags, kCreatedBit, MivoFlagWaitAny | MivoFlagNoClear,
        MivoWaitForever);
    mivo_check(seen == kCreatedBit);
    RegistryLock lock;
    return entry->record.data;
}

void* mivo_record_try_open(const char* name) {
    check_call(name);
    RegistryLock lock;
    RecordEntry* entry = find(name);
    // An entry alone is not enough: an opener may have made it while the record is still to be
    // created.
    if(entry == nullptr || !(mivo_event_flag_get(entry->record.flags) & kCreatedBit)) return nullptr;
    entry->record.holders_count++;
    return entry->record.data;
}

void mivo_record_close(const char* name) {
    check_call(name);
    RegistryLock lock;
    RecordEntry* entry = find(name);
    mivo_check(entry);
    /* A close without an open would wrap the count and make the record indestructible. */
    mivo_check(entry->record.holders_count > 0);
    entry->record.holders_count--;
}

bool mivo_record_destroy(const char* name) {
    check_call(name);
    RegistryLock lock;
    RecordEntry** link = find_link(name);
    RecordEntry* entry = *link;
    mivo_check(entry);
    // Two opens and one close leave 1, so the call returns false and changes nothing; the caller
    // may try again later. Waiting openers count as well.
    if(entry->record.holders_count != 0) return false;
    *link = entry->next;
    mivo_event_flag_free(entry->record.flags);
    free(entry->name);
    free(entry);
    return true;
}

bool mivo_record_exists(const char* name) {
    check_call(name);
    RegistryLock lock;
    RecordEntry* entry = find(name);
    return entry && (mivo_event_flag_get(entry->record.flags) & kCreatedBit);
}
