/* The HTTP server's files on this device: the storage service behind the NetkitFs table. Runs on
 * the calling networking thread; every operation goes through the storage service's queue, so
 * "/data" and "/assets" are the calling thread's own folders. */
#pragma once

#include "netkit_fs.h"

const NetkitFs* http_fs_get(void);
