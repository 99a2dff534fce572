/* The storage service: the instance, the card bring-up and the request loop. */
#include <cstdlib>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "storage_ext.h"
#include "storage_message.h"
#include "storage_posix.h"
#include "storage_power.h"

Storage* storage_app_alloc(void) {
    auto* app = static_cast<Storage*>(malloc(sizeof(Storage)));
    app->message_queue = mivo_message_queue_alloc(STORAGE_MESSAGE_QUEUE_SIZE, sizeof(StorageMessage));
    app->shutdown_gate = mivo_event_flag_alloc();
    mivo_event_flag_set(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN);
    app->pubsub = mivo_pubsub_alloc();
    app->path_aliased = mivo_string_alloc();
    app->path_storage = mivo_string_alloc();
    /* Room for common paths, so that they never grow the scratch strings. */
    mivo_string_reserve(app->path_aliased, STORAGE_SCRATCH_PATH_SIZE);
    mivo_string_reserve(app->path_storage, STORAGE_SCRATCH_PATH_SIZE);
    app->scratch_grown = false;
    app->last_file_id = 0;
    app->thread_id = nullptr;

    storage_power_init(app);

    for(auto& volume : app->storage) storage_data_init(&volume);
    storage_ext_init(&app->storage[ST_BKP], 0);
    storage_ext_init(&app->storage[ST_EXT], 0);
    storage_ext_bring_up(app);

    storage_posix_init(app);
    return app;
}

int32_t storage_srv(void* context) {
    (void)context;
    Storage* app = storage_app_alloc();
    /* Before anyone can read a file that a cut-short replace left aside. */
    app->thread_id = mivo_thread_get_current_id();
    storage_settle_replaces(app, "/ext");
    mivo_record_create(RECORD_STORAGE, app);
    for(;;) {
        /* After the shutdown request the gate stays closed: the service takes nothing more. */
        mivo_event_flag_wait(app->shutdown_gate, STORAGE_SHUTDOWN_GATE_OPEN, MivoFlagWaitAll | MivoFlagNoClear,
            MivoWaitForever);
        StorageMessage message;
        mivo_check(mivo_message_queue_get(app->message_queue, &message, MivoWaitForever) == MivoStatusOk);
        storage_process_message(app, &message);
    }
}

MivoPubSub* storage_get_pubsub(Storage* storage) {
    mivo_check(storage);
    return storage->pubsub;
}
