/*
 * Stands behind the updater's API with one static object, and the calls that take an updater check
 * that they were given it. Answers come from values the test sets, kept under one mutex; checks,
 * saves, installs and aborts are counted in atomics the test reads back. Progress is published on
 * two states, one for checks and one for updates. create() has to run first: it allocates those
 * states, fills the status texts and only then makes the record.
 */
#include "fake_updater_service.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "mivo/core/check.h"
#include "mivo/core/record.h"
#include "mivo/core/state.h"

struct Updater {
    MivoState* check_state;
    MivoState* update_state;
    std::atomic<int> pauses;
};

namespace {

Updater fake;
// Guards the answers the test sets, the recorded settings and install, and the session flag. It is
// not recursive, so it is never held while a state is published.
std::mutex lock;
UpdaterCheckResult next_result = UpdaterCheckResultNotAvailable;
std::string version = "9.9.9", url = "https://updates.example/9.9.9.tar", sha256 = "00";
UpdaterStatus allowance = UpdaterStatusOk;
UpdaterSettings settings = {};
// Kept apart from settings, so that a test can change what the updater reports with set_settings()
// without it counting as a save.
UpdaterSettings saved = {};
std::string install;
std::atomic<uint32_t> check_count{0}, install_count{0}, save_count{0}, abort_count{0};
// The longest text, "status 255", takes 10 characters and its terminator, so it fits in 16.
char status_texts[256][16];
bool session_open = false;

} // namespace

MivoState* updater_get_check_state(Updater* updater) {
    mivo_check(updater == &fake);
    return fake.check_state;
}

MivoState* updater_get_update_state(Updater* updater) {
    mivo_check(updater == &fake);
    return fake.update_state;
}

void updater_abort_download(Updater* updater) {
    mivo_check(updater == &fake);
    abort_count++;
}

const char* updater_get_status_string(UpdaterStatus status) {
    // The status is the index, so it must lie in 0 to 255. The pointer leads into a static table
    // and stays valid after the call.
    return status_texts[status];
}

UpdaterStatus updater_check_for_update(Updater* updater) {
    mivo_check(updater == &fake);
    check_count++;
    UpdaterCheckResult result;
    {
        // The lock is released before anything is published: a subscriber runs on this thread and
        // may call updater_get_check_info, which takes the same mutex and would deadlock.
        std::lock_guard<std::mutex> guard(lock);
        result = next_result;
    }
    // The start event clears the last result to none, so two checks with the same result still
    // show as two runs.
    const UpdaterCheckState start = {UpdaterCheckResultNone, UpdaterCheckEventStart};
    mivo_state_set(fake.check_state, &start);
    const UpdaterCheckState stop = {result, UpdaterCheckEventStop};
    mivo_state_set(fake.check_state, &stop);
    return UpdaterStatusOk;
}

void updater_get_check_info(Updater* updater, const UpdateCheckInfo* info) {
    mivo_check(updater == &fake && info);
    std::lock_guard<std::mutex> guard(lock);
    // info is const, but the strings it points to are written. A null member is a text the caller
    // does not want.
    if(info->version) mivo_string_set_str(info->version, version.c_str());
    if(info->url) mivo_string_set_str(info->url, url.c_str());
    if(info->sha256) mivo_string_set_str(info->sha256, sha256.c_str());
}

void updater_get_settings(Updater* updater, UpdaterSettings* out) {
    mivo_check(updater == &fake && out);
    std::lock_guard<std::mutex> guard(lock);
    *out = settings;
}

bool updater_set_settings(Updater* updater, const UpdaterSettings* in) {
    mivo_check(updater == &fake && in);
    std::lock_guard<std::mutex> guard(lock);
    settings = *in;
    saved = *in;
    save_count++;
    return true;
}

UpdaterStatus updater_get_allowance_status(Updater* updater) {
    mivo_check(updater == &fake);
    std::lock_guard<std::mutex> guard(lock);
    return allowance;
}

