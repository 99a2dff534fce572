/*
 * Installing a co-processor image (".rps") through the co-processor's serial bootloader on
 * USART2: reset it into the bootloader, walk its menu (leader, baud-rate change, image type and
 * slot), send the file by Kermit and wait for its verdict. The probe only reads the bootloader's
 * version text.
 *
 * A run blocks the calling thread, which runs the updater's own event loop. The intercom link is
 * paused for it (no frame leaves, so the link's frame watchdog and the supervisor have nothing to
 * act on) and resumed after the final reset: the link's start-up handshake with the co-processor
 * anew, then every open channel announced again.
 */
#pragma once

#include <cstdint>

#include "mivo/core/string.h"

typedef enum {
    SlUpdaterStatusOk = 0,
    SlUpdaterStatusFileNotFound = 1,
    SlUpdaterStatusFailure = 2,
} SlUpdaterStatus;

typedef enum {
    SlUpdaterProgressPhaseUploading = 0,
    SlUpdaterProgressPhaseAwaitingInstall = 1,
    SlUpdaterProgressPhaseNone = 2,
} SlUpdaterProgressPhase;

/* percent 0..100. Runs on the run's thread. */
typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent, void* context);

typedef struct SlUpdater SlUpdater;

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback, void* context);

/* baud_throttle picks the bootloader's line rate: 0 921600, 1 460800, 2 230400, 3 115200,
 * 4 38400, 5 (and above) 9600. Ok only when the bootloader reported success. */
SlUpdaterStatus sl_updater_run(SlUpdater* updater, const char* image_path, bool is_stack_image,
    uint32_t install_timeout_seconds, uint8_t baud_throttle);

/* Ok when the bootloader's version text was read into `version`. */
SlUpdaterStatus sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, MivoString* version);
