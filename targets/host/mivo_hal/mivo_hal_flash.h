/* The program flash: where the image lies, option bytes and OTP programming. */
#pragma once

#include <cstddef>
#include <cstdint>

/* Start of the program image. On this board: the start of the executable in memory. */
uintptr_t mivo_hal_flash_get_base(void);
/* End of the programmed image (code, constants and initial data). Anything between the base and
 * here is constant; the crash routine tells constant texts from texts built in RAM by it. */
uintptr_t mivo_hal_flash_get_image_end(void);
