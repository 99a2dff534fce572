/* A test record of the updater service, behind "updater": update checks answered with a result
 * the test sets (published on the check state as the service does), the found update's
 * information, its settings, sessions and installs, and the pauses of automatic updates. For
 * tests of what drives the updater without an update server. create() makes the record (in a
 * body, once per kernel). The update state is the test's to publish, as the updater's threads
 * would, and download aborts are counted. */
#pragma once

#include <cstdint>
#include <string>

#include "updater.h"

namespace fake_updater_service {

void create(void);
/* What the next checks find. */
void set_check_result(UpdaterCheckResult result);
/* The update a check that finds one reports. */
void set_update(const std::string& version, const std::string& url, const std::string& sha256);
/* What session starts and the allowance answer (battery). */
void set_allowance(UpdaterStatus status);
/* Publishes a finished check with this result, as if one had run before. */
void publish_result(UpdaterCheckResult result);

uint32_t checks(void);
/* Install requests, each "<url> <sha256>", the last one. */
uint32_t installs(void);
std::string last_install(void);
/* The settings the last updater_set_settings saved; the count of saves. */
UpdaterSettings saved_settings(void);
uint32_t saves(void);
void set_settings(const UpdaterSettings& settings);
/* Pauses of automatic updates not matched by a resume. */
int pauses(void);

/* Sets the update state (in a body: its subscribers run on the calling thread, as on the
 * publishing updater thread). */
void publish_update(const UpdaterUpdateState& state);
/* A state with these fields and the rest zero. */
UpdaterUpdateState update_state(UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status,
    uint32_t received = 0, uint32_t total = 0);
/* updater_abort_download calls. */
uint32_t aborts(void);
/* What updater_get_status_string gives for `status` here: "status <n>". */
std::string status_text(UpdaterStatus status);

} // namespace fake_updater_service
