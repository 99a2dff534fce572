/* Which start of the simulated device this process is. The device resets by re-executing the
 * program, so after a reset the panel is a new one: its log and its key reports start again from
 * 0, and a page or test that still holds a position of the old boot must learn that it is gone. */
#pragma once

#include <cstdint>

namespace panel {

/* A number drawn at start, different on every start (never 0). */
uint32_t boot_id(void);
/* 1 at the first start, one more after each reset of the device (the count travels in the
 * environment across the re-execution). */
uint32_t boot_number(void);

} // namespace panel
