/*
 * The OS layer inside the library: the host hooks and the lifetime of the general lock and the
 * render thread.
 */
#pragma once

#include "graphics/os.h"

extern const lv_os_hooks_t lvgfx_host_os_hooks;

namespace lvgfx {

/* Called by lv_init / lv_deinit. */
void os_init();
void os_deinit();

} // namespace lvgfx
