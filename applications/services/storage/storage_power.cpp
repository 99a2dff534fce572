#include "storage_power.h"

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/thread.h"
#include "storage_power_link.h"

namespace {

constexpr const char* kThreadName = "StoragePower";
constexpr uint32_t kThreadStackSize = 1024;
constexpr const char* kRecordPower = "power";

/* On the power thread: the shutdown finishes there, so power-off waits for synced files. */
void on_power_event(const void* message, void* context) {
    if(storage_power_event_is_shutdown(message)) storage_common_shutdown(static_cast<Storage*>(context));
}

int32_t subscribe_when_power_exists(void* context) {
    /* Held for good: the subscription lives as long as the service. */
    void* power = mivo_record_open(kRecordPower);
    mivo_pubsub_subscribe(storage_power_channel(power), on_power_event, context);
    return 0;
}

void free_when_stopped(MivoThread* thread, MivoThreadState state, void* context) {
    (void)context;
    if(state == MivoThreadStateStopped) mivo_thread_free(thread);
}

} // namespace

void storage_power_init(Storage* app) {
    mivo_check(app);
    MivoThread* thread = mivo_thread_alloc_ex(kThreadName, kThreadStackSize, subscribe_when_power_exists, app);
    mivo_thread_set_appid(thread, "storage");
    mivo_thread_set_state_callback(thread, free_when_stopped);
    mivo_thread_start(thread);
}
