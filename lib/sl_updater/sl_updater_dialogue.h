/* The bootloader dialogue, run on the updater's loop for every piece of received bytes. */
#pragma once

#include <cstddef>
#include <cstdint>

#include "sl_updater_i.h"

void sl_updater_dialogue_feed(SlUpdater* updater, const uint8_t* data, size_t size);
/* Ends the loop (the run's result follows from the state). */
void sl_updater_dialogue_stop(SlUpdater* updater);

void sl_updater_report(SlUpdater* updater, SlUpdaterProgressPhase phase, uint8_t percent);
/* Sends on the bootloader's port; the bytes that went out. */
size_t sl_updater_serial_send(SlUpdater* updater, const uint8_t* data, size_t length);
