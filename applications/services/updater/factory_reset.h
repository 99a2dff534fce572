/* Factory reset: forget pairings, format the card, reset the NVM record and install the
 * recovery bundle from the backup volume. Progress goes to the caller's standard output. */
#pragma once

#include "updater.h"

/* False, with the reason printed, when the card could not be formatted: the reset stops there,
 * before anything reports success, so that nothing on the card is taken for erased. On success
 * the device reboots into the recovery update and the call does not return; it returns false
 * when that installation could not be prepared. */
bool factory_reset_perform(Updater* updater, bool shipping_mode);
