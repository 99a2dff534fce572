/* The storage service follows the power service: its shutdown event stops the service. */
#pragma once

#include "storage_i.h"

/* Subscribes to the power service's channel once the record "power" exists. The wait for it
 * runs on a thread of its own, so the storage service serves meanwhile. */
void storage_power_init(Storage* app);
