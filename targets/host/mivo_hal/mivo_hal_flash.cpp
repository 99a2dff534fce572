#include "mivo_hal_flash.h"

/* Placed by the linker: the first byte of the executable and the end of its initialised data. */
extern "C" const char __executable_start[];
extern "C" const char edata[];

uintptr_t mivo_hal_flash_get_base(void) {
    return reinterpret_cast<uintptr_t>(__executable_start);
}

uintptr_t mivo_hal_flash_get_image_end(void) {
    return reinterpret_cast<uintptr_t>(edata);
}
