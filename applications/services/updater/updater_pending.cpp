/* A firmware without an updater service: its record never exists, so nobody reaches these. */
#include "updater.h"

#include "mivo/core/check.h"

void updater_pause_autoupdates(Updater* updater) {
    (void)updater;
    mivo_crash("Updater: no service");
}

void updater_resume_autoupdates(Updater* updater) {
    (void)updater;
    mivo_crash("Updater: no service");
}
