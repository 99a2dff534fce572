/*
 * Keeps one device name in a static object under a mutex and hands it out as a copy. rename()
 * replaces the name under the lock, then publishes the change after releasing it, so a subscriber
 * can call device_name_get() from its callback. create() makes the lock and the channel, so it has
 * to run before the rest.
 */
#include "fake_device_name.h"

#include <cstring>

#include "mivo/core/check.h"
#include "mivo/core/mutex.h"
#include "mivo/core/record.h"

struct DeviceName {
    MivoPubSub* pubsub;
    MivoMutex* lock;
    char name[DEVICE_NAME_LENGTH_MAX + 1];
};

namespace {

DeviceName fake;

} // namespace

void device_name_get(DeviceName* device_name, MivoString* out) {
    mivo_check(device_name == &fake && out);
    mivo_check(mivo_mutex_acquire(fake.lock, MivoWaitForever) == MivoStatusOk);
    mivo_string_set_str(out, fake.name);
    mivo_mutex_release(fake.lock);
}

MivoPubSub* device_name_get_pubsub(DeviceName* device_name) {
    mivo_check(device_name == &fake);
    return fake.pubsub;
}

namespace fake_device_name {

void create(const char* name) {
    fake.pubsub = mivo_pubsub_alloc();
    fake.lock = mivo_mutex_alloc(MivoMutexTypeNormal);
    strncpy(fake.name, name, DEVICE_NAME_LENGTH_MAX);
    mivo_record_create(DEVICE_NAME_RECORD, &fake);
}

void rename(const char* name) {
    mivo_check(mivo_mutex_acquire(fake.lock, MivoWaitForever) == MivoStatusOk);
    memset(fake.name, 0, sizeof(fake.name));
    // Copies at most DEVICE_NAME_LENGTH_MAX bytes; the extra byte of the array stays zero and ends
    // a name that was cut.
    strncpy(fake.name, name, DEVICE_NAME_LENGTH_MAX);
    mivo_mutex_release(fake.lock);
    DeviceNameEvent event = {};
    event.type = DeviceNameEventTypeNameChanged;
    // Points at the record's own buffer, which the next rename overwrites, so a subscriber that
    // keeps the name must copy it.
    event.name_changed.name = fake.name;
    mivo_pubsub_publish(fake.pubsub, &event);
}

} // namespace fake_device_name
