/* A test record of the device-name service, behind "device_name": the name (device_name_get) and
 * its channel. rename() publishes on the calling thread, which stands for the service's. For tests
 * of what shows the name without the card and the cloud link. create() makes the record (in a
 * body). */
#pragma once

#include "device_name.h"

namespace fake_device_name {

void create(const char* name = DEVICE_NAME_DEFAULT);
void rename(const char* name);

} // namespace fake_device_name
