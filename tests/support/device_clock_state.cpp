/*
 * Writes the host's current time into the calendar kept in a state directory's rtc.bin, without
 * running any firmware.
 */
#include <ctime>
#include <filesystem>

#include "board/rtc.h"
#include "device_clock.h"

namespace device_clock {

bool set_to_host_time(const std::string& state_dir) {
    const std::string path = (std::filesystem::path(state_dir) / "rtc.bin").string();
    return sim_rtc_set_kept_calendar(path.c_str(), static_cast<int64_t>(time(nullptr)));
}

} // namespace device_clock
