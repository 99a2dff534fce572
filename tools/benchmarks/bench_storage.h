/* The storage service of the benchmark program: one per process, as on the device. The first
 * call powers a fresh card up in a temporary state folder (8 GiB, removed when the program
 * ends) and starts the service; every later call returns the same instance, whichever
 * benchmark asks first. Call it from outside the firmware (the benchmark's own thread). */
#pragma once

#include <string>

#include "storage.h"

Storage* bench_storage();
/* Host path of a volume path ("/ext/a" -> <state>/card/ext/a) of that card. */
std::string bench_card_path(const std::string& volume_path);
