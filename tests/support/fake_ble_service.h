/* A test record of the BLE service, behind the record name "ble": the link state it reports
 * (ble_get_state, and the status channel), and start, stop and forget answered from results the
 * test sets. A start that succeeds reports Advertising, a stop Ready, as the service does.
 *
 * create() makes the record (in a body); set_state() publishes on the calling thread, which stands
 * for the BLE thread. */
#pragma once

#include <cstdint>

#include "ble.h"

namespace fake_ble_service {

void create(void);
/* Stores and publishes a state (in a body). */
void set_state(BleServiceStatus status, const char* address = "");
BleServiceStatus status(void);

/* false: the call fails (and changes nothing). */
void set_get_state_result(bool ok);
void set_start_result(bool ok);
void set_stop_result(bool ok);
void set_forget_result(bool ok);

uint32_t starts(void);
uint32_t stops(void);
uint32_t forgets(void);

} // namespace fake_ble_service
