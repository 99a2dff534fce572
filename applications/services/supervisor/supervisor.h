/*
 * The supervisor (thread "Supervisor", app id "supervisor"): watches the conditions under which
 * the device cannot be used normally (battery missing, critically low or low, a card without
 * usable volumes, a failed co-processor link, a reboot announced by the Matter service) and
 * draws a full-screen warning over everything else on both displays, on the GUI's System layer.
 * It creates no record and offers no functions: it only listens.
 */
#pragma once

#include <cstdint>

/* Service entry; never returns. */
int32_t supervisor_start(void* context);
