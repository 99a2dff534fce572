/* A test record of the Matter service's commissioning side, behind "matter": the fabrics with
 * the last commissioning status, the codes of a commissioning window, both pairing resets, and the
 * event channel, answered from values the test sets. publish() stands for the service's thread.
 * create() makes the record (in a body). */
#pragma once

#include <cstdint>

#include "matter.h"

namespace fake_matter_commissioning {

void create(void);
void set_fabrics(uint32_t count, MatterCommissioningStatus last_status, int64_t last_status_at);
/* What the requests answer (Ok at start). */
void set_result(MatterStatus status);
/* Publishes a commissioning event (in a body). */
void publish(MatterCommissioningStatus status);
/* matter_factory_reset calls (the one that reboots) and matter_reset_pairings calls. */
uint32_t factory_resets(void);
uint32_t pairing_resets(void);
uint32_t windows_opened(void);

} // namespace fake_matter_commissioning
