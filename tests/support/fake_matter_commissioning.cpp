/*
 * Answers the Matter commissioning calls from values a test sets: the fabrics under a mutex, and
 * one result shared by all the requests. Each window or reset request adds to its own counter and
 * does nothing more to the fabrics. Events go out only when the test calls publish(), which needs
 * the channel that create() allocates.
 */
#include "fake_matter_commissioning.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "mivo/core/check.h"
#include "mivo/core/record.h"

struct Matter {
    MivoPubSub* events;
};

namespace {

Matter fake;
std::mutex lock;
MatterCommissionedFabrics fabrics = {};
std::atomic<MatterStatus> result{MatterStatusOk};
std::atomic<uint32_t> reset_count{0};
std::atomic<uint32_t> pairing_reset_count{0};
std::atomic<uint32_t> window_count{0};

} // namespace

MatterStatus matter_get_commissioned_fabrics(Matter* matter, MatterCommissionedFabrics* out) {
    mivo_check(matter == &fake && out);
    // The fabrics are copied whole under the lock, so the count and the last status always belong
    // to the same set_fabrics() call. They are filled in even when the result is an error.
    std::lock_guard<std::mutex> guard(lock);
    *out = fabrics;
    return result;
}

MatterStatus matter_enable_commissioning(Matter* matter, MatterCommissioningInfo* info) {
    mivo_check(matter == &fake && info);
    // Counted whatever the result, so a test can see that a refused request was made.
    window_count++;
    strcpy(info->qr_code, "MT:Y.K9042C00KA0648G00");
    strcpy(info->manual_code, "3497-011-2332");
    // The codes and the 900 seconds (15 minutes) are fixed, so a test can compare what is shown
    // with known text.
    info->window_duration_s = 900;
    return result;
}

MatterStatus matter_factory_reset(Matter* matter) {
    mivo_check(matter == &fake);
    reset_count++;
    return result;
}

MatterStatus matter_reset_pairings(Matter* matter) {
    mivo_check(matter == &fake);
    pairing_reset_count++;
    return result;
}

MivoPubSub* matter_get_pubsub(Matter* matter) {
    mivo_check(matter == &fake);
    return fake.events;
}

namespace fake_matter_commissioning {

void create(void) {
    fake.events = mivo_pubsub_alloc();
    mivo_record_create(MATTER_RECORD, &fake);
}

void set_fabrics(uint32_t count, MatterCommissioningStatus last_status, int64_t last_status_at) {
    std::lock_guard<std::mutex> guard(lock);
    fabrics = {count, last_status, last_status_at};
}

void set_result(MatterStatus status) {
    // Stays in force for all later requests until it is set again; it is not used up by one call.
    result = status;
}

// Only sends the event: the last status that matter_get_commissioned_fabrics() returns changes
// through set_fabrics() alone.
void publish(MatterCommissioningStatus status) {
    MatterEvent event = {};
    event.type = MatterEventTypeCommissioning;
    event.commissioning.status = uint8_t(status);
    mivo_pubsub_publish(fake.events, &event);
}

uint32_t factory_resets(void) {
    return reset_count;
}
uint32_t pairing_resets(void) {
    return pairing_reset_count;
}
uint32_t windows_opened(void) {
    return window_count;
}

} // namespace fake_matter_commissioning
