/* The battery calibration file on the backup volume, read at boot, on any bytes. Byte 0 picks a
 * reading of the cell; the rest is the file.
 *
 * A file taken describes sizes the lookup can work with, and every lookup stays inside its
 * curves and gives a percentage. */
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "fuzz_memory_file.h"
#include "power_bat_cal.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if(size < 1) return 0;
    fuzz_memory_file_serve(data + 1, size - 1);
    PowerBatCalibration* calibration = power_load_bat_calibration(POWER_BAT_CAL_FACTORY_PATH);
    if(calibration == nullptr) return 0;
    if(calibration->percent_points < 4 || calibration->current_points == 0 || calibration->current_range == 0) abort();
    if(power_bat_cal_curves_size(calibration->percent_points, calibration->current_points) > size - 1) abort();
    /* Readings across and beyond the range of currents, at a voltage byte 0 picks. */
    const int32_t mv = 2800 + data[0] * 6;
    const int32_t range = calibration->current_range;
    for(const int32_t ma : {-2 * range, -range, -1, 0, 1, range / 3, range, 3 * range}) {
        if(power_get_battery_charge(calibration, mv, ma) > 100) abort();
    }
    power_free_bat_calibration(calibration);
    return 0;
}