UpdaterStatus updater_session_start(Updater* updater) {
    mivo_check(updater == &fake);
    std::lock_guard<std::mutex> guard(lock);
    // The allowance is asked before the open session: with a status other than Ok, even a second
    // start returns that status, not busy. With Ok, two starts give Ok and then busy, until a stop
    // lets the next one in.
    if(allowance != UpdaterStatusOk) return allowance;
    if(session_open) return UpdaterStatusBusy;
    session_open = true;
    return UpdaterStatusOk;
}

void updater_session_stop(Updater* updater) {
    mivo_check(updater == &fake);
    std::lock_guard<std::mutex> guard(lock);
    session_open = false;
}

void updater_install_from_url(Updater* updater, const char* from, const char* digest) {
    mivo_check(updater == &fake);
    std::lock_guard<std::mutex> guard(lock);
    // Joined with one space: "u" and "ab" are kept as "u ab". The text is stored before the count
    // rises, so a test that sees the new count also finds this install or a later one.
    install = std::string(from) + " " + digest;
    install_count++;
}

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

const char* updater_get_active_version(void) {
    return "1.2.3";
}

namespace fake_updater_service {

void create(void) {
    const UpdaterUpdateState initial = update_state(UpdaterUpdateEventNone, UpdaterUpdateActionNone, UpdaterStatusOk);
    fake.check_state = mivo_state_alloc(sizeof(UpdaterCheckState));
    const UpdaterCheckState none = {UpdaterCheckResultNone, UpdaterCheckEventNone};
    mivo_state_set(fake.check_state, &none);
    fake.pauses = 0;
    fake.update_state = mivo_state_alloc(sizeof(UpdaterUpdateState));
    mivo_state_set(fake.update_state, &initial);
    for(int i = 0; i < 256; i++) snprintf(status_texts[i], sizeof(status_texts[i]), "status %d", i);
    // Made last, so that whoever opens the record finds both states set and the texts filled.
    mivo_record_create(RECORD_UPDATER, &fake);
}

void set_check_result(UpdaterCheckResult result) {
    std::lock_guard<std::mutex> guard(lock);
    next_result = result;
}

void set_update(const std::string& v, const std::string& u, const std::string& s) {
    std::lock_guard<std::mutex> guard(lock);
    version = v;
    url = u;
    sha256 = s;
}

void set_allowance(UpdaterStatus status) {
    std::lock_guard<std::mutex> guard(lock);
    allowance = status;
}

void publish_result(UpdaterCheckResult result) {
    // Only the stop event goes out, and checks() stays as it was.
    const UpdaterCheckState stop = {result, UpdaterCheckEventStop};
    mivo_state_set(fake.check_state, &stop);
}

uint32_t checks(void) {
    return check_count;
}
uint32_t installs(void) {
    return install_count;
}
std::string last_install(void) {
    std::lock_guard<std::mutex> guard(lock);
    return install;
}
UpdaterSettings saved_settings(void) {
    std::lock_guard<std::mutex> guard(lock);
    return saved;
}
uint32_t saves(void) {
    return save_count;
}
void set_settings(const UpdaterSettings& in) {
    std::lock_guard<std::mutex> guard(lock);
    settings = in;
}
int pauses(void) {
    return fake.pauses;
}

void publish_update(const UpdaterUpdateState& state) {
    mivo_state_set(fake.update_state, &state);
}

UpdaterUpdateState update_state(UpdaterUpdateEvent event, UpdaterUpdateAction action, UpdaterStatus status,
    uint32_t received, uint32_t total) {
    UpdaterUpdateState state = {};
    state.event = event;
    state.action = action;
    state.status = status;
    state.as_download.received_size = received;
    state.as_download.total_size = total;
    return state;
}

uint32_t aborts(void) {
    return abort_count;
}

std::string status_text(UpdaterStatus status) {
    return status_texts[status];
}

} // namespace fake_updater_service
