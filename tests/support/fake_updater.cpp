/* A test record of the updater: it counts the pauses of automatic updates that are not yet
 * resumed. */
#include "fake_updater.h"

#include <atomic>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "updater.h"

struct Updater {
    std::atomic<int> pauses{0};
};

namespace {

Updater fake;

} // namespace

void updater_pause_autoupdates(Updater* updater) {
    mivo_check(updater == &fake);
    fake.pauses++;
}

void updater_resume_autoupdates(Updater* updater) {
    mivo_check(updater == &fake);
    /* A resume without its pause would let updates run under a paused screen. */
    mivo_check(fake.pauses > 0);
    fake.pauses--;
}

namespace fake_updater {

void create(void) {
    fake.pauses = 0;
    mivo_record_create(RECORD_UPDATER, &fake);
}

int pauses(void) {
    return fake.pauses;
}

} // namespace fake_updater
