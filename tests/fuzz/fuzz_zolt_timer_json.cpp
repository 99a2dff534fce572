/* The timer's snapshot and profile readers on arbitrary text, as it arrives from the cloud and
 * the HTTP API: a text that reads is written back, and that text reads again to the same text.
 * The first byte chooses the form. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "zolt_timer_json.h"

namespace {

template <typename Record>
void round_trip(const char* text, size_t size, bool (*read)(Record*, const char*, size_t), char* (*write)(const Record*),
    bool (*is_valid)(const Record*)) {
    Record record;
    std::memset(&record, 0, sizeof(record));
    if(!read(&record, text, size)) return;
    (void)is_valid(&record);
    char* first = write(&record);
    if(!first) abort();
    Record again;
    std::memset(&again, 0, sizeof(again));
    if(!read(&again, first, std::strlen(first))) abort();
    char* second = write(&again);
    if(!second || std::strcmp(first, second) != 0) abort();
    cJSON_free(first);
    cJSON_free(second);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size == 0) return 0;
    const char* text = reinterpret_cast<const char*>(data + 1);
    if(data[0] & 1) {
        round_trip<ZoltTimerProfile>(text, size - 1, zolt_timer_profile_deserialize, zolt_timer_profile_serialize,
            zolt_timer_profile_is_valid);
    } else {
        round_trip<ZoltTimerSnapshot>(text, size - 1, zolt_timer_snapshot_deserialize, zolt_timer_snapshot_serialize,
            zolt_timer_snapshot_is_valid);
    }
    return 0;
}
