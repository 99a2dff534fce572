/*
 * Answers key lookups from a small fixed table that a test fills, and logs each key asked for.
 * Until set_ready(true) every lookup gets NotReady, whatever the table holds.
 */
#include "fake_sl_info.h"

#include <cstdio>
#include <cstring>

#include "mivo/core/record.h"
#include "sl_info.h"

struct SlInfo {
    int unused;
};

namespace fake_sl_info {
namespace {

/* Fixed slots: nothing of the fake lives on the firmware heap between tests. */
struct Slot {
    char key[40];
    char value[64];
};
SlInfo g_record;
bool g_ready = false;
Slot g_slots[16];
char g_asked[512];

// Appends at the current end with a blank between keys: "a" and then "b" give "a b". Once the
// buffer is full, further text is cut off.
void note_asked(const char* key) {
    const size_t used = strlen(g_asked);
    snprintf(g_asked + used, sizeof(g_asked) - used, "%s%s", used == 0 ? "" : " ", key);
}

} // namespace

void create(void) {
    mivo_record_create(SL_INFO_RECORD, &g_record);
}

void destroy(void) {
    mivo_record_destroy(SL_INFO_RECORD);
}

void set_ready(bool ready) {
    g_ready = ready;
}

void set(const std::string& key, const std::string& value) {
    for(Slot& slot : g_slots) {
        // Slots fill from the front and only clear() empties them, so the first empty slot proves
        // the key is not further on. An existing key is overwritten in place.
        if(slot.key[0] == '\0' || key == slot.key) {
            snprintf(slot.key, sizeof(slot.key), "%s", key.c_str());
            snprintf(slot.value, sizeof(slot.value), "%s", value.c_str());
            return;
        }
    }
}

void clear(void) {
    for(Slot& slot : g_slots) slot = Slot{};
    g_asked[0] = '\0';
    g_ready = false;
}

std::string asked(void) {
    return g_asked;
}

} // namespace fake_sl_info

SlInfoStatus sl_info_get_value(SlInfo* info, const char* key, const char** value) {
    (void)info;
    using namespace fake_sl_info;
    // Logged before the ready check, so lookups answered with NotReady appear in asked() too.
    note_asked(key);
    if(!g_ready) return SlInfoStatusNotReady;
    for(const Slot& slot : g_slots) {
        if(slot.key[0] != '\0' && strcmp(slot.key, key) == 0) {
            *value = slot.value;
            return SlInfoStatusOk;
        }
    }
    return SlInfoStatusNotFound;
}

SlInfoStatus sl_info_get_values(SlInfo* info, PropertyValueCallback callback, void* context) {
    (void)info;
    (void)callback;
    (void)context;
    return fake_sl_info::g_ready ? SlInfoStatusOk : SlInfoStatusNotReady;
}
